// GS reset and video mode set-up.
#include <cstdio>

#include "gs_internal.h"
#include "ps2sys/sys.h"

namespace {

struct Size {
    int w, h;
};

// Drawing size of an output family and resolution.
Size mode_size(int omode, int resolution) {
    // Indexed by resolution 0 to 3 with no bounds check here; __ps2_gs_reset_check_param limits it
    // for omode 0.
    static constexpr Size vesa[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
    // Indexed by resolution 0 to 2, which check_param enforces for omode 1.
    static constexpr Size dtv[] = {{720, 480}, {1920, 1080}, {1024, 720}};
    switch (omode) {
    case 0:
        return vesa[resolution];
    case 1:
        return dtv[resolution];
    case 2:
        return {640, 448}; // NTSC
    default:
        // Any omode other than 0 to 2 lands here, so omode 3 gets 640x512.
        return {640, 512}; // PAL
    }
}

// Non-interlaced (0) accepts any ffmode; interlaced (1) accepts only ffmode 0 or 0x10000; any
// other inter fails.
bool interlace_rule(int inter, int ffmode) {
    return inter == 0 || (inter == 1 && (ffmode == 0 || ffmode == 0x10000));
}

} // namespace

// Mode 1 passes whatever the other arguments are. Omode 0 checks resolution and refresh rate but
// never inter or ffmode.
extern "C" int __ps2_gs_reset_check_param(int mode, int inter, int omode, int ffmode,
                                          int resolution, int refreshRate) {
    if (mode == 1) return 0;
    if (mode != 0) return -1;
    switch (omode) {
    case 0:
        return resolution >= 0 && resolution <= 3 && (refreshRate == 0x100 || refreshRate == 0x200)
                   ? 0
                   : -1;
    case 1:
        if (resolution < 0 || resolution > 2) return -1;
        return interlace_rule(inter, ffmode) ? 0 : -1;
    case 2:
    case 3:
        return interlace_rule(inter, ffmode) ? 0 : -1;
    default:
        return -1;
    }
}

extern "C" int ps2_gs_reset(int mode, int inter, int omode, int ffmode, int resolution,
                            int refreshRate) {
    if (__ps2_gs_reset_check_param(mode, inter, omode, ffmode, resolution, refreshRate) < 0)
        return -1;
    ps2_gs_gparam *gp = ps2_gs_get_gparam();
    // A partial reset records nothing in gp and leaves output as it is.
    if (mode == 1) return ps2sys::ioctl(gp->fd_gs, PS2IOC_RESETGS, PS2_GSRESET_PARTIAL);

    if (ps2sys::ioctl(gp->fd_gs, PS2IOC_RESETGS, PS2_GSRESET_FULL) < 0) {
        std::perror("ps2_gs_reset, ioctl PS2_GSRESET_FULL");
        return -1;
    }
    // Output off. When the read fails the record is written back as zeros: output off
    // with every other setting cleared.
    ps2_pmode pmode{};
    ps2sys::ioctl(gp->fd_gs, PS2IOC_GPMODE, &pmode);
    pmode.sw = 0;
    ps2sys::ioctl(gp->fd_gs, PS2IOC_SPMODE, &pmode);

    // Example: omode 1 with resolution 1 gives 1, while resolution 0 or 2 gives 0.
    const int iformat = (omode == 2 || omode == 3 || (omode == 1 && resolution == 1)) ? 1 : 0;
    // Taken from the CSR REV field. A refused read gives 0.
    gp->version = ps2gs::reg<ps2_gssreg_csr>(__ps2_gs_get_sreg(PS2_GSSREG_CSR)).REV;
    gp->interlace_mode = inter;
    gp->out_mode = omode;
    gp->ff_mode = ffmode;
    gp->interlace_format = iformat;
    gp->resolution = resolution;
    gp->refresh_rate = refreshRate;

    Size size = mode_size(omode, resolution);
    // Example: omode 2 with inter 0 gives 640x448 halved to 640x224. With inter 1 and ffmode 0 the
    // height stays 448.
    if (iformat && (inter == 0 || ffmode == 0x10000)) size.h /= 2;
    ps2_gs_set_center(2048, 2048);
    __ps2_gs_set_screen_size(size.w, size.h);

    ps2_crtmode crt{.mode = gp->out_mode,
                    .res = gp->out_mode == 0 ? gp->resolution | gp->refresh_rate
                                             : gp->interlace_mode | gp->ff_mode};
    if (ps2sys::ioctl(gp->fd_gs, PS2IOC_SCRTMODE, &crt) < 0) {
        std::perror("ps2_gs_reset, PS2IOC_SSCREENINFO");
        return -1;
    }
    // The size is read from gp->width and gp->height after __ps2_gs_set_screen_size.
    ps2_display disp{.ch = 1, .w = gp->width, .h = gp->height, .dx = 0, .dy = 0};
    if (iformat && inter == 1 && ffmode == 0x10000) disp.h = gp->height * 2;
    if (ps2sys::ioctl(gp->fd_gs, PS2IOC_SDISPLAY, &disp) < 0) {
        std::perror("ps2_gs_reset, PS2IOC_SDISPLAY");
        return -1;
    }
    return 0;
}

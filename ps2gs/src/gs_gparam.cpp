// The library's one parameter record and the screen geometry.
#include "gs_internal.h"

namespace {

// fd_gs -1 means the device is not open; the other fields start at zero.
ps2_gs_gparam gparam = {.fd_gs = -1};

void __ps2_gs_calc_offset() {
    // Top-left primitive pixel of the centred screen: centre 2048 and width 640 give 1728.
    gparam.offset_x = gparam.center_x - gparam.width / 2;
    gparam.offset_y = gparam.center_y - gparam.height / 2;
}

} // namespace

extern "C" ps2_gs_gparam *ps2_gs_get_gparam(void) {
    return &gparam;
}

extern "C" void ps2_gs_set_center(int cx, int cy) {
    gparam.center_x = cx;
    gparam.center_y = cy;
    __ps2_gs_calc_offset();
}

extern "C" void __ps2_gs_set_screen_size(int w, int h) {
    gparam.width = w;
    gparam.height = h;
    // Reads out_mode and the interlace fields, so they must be set before this call; 0.94 halved
    // gives 0.47.
    float ratio = gparam.out_mode == 0 ? 1.0f : 0.94f;
    if (gparam.interlace_format && (gparam.interlace_mode == 0 || gparam.ff_mode == 0x10000))
        ratio *= 0.5f;
    gparam.pixel_ratio = ratio;
    __ps2_gs_calc_offset();
}

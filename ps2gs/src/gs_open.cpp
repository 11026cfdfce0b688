// Opening the devices, the vertical-blank wait, privileged registers and video output.
#include <cstdio>
#include <fcntl.h>

#include "gs_internal.h"
#include "ps2sys/sys.h"

extern "C" {

// Descriptor of /dev/ps2gs, also read by the virtual console code, whose mode and switch calls
// refuse while it is still -1.
int __ps2_gs_vc_ps2gs_fd = -1;

// Returns the /dev/ps2gs descriptor, or -1. An event descriptor of 0 or more is used as given and
// marked as not opened here; a negative one makes this open /dev/ps2event itself. VBSTART must be
// enabled for ps2_gs_sync_v to wait on it.
int ps2_gs_open(int fd_event) {
    ps2_gs_gparam *gp = ps2_gs_get_gparam();
    gp->fd_gs = ps2sys::open("/dev/ps2gs", O_RDWR);
    if (gp->fd_gs < 0) {
        std::perror("ps2_gs_open, gs");
        return -1;
    }
    __ps2_gs_vc_ps2gs_fd = gp->fd_gs;
    if (fd_event >= 0) {
        gp->fd_event = fd_event;
        gp->fd_event_open = 0;
    } else {
        gp->fd_event = ps2sys::open("/dev/ps2event", O_RDWR);
        gp->fd_event_open = 1;
        if (gp->fd_event < 0) {
            std::perror("ps2_gs_open, event");
            return -1;
        }
    }
    if (ps2sys::ioctl(gp->fd_event, ENABLEEVENT, PS2_GSEVENT_VBSTART | PS2_GSEVENT_FINISH) < 0) {
        std::perror("ps2_gs_open, ENABLEEVENT");
        return -1;
    }
    return gp->fd_gs;
}

int ps2_gs_sync_v(int /*mode*/) {
    ps2_gs_gparam *gp = ps2_gs_get_gparam();
    // Clearing first makes the wait end at the next vertical blank, not at one already recorded.
    ps2sys::ioctl(gp->fd_event, CLEAREVENT, PS2_GSEVENT_VBSTART);
    ps2sys::ioctl(gp->fd_event, WAITEVENT, PS2_GSEVENT_VBSTART);
    // Non-interlaced output always reports 1; interlaced output reports the CSR FIELD bit.
    if (gp->interlace_mode != 1) return 1;
    ps2_gssreg sreg{.val = 0, .reg = PS2_GSSREG_CSR, .pad = 0};
    if (ps2sys::ioctl(gp->fd_gs, PS2IOC_GGSSREG, &sreg) < 0)
        std::perror("ps2_gs_sync_v, ioctl"); // a failed read reports field 0
    return ps2gs::reg<ps2_gssreg_csr>(sreg.val).FIELD;
}

// Read, change and write: every PMODE field but sw keeps the value read. A failed read returns -1
// before anything is written.
int ps2_gs_start_display(int /*start*/) {
    ps2_gs_gparam *gp = ps2_gs_get_gparam();
    ps2_pmode pmode{};
    if (ps2sys::ioctl(gp->fd_gs, PS2IOC_GPMODE, &pmode) < 0) return -1;
    pmode.sw = 2;
    return ps2sys::ioctl(gp->fd_gs, PS2IOC_SPMODE, &pmode);
}

// The ioctl result is not checked: a refused write goes unreported.
void __ps2_gs_put_sreg(int reg, uint64_t val) {
    ps2_gssreg sreg{.val = val, .reg = reg, .pad = 0};
    ps2sys::ioctl(ps2_gs_get_gparam()->fd_gs, PS2IOC_SGSSREG, &sreg);
}

uint64_t __ps2_gs_get_sreg(int reg) {
    // A refused read returns 0: val is cleared before the request.
    ps2_gssreg sreg{.val = 0, .reg = reg, .pad = 0};
    ps2sys::ioctl(ps2_gs_get_gparam()->fd_gs, PS2IOC_GGSSREG, &sreg);
    return sreg.val;
}

} // extern "C"

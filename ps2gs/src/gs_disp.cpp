// Display environment: the buffer read circuit 2 shows, and the background colour.
#include "gs_internal.h"

extern "C" void ps2_gs_set_dispenv(ps2_gs_dispenv *disp, int psm, int w) {
    *disp = ps2_gs_dispenv{};
    disp->dispfb.FBP = 0;
    disp->dispfb.FBW = static_cast<unsigned>((w + 63) / 64);
    disp->dispfb.PSM = static_cast<unsigned>(psm);
}

extern "C" void ps2_gs_put_dispenv(ps2_gs_dispenv *disp) {
    __ps2_gs_put_sreg(PS2_GSSREG_DISPFB2, ps2gs::word(disp->dispfb));
    __ps2_gs_put_sreg(PS2_GSSREG_BGCOLOR, ps2gs::word(disp->bgcolor));
}

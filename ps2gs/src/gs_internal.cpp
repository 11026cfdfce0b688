// Graphics memory layout: frame buffers from page 0, then the depth buffer.
#include "gs_internal.h"

namespace {

// Pages of a w x h buffer: columns of 64 pixels, rows of 32 (or 64 in a 16-bit mode).
int pages(int psm, int w, int h) {
    int nw = (w + 63) / 64;
    int nh = ps2gs::is_16bit(psm) ? (h + 63) / 64 : (h + 31) / 32;
    return nw * nh;
}

} // namespace

extern "C" int __ps2_gs_zbuf_size(int zpsm, int w, int h) {
    return pages(zpsm, w, h);
}

extern "C" int __ps2_gs_zbuf_addr(int psm, int w, int h) {
    const ps2_gs_gparam *gp = ps2_gs_get_gparam();
    int s = pages(psm, w, h);
    // Interlaced output drawn as whole frames needs a single frame buffer.
    bool one_buffer =
        gp->interlace_mode == 1 && gp->ff_mode == 0 &&
        (gp->out_mode == 2 || gp->out_mode == 3 || (gp->out_mode == 1 && gp->resolution == 1));
    return one_buffer ? s : 2 * s;
}

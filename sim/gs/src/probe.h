// A watch on the pixels of one primitive: every stage of one pixel, and which pixels it
// stored. The primitive is drawn on the general path with the scissor widened to take in
// the watched pixel, so that a pixel the scissor drops is still seen; draw_pixel hands
// such primitives' pixels to probe_pixel, which keeps the real scissor.
#pragma once

#include <cstdint>
#include <vector>

#include "raster.h"

namespace ps2sim::gs {

struct PixelProbe {
    // The watched pixel (-1: none) and the primitive's own scissor.
    int x = -1, y = -1;
    int sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
    // Pixels stored, over the rectangle (mx, my) mw x mh, when mask is not empty.
    std::vector<uint8_t> mask;
    int mx = 0, my = 0, mw = 0, mh = 0;

    // The watched pixel's stages.
    bool reached = false, scissored = false;
    int src[4] = {};
    uint32_t z = 0;
    int coverage = -1;
    bool depth_tested = false, depth_pass = true;
    uint32_t depth_stored = 0;
    bool alpha_tested = false, alpha_pass = true;
    bool dest_tested = false, dest_pass = true;
    bool have_old = false;
    uint32_t old = 0;
    bool z_written = false;
    uint32_t z_value = 0;
    bool stored = false;
    uint32_t value = 0;   // the stored value (the frame mask applied)
    uint32_t blended = 0; // the same without the frame mask
};

void probe_pixel(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                 int a, int coverage);

} // namespace ps2sim::gs

// The pixel watch: a watched primitive's pixels, each through the one general pipeline.
#include "probe.h"

#include <cstddef>

#include "pixel_path.h"

namespace ps2sim::gs {
namespace {

// Keeps every stage of the watched pixel.
struct Stages {
    PixelProbe &p;
    const DrawEnv &e;
    int x, y, r, g, b;
    // Each hook records that its stage ran and what it found.
    void depth(uint32_t, uint32_t stored, bool pass) {
        p.depth_tested = true, p.depth_pass = pass, p.depth_stored = stored;
    }
    void alpha(int, bool pass) { p.alpha_tested = true, p.alpha_pass = pass; }
    void dest_alpha(bool pass) { p.dest_tested = true, p.dest_pass = pass; }
    void old(uint32_t v) { p.have_old = true, p.old = v; }
    void z_stored(uint32_t z) { p.z_written = true, p.z_value = z; }
    // blended is recomputed with fbmsk cleared: it is the colour before the frame-buffer write
    // mask, while value is what was stored.
    void out(uint32_t old, int a, bool rgb_only, uint32_t v) {
        p.stored = true, p.value = v;
        DrawEnv whole = e;
        whole.fbmsk = 0;
        p.blended = colour_out(whole, x, y, old, r, g, b, a, rgb_only);
    }
};

// Marks the pixels stored.
struct Marks {
    PixelProbe &p;
    int x, y;
    void depth(uint32_t, uint32_t, bool) {}
    void alpha(int, bool) {}
    void dest_alpha(bool) {}
    void old(uint32_t) {}
    void z_stored(uint32_t) {}
    void out(uint32_t, int, bool, uint32_t) {
        // Marks relative to the mask window at (mx, my); pixels outside its mw × mh area are
        // skipped.
        const int mx = x - p.mx, my = y - p.my;
        if (mx >= 0 && my >= 0 && mx < p.mw && my < p.mh)
            p.mask[std::size_t(my) * std::size_t(p.mw) + std::size_t(mx)] = 1;
    }
};

} // namespace

void probe_pixel(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                 int a, int coverage) {
    PixelProbe &p = *e.probe;
    // Only the pixel at exactly (p.x, p.y) is watched.
    const bool watched = x == p.x && y == p.y;
    const bool in = x >= p.sx0 && x <= p.sx1 && y >= p.sy0 && y <= p.sy1;
    if (watched) {
        p.reached = true;
        p.scissored = !in;
        p.src[0] = r, p.src[1] = g, p.src[2] = b, p.src[3] = a;
        // Clamped to zmax as pixel_path does; with no depth buffer the limit is the largest value,
        // so z is kept as it is.
        p.z = z > (e.zk == Zk::kNone ? 0xFFFFFFFFu : e.zmax) ? e.zmax : z;
        p.coverage = coverage;
    }
    if (!in) return; // the widened scissor's pixels are only looked at
    if (watched) {
        Stages st{p, e, x, y, r, g, b};
        // The watched pixel runs through the pipeline once, with Stages.
        pixel_path(e, mem, x, y, z, r, g, b, a, coverage, st);
        if (!p.mask.empty() && p.stored) {
            // Marks is called by hand here, since pixel_path already took Stages; it marks only
            // when the pixel was stored.
            Marks m{p, x, y};
            m.out(0, 0, false, 0);
        }
        return;
    }
    // Other pixels are marked through Marks when a mask exists; otherwise they run with NoStages.
    if (!p.mask.empty()) {
        Marks m{p, x, y};
        pixel_path(e, mem, x, y, z, r, g, b, a, coverage, m);
        return;
    }
    NoStages none;
    pixel_path(e, mem, x, y, z, r, g, b, a, coverage, none);
}

} // namespace ps2sim::gs

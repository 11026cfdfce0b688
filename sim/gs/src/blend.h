// Colour stages after the depth test: AA1 alpha, alpha test, destination alpha test,
// blending, dithering, clamping, FBA, packing and the frame-buffer mask.
#pragma once

#include "choices.h"
#include "depth.h"
#include "ps2sim/gs.h"
#include "psm.h"
#include "raster.h"

namespace ps2sim::gs {

inline bool alpha_pass(int atst, int a, int aref) {
    switch (atst) {
    case 0:
        return false;
    case 1:
        return true;
    case 2:
        return a < aref;
    case 3:
        return a <= aref;
    case 4:
        return a == aref;
    case 5:
        return a >= aref;
    case 6:
        return a > aref;
    default:
        return a != aref;
    }
}

// Alpha of a primitive pixel under AA1: 0x80 inside, the coverage on an edge.
inline int aa1_alpha(const DrawEnv &e, int a, int coverage) {
    const int cov = coverage < 0 ? 0x80 : coverage;
    if (!e.abe) return cov;
    if (choice::kAa1WithAbeReplacesOnlyOpaque) return a == 0x80 ? cov : a;
    return cov;
}

// Stored colour to R, G, B, A (A as the blend sees Ad), as the frame's mode packs it: a
// depth mode used as a frame reads as the colour mode of its size.
inline void unpack(int psm, uint32_t v, int c[4]) {
    const PsmInfo &p = *psm_info(psm);
    if (p.bits == 16) {
        c[0] = (v & 0x1F) << 3;
        c[1] = ((v >> 5) & 0x1F) << 3;
        c[2] = ((v >> 10) & 0x1F) << 3;
        c[3] = (v & 0x8000) ? 0x80 : 0;
        return;
    }
    c[0] = v & 0xFF;
    c[1] = (v >> 8) & 0xFF;
    c[2] = (v >> 16) & 0xFF;
    c[3] = p.value_bits == 24 ? 0x80 : int(v >> 24);
}

// Cv = ((A - B) * C >> 7) + D for R, G and B; alpha is never blended.
inline int blend_channel(const DrawEnv &e, int cs, int cd, int c) {
    const int a = e.sa == 0 ? cs : e.sa == 1 ? cd : 0;
    const int b = e.sb == 0 ? cs : e.sb == 1 ? cd : 0;
    const int d = e.sd == 0 ? cs : e.sd == 1 ? cd : 0;
    return (((a - b) * c) >> 7) + d;
}

inline int clamp_or_wrap(bool clamp, int v) {
    if (clamp) return v < 0 ? 0 : v > 255 ? 255 : v;
    return v & 0xFF;
}

// The frame part of the pipeline for one pixel at a known address: old is the stored
// value, rgb_only keeps the stored alpha. Returns the value to store.
inline uint32_t colour_out(const DrawEnv &e, int x, int y, uint32_t old, int r, int g, int b, int a,
                           bool rgb_only) {
    int c[3] = {r, g, b};
    if (e.blend && !(e.pabe && a < 0x80)) {
        int d[4];
        unpack(e.fpsm, old, d);
        const int cf = e.sc == 0 ? a : e.sc == 1 ? d[3] : e.fix;
        for (int i = 0; i < 3; ++i)
            c[i] = blend_channel(e, c[i], d[i], cf);
    }
    if (e.dither) {
        const int dm = e.dm[y & 3][x & 3];
        for (int &v : c)
            v += dm;
    }
    for (int &v : c)
        v = clamp_or_wrap(e.clamp, v);
    if (e.fba) a |= 0x80;
    uint32_t keep = e.fbmsk;
    uint32_t v;
    if (e.f16) {
        v = uint32_t(c[0] >> 3) | uint32_t(c[1] >> 3) << 5 | uint32_t(c[2] >> 3) << 10 |
            uint32_t((a >> 7) & 1) << 15;
    } else {
        v = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(a & 0xFF) << 24;
        if (rgb_only) keep |= 0xFF000000u;
    }
    return (v & ~keep) | (old & keep);
}

} // namespace ps2sim::gs

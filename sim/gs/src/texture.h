// Texture stage: the decoded texture state of a primitive (formats, CLUT, wrap, filters,
// texture function, fog), the sampler, and the per-primitive coordinate planes that the
// textured spans read. A primitive reaches this stage when TME or FGE is set.
#pragma once

#include <cmath>
#include <cstdint>

#include "choices.h"
#include "fixed.h"
#include "psm.h"
#include "raster.h"

namespace ps2sim::gs {

// Texture coordinates are kept within +-2^24 sixteenths of a texel (2^20 texels): far
// beyond any buffer, and small enough for every later step.
inline constexpr int32_t kTexCoordLimit = 1 << 24;
inline constexpr int kMaxRun = 2048; // pixels of a row

struct TexLevel {
    const Layout *l = nullptr;
    uint32_t base = 0;                          // in units of the layout
    int w = 1, h = 1;                           // texels
    int minu = 0, maxu = 0, minv = 0, maxv = 0; // CLAMP limits at this level
};

struct TexEnv {
    bool tme = false; // false: fog only, on the vertex colour
    TexKind kind = TexKind::k32;
    TexLevel lv[7];
    int mxl = 0;                  // highest level present
    float sscale = 1, tscale = 1; // 2^TW, 2^TH for S/Q and T/Q
    int wms = 0, wmt = 0;
    bool tcc = false;
    int tfx = 0;
    int ta0 = 0, ta1 = 0;
    bool aem = false;
    const uint32_t *palette = nullptr; // RGBA of every index, for the indexed kinds
    bool fst = false;
    // Filter: level-0 filter when no minification applies, and the LOD terms.
    bool mmag = false;
    int mmin = 0;
    bool lcm = false;
    int lshift = 0; // L
    int k16 = 0;    // K in sixteenths
    bool fge = false;
    int fog[3] = {};
};

// Texture coordinates (and fog) of one pixel.
struct TexCoord {
    int32_t u16 = 0, v16 = 0; // sixteenths of a texel (FST = 1, or S/Q and T/Q scaled)
    float q = 1;              // for the LOD of STQ primitives
    int f = 255;
};

// A linear attribute over window space, evaluated exactly and floored:
// value(px, py) = floor((n0 + nx (16 px - x0) + ny (16 py - y0)) / d).
struct ExactPlane {
    int64_t n0 = 0, nx = 0, ny = 0, d = 1, x0 = 0, y0 = 0;
    int64_t at(int64_t px, int64_t py) const {
        const i128 n = i128(n0) + i128(nx) * (16 * px - x0) + i128(ny) * (16 * py - y0);
        return int64_t(floor_div<i128>(n, d));
    }
};
// An exact plane stepped along a row: q = value at the current pixel, r the remainder.
struct RowStep {
    int64_t q = 0, r = 0, dq = 0, dr = 0, d = 1;
    void init(const ExactPlane &p, int64_t px, int64_t py) {
        const i128 n = i128(p.n0) + i128(p.nx) * (16 * px - p.x0) + i128(p.ny) * (16 * py - p.y0);
        const i128 step = i128(16) * p.nx;
        d = p.d;
        // The 64-bit division where both fit (they mostly do): the 128-bit one is a call.
        if (n == i128(int64_t(n)) && step == i128(int64_t(step))) {
            q = floor_div<int64_t>(int64_t(n), d), r = int64_t(n) - q * d;
            dq = floor_div<int64_t>(int64_t(step), d), dr = int64_t(step) - dq * d;
            return;
        }
        const i128 qq = floor_div<i128>(n, d);
        q = int64_t(qq), r = int64_t(n - qq * d);
        const i128 sq = floor_div<i128>(step, d);
        dq = int64_t(sq), dr = int64_t(step - sq * d);
    }
    void next() {
        q += dq, r += dr;
        if (r >= d) r -= d, ++q;
    }
};
// A plane in double precision, evaluated as (its value at x = 0 of the row) + x (its step),
// the same sum wherever a pixel is evaluated.
struct FloatPlane {
    double a0 = 0, ax = 0, ay = 0, x0 = 0, y0 = 0; // per sixteenth of a pixel
    double row(int64_t py) const { return a0 - ax * x0 + ay * (16.0 * double(py) - y0); }
    double step() const { return 16.0 * ax; }
    double at(int64_t px, int64_t py) const { return row(py) + step() * double(px); }
};

// Coordinate planes of a triangle (or a line's or sprite's equivalent).
struct TexPrim {
    ExactPlane u, v, f;
    FloatPlane s, t, q;
    TexCoord at(const TexEnv &t, int64_t px, int64_t py) const;
};

// A 16-bit texel (or CLUT entry) as RGBA: alpha from TEXA by bit 15 (AEM: 0 for black).
inline uint32_t expand16(int ta0, int ta1, bool aem, uint32_t v) {
    const uint32_t rgb = (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19;
    const bool black = (v & 0x7FFF) == 0;
    const bool take_ta1 = (v & 0x8000) && (choice::kTa1ForBlackWithBit15 || !aem || !black);
    const uint32_t a = take_ta1 ? uint32_t(ta1) : (aem && black ? 0 : uint32_t(ta0));
    return rgb | a << 24;
}
// A 24-bit texel as RGBA: alpha TA0 (AEM: 0 for black).
inline uint32_t expand24(int ta0, bool aem, uint32_t v) {
    v &= 0xFFFFFF;
    return v | uint32_t(aem && v == 0 ? 0 : ta0) << 24;
}

inline int tex_sat(int v) {
    return v > 255 ? 255 : v;
}

// Texels to sixteenths, floored and held within the limit; not a number counts as 0.
inline int32_t to16(double texels) {
    const double v = std::floor(texels * 16);
    if (!(v > -kTexCoordLimit)) return v != v ? 0 : -kTexCoordLimit; // NaN counts as 0
    return v < kTexCoordLimit ? int32_t(v) : kTexCoordLimit;
}

// Vertex attributes to pixel coordinates: UV as they are, or S/Q and T/Q scaled.
inline TexCoord tex_coord(const TexEnv &t, int32_t u16, int32_t v16, double s, double tt, double q,
                          int f) {
    TexCoord c;
    c.f = f;
    if (!t.tme) return c;
    if (t.fst) {
        c.u16 = u16, c.v16 = v16;
        return c;
    }
    c.q = float(q);
    const double r = 1.0 / q;
    c.u16 = to16(s * r * t.sscale);
    c.v16 = to16(tt * r * t.tscale);
    return c;
}

// The filter and level a pixel samples with, from its LOD (sixteenths).
struct Filter {
    int level = 0;
    bool linear = false;
    int between = 0; // > 0: blend with the next level by between / 16
};
Filter pick_filter(const TexEnv &t, int lod16);
// Whether the LOD is the same for every pixel of the primitive, and the filter if so.
bool fixed_filter(const TexEnv &t, Filter &f);

// Texels (RGBA after CLUT and TEXA) of n pixels at coordinates u, v (and q for a LOD
// from Q).
void sample_span(const TexEnv &t, const uint32_t *mem, const int32_t *u, const int32_t *v,
                 const float *q, int n, uint32_t *out);
// The same a pixel at a time through the plain sampler, which the wide paths must equal.
void sample_span_reference(const TexEnv &t, const uint32_t *mem, const int32_t *u, const int32_t *v,
                           const float *q, int n, uint32_t *out);
// Sprites, whose u follows x alone: what each column samples is found once for the
// sprite (wrapped at the filter's level), then each row's texels from it. Bilinear rows
// blend two rows of horizontally filtered texels, each kept while later rows use it.
struct SpriteSampler {
    // false: the filter changes within the sprite, and its pixels go the general way.
    bool init(const TexEnv &t, const int32_t *u, int n, float q);
    void row(const TexEnv &t, const uint32_t *mem, int32_t v16, uint32_t *out);
    // Whether the texels a sprite reads lie clear of words [lo, hi] (that it writes).
    bool clear_of(const TexEnv &t, uint64_t lo, uint64_t hi) const;

    Filter f;
    bool reuse = true; // blended rows are kept: the sprite does not draw over its texels
    int n = 0;
    uint32_t ca[kMaxRun]; // nearest: address part of each column's texel
    // Nearest PSMCT32: the eight columns from here read one row of a block column.
    uint8_t run8[kMaxRun];
    // Bilinear: the texel columns the sprite reads, each once (address parts), and
    // each pixel column's left and right ones among them with the right one's weight.
    int ncols = 0;
    uint32_t cols[2048];
    int32_t ia[kMaxRun], ib[kMaxRun];
    uint8_t fu[kMaxRun];
    uint32_t cmin = 0, cmax = 0; // of cols
    struct Blended {
        int y = -1;
        uint32_t px[kMaxRun];
    } h[2];
};
// Texture function of texel tx on vertex colour c, then fog f; c is {r, g, b, a}.
inline void tex_combine(const TexEnv &t, uint32_t tx, int c[4], int f) {
    if (t.tme) {
        const int ct[4] = {int(tx & 0xFF), int((tx >> 8) & 0xFF), int((tx >> 16) & 0xFF),
                           int(tx >> 24)};
        const int af = c[3];
        switch (t.tfx) {
        case 0: // MODULATE
            for (int k = 0; k < 3; ++k)
                c[k] = tex_sat((ct[k] * c[k]) >> 7);
            if (t.tcc) c[3] = tex_sat((ct[3] * af) >> 7);
            break;
        case 1: // DECAL
            for (int k = 0; k < 3; ++k)
                c[k] = ct[k];
            if (t.tcc) c[3] = ct[3];
            break;
        default: // HIGHLIGHT, HIGHLIGHT2
            for (int k = 0; k < 3; ++k)
                c[k] = tex_sat(((ct[k] * c[k]) >> 7) + af);
            if (t.tcc) c[3] = t.tfx == 2 ? tex_sat(ct[3] + af) : ct[3];
            break;
        }
    }
    if (t.fge)
        for (int k = 0; k < 3; ++k)
            c[k] = t.fog[k] + (((c[k] - t.fog[k]) * f + choice::kFogRound) >> 8);
}

// Pixels x0 .. x0 + n - 1 of row y after sampling: texels tex (unused without TME), fog
// per pixel (unused without FGE), vertex colour and depth from at by step.
void finish_row(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                const uint8_t *fog, Attr at, const Attr &step);

// RGBA of a pixel of the primitive: texture sample, texture function with the vertex
// colour c, then fog. c and the result are {r, g, b, a}.
void tex_shade(const TexEnv &t, const uint32_t *mem, const TexCoord &tc, int c[4]);

// One pixel through texture and fog, then the rest of the pipeline.
void draw_pixel_tex(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                    int a, int coverage, const TexCoord &tc);

// Textured sprites (tex_setup.cpp) and spans (span.cpp).
void sprite_tex(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem);
void draw_span_tex(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at,
                   const Attr &step);
// S/Q and T/Q as sixteenths (and Q) of pixels x0 .. x0 + n - 1 of row y, eight-wide where
// kHaveAvx2 holds; equal to tex_coord of each pixel's plane values. u, v and q have room
// for n rounded up to a multiple of 4.
GS_AVX2 void stq_row_avx2(const TexEnv &t, const TexPrim &p, int y, int x0, int n, int32_t *u,
                          int32_t *v, float *q);
// Planes of a triangle's coordinates and fog.
void tex_planes(const TexEnv &t, const Vertex *v, TexPrim &p);
// Coordinates at n / d of the way from a to b along a line.
TexCoord line_coord(const TexEnv &t, const Vertex &a, const Vertex &b, int64_t n, int64_t d);

} // namespace ps2sim::gs

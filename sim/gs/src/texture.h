// Texture stage: the decoded texture state of a primitive (formats, CLUT, wrap, filters,
// texture function, fog), the sampler, and the per-primitive coordinate planes that the
// textured spans read. A primitive reaches this stage when TME or FGE is set.
#pragma once

#include <cstdint>

#include "fixed.h"
#include "raster.h"

namespace ps2sim::gs {

// Texture coordinates are kept within +-2^24 sixteenths of a texel (2^20 texels): far
// beyond any buffer, and small enough for every later step.
inline constexpr int32_t kTexCoordLimit = 1 << 24;

// How a stored texel becomes a colour.
enum class TexKind : uint8_t { k32, k24, k16, kT8, kT4, kT8H, kT4HL, kT4HH };

struct TexLevel {
    const Layout *l = nullptr;
    uint32_t base = 0; // in units of the layout
    int w = 1, h = 1;  // texels
    int minu = 0, maxu = 0, minv = 0, maxv = 0; // CLAMP limits at this level
};

struct TexEnv {
    bool tme = false; // false: fog only, on the vertex colour
    TexKind kind = TexKind::k32;
    TexLevel lv[7];
    int mxl = 0;            // highest level present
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
    int lshift = 0;  // L
    int k16 = 0;     // K in sixteenths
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
        d = p.d;
        const i128 qq = floor_div<i128>(n, d);
        q = int64_t(qq), r = int64_t(n - qq * d);
        const i128 step = i128(16) * p.nx, sq = floor_div<i128>(step, d);
        dq = int64_t(sq), dr = int64_t(step - sq * d);
    }
    void next() {
        q += dq, r += dr;
        if (r >= d) r -= d, ++q;
    }
};
struct FloatPlane {
    double a0 = 0, ax = 0, ay = 0, x0 = 0, y0 = 0; // per sixteenth of a pixel
    double at(int64_t px, int64_t py) const {
        return a0 + ax * (16.0 * double(px) - x0) + ay * (16.0 * double(py) - y0);
    }
};

// Coordinate planes of a triangle (or a line's or sprite's equivalent).
struct TexPrim {
    ExactPlane u, v, f;
    FloatPlane s, t, q;
    TexCoord at(const TexEnv &t, int64_t px, int64_t py) const;
};

// Vertex attributes to pixel coordinates.
TexCoord tex_coord(const TexEnv &t, int32_t u16, int32_t v16, float s, float tt, float q, int f);

// RGBA of a pixel of the primitive: texture sample, texture function with the vertex
// colour c, then fog. c and the result are {r, g, b, a}.
void tex_shade(const TexEnv &t, const uint32_t *mem, const TexCoord &tc, int c[4]);

// One pixel through texture and fog, then the rest of the pipeline.
void draw_pixel_tex(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g,
                    int b, int a, int coverage, const TexCoord &tc);

// Textured sprites and spans (tex_span.cpp).
void sprite_tex(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem);
void draw_span_tex(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at,
                   const Attr &step);
// Planes of a triangle's coordinates and fog.
void tex_planes(const TexEnv &t, const Vertex *v, TexPrim &p);
// Coordinates at n / d of the way from a to b along a line.
TexCoord line_coord(const TexEnv &t, const Vertex &a, const Vertex &b, int64_t n, int64_t d);

// Raw texel of any format at (x, y) of a buffer, and its write (indices keep the rest of
// their word; PSMCT24 keeps the top byte).
uint32_t read_texel(const uint32_t *mem, int psm, uint32_t bp, uint32_t bw, uint32_t x,
                    uint32_t y);
void write_texel(uint32_t *mem, int psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                 uint32_t v);

} // namespace ps2sim::gs

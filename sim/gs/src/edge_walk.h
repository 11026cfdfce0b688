// Edge-walk stage: the exact pixel rows of a triangle under the top-left rule, the AA1
// edge pixels just outside it, and the pixel steps of a line.
#pragma once

#include "fixed.h"
#include "raster.h"

namespace ps2sim::gs {

// A colour or depth plane over window space: value at pixel (px, py) is
// (n0 + nx * (16 px - x0) + ny * (16 py - y0)) / d, with d > 0.
// The gradients are attribute differences (33 bits) times coordinate differences (18 bits).
struct Plane {
    i128 n0;
    int64_t nx, ny;
};

// Vertex coordinates the walks take, in sixteenths either way. The GS reaches +-65535
// (16-bit X and Y less a 16-bit offset); products of coordinate differences stay within
// 64 bits up to here, and a primitive with a vertex beyond it draws nothing.
inline constexpr int64_t kCoordReach = int64_t{1} << 20;

struct Triangle {
    int64_t x[3], y[3]; // sixteenths
    int64_t d;          // twice the area in 1/256 pixel units, made positive
    // Edge i runs from vertex i to vertex i+1: F(px, py) = ax * px + by * py + c, inside
    // where F >= 0 (incl) or F > 0.
    int64_t ax[3], by[3], c[3];
    bool incl[3];
    Plane p[5]; // r, g, b, a, z
    const Vertex *v;

    // false when nothing is drawn: no area, or a vertex beyond kCoordReach.
    bool init(const Vertex *vs);
    bool inside(int64_t px, int64_t py) const;
    // Value of plane k at a pixel, fixed point with frac fraction bits.
    int64_t eval(int k, int64_t px, int64_t py, int frac) const;
    // Step of plane k per pixel in x, rounded up.
    int64_t step_x(int k, int frac) const;
};

// The row loop of walk_triangle for the common case (64-bit planes, AVX2), and the set-up
// it starts from; tests turn it off to compare it with the general loop.
extern bool g_fast_rows;
// Small triangles of simple primitives in one pass (small_avx2) rather than row by row;
// tests turn it off to compare the two.
extern bool g_small_triangles;

void walk_triangle(const DrawEnv &e, const Triangle &t, uint32_t *mem);
void walk_triangle_edges(const DrawEnv &e, const Triangle &t, uint32_t *mem);
void walk_line(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem);

} // namespace ps2sim::gs

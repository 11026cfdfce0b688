// Setup stage: points and sprites directly, lines and triangles through the edge walk.
#include <algorithm>

#include "choices.h"
#include "edge_walk.h"
#include "fixed.h"
#include "raster.h"
#include "texture.h"

namespace ps2sim::gs {

void setup_point(const DrawEnv &e, const Vertex &v, uint32_t *mem) {
    const int x = int(floor_div<int64_t>(v.x + choice::kPointRoundBias, 16));
    const int y = int(floor_div<int64_t>(v.y + choice::kPointRoundBias, 16));
    if (x < e.sx0 || x > e.sx1 || y < e.sy0 || y > e.sy1) return;
    if (e.tex)
        draw_pixel_tex(e, mem, x, y, v.z, v.r, v.g, v.b, v.a, -1,
                       tex_coord(*e.tex, v.u, v.v, v.s, v.t, v.q, v.f));
    else
        draw_pixel(e, mem, x, y, v.z, v.r, v.g, v.b, v.a, -1);
}

// Covered set [ceil(min x), ceil(max x)) x [ceil(min y), ceil(max y)); colour and depth
// of the second vertex.
void setup_sprite(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem) {
    if (e.tex) {
        sprite_tex(e, a, b, mem);
        return;
    }
    const int x0 = std::max(ceil16(std::min(a.x, b.x)), e.sx0);
    const int x1 = std::min(ceil16(std::max(a.x, b.x)), e.sx1 + 1);
    const int y0 = std::max(ceil16(std::min(a.y, b.y)), e.sy0);
    const int y1 = std::min(ceil16(std::max(a.y, b.y)), e.sy1 + 1);
    if (x0 >= x1 || y0 >= y1) return;
    const uint8_t c[4] = {b.r, b.g, b.b, b.a};
    fill_rect(e, mem, x0, y0, x1, y1, b.z, c);
}

void setup_line(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem) {
    walk_line(e, a, b, mem);
}

void setup_triangle(const DrawEnv &e, const Vertex *v, uint32_t *mem) {
    Triangle t;
    if (!t.init(v)) return; // degenerate: nothing drawn
    if (e.tex) {
        TexPrim tp;
        tex_planes(*e.tex, v, tp);
        DrawEnv te = e;
        te.tp = &tp;
        walk_triangle(te, t, mem);
        if (e.aa1) walk_triangle_edges(te, t, mem);
        return;
    }
    walk_triangle(e, t, mem);
    if (e.aa1) walk_triangle_edges(e, t, mem);
}

} // namespace ps2sim::gs

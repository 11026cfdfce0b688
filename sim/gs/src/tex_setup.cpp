// Setup of textured (or fogged) primitives: the coordinate planes of a triangle, and
// sprites, whose u follows x and v follows y.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "choices.h"
#include "texture.h"

namespace ps2sim::gs {
namespace {

// Plane through three integer values at the vertices, as the triangle's colour planes.
ExactPlane exact_plane(const Vertex *v, const int64_t a[3]) {
    const int64_t x0 = v[0].x, y0 = v[0].y;
    const int64_t dx1 = v[1].x - x0, dy1 = v[1].y - y0, dx2 = v[2].x - x0, dy2 = v[2].y - y0;
    const int64_t area = dx1 * dy2 - dx2 * dy1;
    const int64_t sg = area > 0 ? 1 : -1;
    ExactPlane p;
    p.d = area * sg;
    p.x0 = x0, p.y0 = y0;
    p.n0 = a[0] * p.d;
    p.nx = sg * ((a[1] - a[0]) * dy2 - (a[2] - a[0]) * dy1);
    p.ny = sg * ((a[2] - a[0]) * dx1 - (a[1] - a[0]) * dx2);
    return p;
}

FloatPlane float_plane(const Vertex *v, const double a[3]) {
    const double x0 = v[0].x, y0 = v[0].y;
    const double dx1 = v[1].x - x0, dy1 = v[1].y - y0, dx2 = v[2].x - x0, dy2 = v[2].y - y0;
    const double area = dx1 * dy2 - dx2 * dy1;
    FloatPlane p;
    p.a0 = a[0], p.x0 = x0, p.y0 = y0;
    p.ax = ((a[1] - a[0]) * dy2 - (a[2] - a[0]) * dy1) / area;
    p.ay = ((a[2] - a[0]) * dx1 - (a[1] - a[0]) * dx2) / area;
    return p;
}

// a + floor((b - a) n / d) for d != 0.
int64_t lerp_floor(int64_t a, int64_t b, int64_t n, int64_t d) {
    if (d < 0) n = -n, d = -d;
    return a + floor_div<int64_t>((b - a) * n, d);
}

// Words [lo, hi] of a buffer that the pixels [x0, x1) x [y0, y1) reach; all of memory
// when they wrap around it.
std::pair<uint64_t, uint64_t> buffer_words(const Layout &l, uint32_t base, int x0, int x1, int y0,
                                           int y1) {
    const auto [c0, c1] = std::minmax_element(l.col + x0, l.col + x1);
    const auto [r0, r1] = std::minmax_element(l.row + y0, l.row + y1);
    const uint64_t lo = uint64_t(base) + *r0 + *c0, hi = uint64_t(base) + *r1 + *c1;
    if (hi > l.mask) return {0, kMemWords};
    return {lo >> l.unit, hi >> l.unit};
}

// One axis of a sprite's texture coordinates (sixteenths of a texel), from the corner at
// the lesser window coordinate p0 (sixteenths of a pixel) with c0 to the other, dp on,
// with c0 + dc. The hardware steps by dc / dp kept to a fixed number of bits: where that
// step is not exact and runs with the axis, a pixel whose coordinate falls exactly on a
// sixteenth gets the one below, except on the sprite's first row or column.
struct SpriteAxis {
    int64_t p0 = 0, dp = 1;
    double c0 = 0, dc = 0;
    bool whole = true;   // c0 and dc are whole sixteenths: exact arithmetic
    bool rounds = false; // the step is inexact and positive (choices.h)
    int first = 0;       // the sprite's first pixel on this axis, before the scissor

    SpriteAxis(int64_t pa, int64_t pb, double ca, double cb) {
        if (pb < pa) std::swap(pa, pb), std::swap(ca, cb);
        p0 = pa, dp = std::max<int64_t>(pb - pa, 1), c0 = ca, dc = cb - ca;
        first = ceil16(pa);
        constexpr double kWhole = double(int64_t(1) << 40);
        whole = std::floor(ca) == ca && std::floor(cb) == cb && std::abs(ca) < kWhole &&
                std::abs(cb) < kWhole;
        if (!choice::kSpriteStepRoundsDown || dc <= 0) return;
        if (whole) {
            // dc / dp is a finite binary fraction when dp over their common factor is a
            // power of two.
            const int64_t g = std::gcd(int64_t(dc), dp), r = dp / g;
            rounds = (r & (r - 1)) != 0;
        } else {
            rounds = (dp & (dp - 1)) != 0; // a binary fraction over a power of two is exact
        }
    }
    int32_t at(int x) const {
        const int64_t k = 16 * int64_t(x) - p0;
        int64_t c;
        bool on_sixteenth;
        if (whole) {
            const int64_t n = int64_t(dc) * k, q = floor_div<int64_t>(n, dp);
            c = int64_t(c0) + q, on_sixteenth = n == q * dp;
        } else {
            const double v = c0 + dc * (double(k) / double(dp));
            if (!(v == v)) return 0;
            const double r = std::nearbyint(v);
            on_sixteenth = std::abs(v - r) <= 1e-9 * std::max(1.0, std::abs(v));
            const double fl = on_sixteenth ? r : std::floor(v);
            c = int64_t(std::clamp(fl, -double(kTexCoordLimit), double(kTexCoordLimit)));
        }
        if (rounds && on_sixteenth && x != first) --c;
        return int32_t(std::clamp<int64_t>(c, -kTexCoordLimit, kTexCoordLimit));
    }
};

// Corner coordinates of a sprite's axis, in sixteenths: U or V, or S/Q (T/Q) scaled.
double sprite_corner(const TexEnv &t, int32_t uv, float st, float q, float scale) {
    if (t.fst) return double(uv);
    return double(st) * (1.0 / double(q)) * double(scale) * 16;
}

} // namespace

void tex_planes(const TexEnv &t, const Vertex *v, TexPrim &p) {
    if (t.tme && t.fst) {
        const int64_t u[3] = {v[0].u, v[1].u, v[2].u}, w[3] = {v[0].v, v[1].v, v[2].v};
        p.u = exact_plane(v, u);
        p.v = exact_plane(v, w);
    } else if (t.tme) {
        const double s[3] = {v[0].s, v[1].s, v[2].s}, tt[3] = {v[0].t, v[1].t, v[2].t};
        const double q[3] = {v[0].q, v[1].q, v[2].q};
        p.s = float_plane(v, s);
        p.t = float_plane(v, tt);
        p.q = float_plane(v, q);
    }
    if (t.fge) {
        const int64_t f[3] = {v[0].f, v[1].f, v[2].f};
        p.f = exact_plane(v, f);
    }
}

TexCoord line_coord(const TexEnv &t, const Vertex &a, const Vertex &b, int64_t n, int64_t d) {
    const int f = int(lerp_floor(a.f, b.f, n, d));
    if (t.tme && t.fst)
        return tex_coord(t, int32_t(lerp_floor(a.u, b.u, n, d)),
                         int32_t(lerp_floor(a.v, b.v, n, d)), 0, 0, 1, f);
    const double w = double(n) / double(d);
    return tex_coord(t, 0, 0, a.s + (b.s - a.s) * w, a.t + (b.t - a.t) * w, a.q + (b.q - a.q) * w,
                     f);
}

// [ceil(min x), ceil(max x)) x [ceil(min y), ceil(max y)), flat colour, depth and fog of
// the second vertex; each vertex gives the coordinates of its own corner, and S and T are
// both divided by the second vertex's Q. u depends on x only and v on y only.
void sprite_tex(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem) {
    const int x0 = std::max(ceil16(std::min(a.x, b.x)), e.sx0);
    const int x1 = std::min(ceil16(std::max(a.x, b.x)), e.sx1 + 1);
    const int y0 = std::max(ceil16(std::min(a.y, b.y)), e.sy0);
    const int y1 = std::min(ceil16(std::max(a.y, b.y)), e.sy1 + 1);
    if (x0 >= x1 || y0 >= y1) return;
    const TexEnv &t = *e.tex;
    const int n = std::min(x1 - x0, kMaxRun);
    int32_t u[kMaxRun], v[kMaxRun];
    float q[kMaxRun];
    uint8_t f[kMaxRun];
    uint32_t tex[kMaxRun];
    // S and T are both divided by the second vertex's Q.
    const SpriteAxis ux(a.x, b.x, sprite_corner(t, a.u, a.s, b.q, t.sscale),
                        sprite_corner(t, b.u, b.s, b.q, t.sscale));
    const SpriteAxis vy(a.y, b.y, sprite_corner(t, a.v, a.t, b.q, t.tscale),
                        sprite_corner(t, b.v, b.t, b.q, t.tscale));
    for (int i = 0; i < n; ++i) {
        u[i] = t.tme ? ux.at(x0 + i) : 0;
        q[i] = b.q;
        f[i] = b.f;
    }
    constexpr int fr = choice::kColourFraction;
    const Attr at{int64_t(b.r) << fr, int64_t(b.g) << fr, int64_t(b.b) << fr, int64_t(b.a) << fr,
                  int64_t(b.z) << choice::kDepthFraction};
    const Attr st{0, 0, 0, 0, 0};
    SpriteSampler columns;
    const bool by_column = t.tme && columns.init(t, u, n, b.q);
    if (by_column && columns.f.linear) {
        // Rows blended once are kept only while the sprite cannot draw over its texels.
        const auto [flo, fhi] = buffer_words(*e.fl, e.fbase, x0, x0 + n, y0, y1);
        columns.reuse = columns.clear_of(t, flo, fhi);
        if (e.zk != Zk::kNone && e.zwrite) {
            const auto [zlo, zhi] = buffer_words(*e.zl, e.zbase, x0, x0 + n, y0, y1);
            columns.reuse = columns.reuse && columns.clear_of(t, zlo, zhi);
        }
    }
    for (int y = y0; y < y1; ++y) {
        if (t.tme) {
            const int32_t vy16 = vy.at(y);
            if (by_column) {
                columns.row(t, mem, vy16, tex);
            } else {
                std::fill(v, v + n, vy16);
                sample_span(t, mem, u, v, q, n, tex);
            }
        }
        finish_row(e, mem, y, x0, n, t.tme ? tex : nullptr, f, at, st);
    }
}

} // namespace ps2sim::gs

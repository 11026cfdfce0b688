// Span stage: pixels of one row, and flat rectangles. The general path runs every pixel
// through the whole pipeline; the fast paths cover the case with nothing between the
// colour and the stored pixel but the depth test (the clear and the demo's triangle).
#include <algorithm>
#include <cstring>

#include "blend.h"
#include "choices.h"
#include "depth.h"
#include "raster.h"

namespace ps2sim::gs {

void draw_pixel(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                int a, int coverage) {
    const bool edge = coverage >= 0;
    uint32_t zaddr = 0;
    if (e.zk != Zk::kNone) {
        if (z > e.zmax) z = e.zmax;
        zaddr = (e.zbase + e.zl->row[y] + e.zl->col[x]) & e.zl->mask;
        if (e.ztst >= 2 && !z_pass(e.ztst, z, z_read_any(e.zk, mem, zaddr))) return;
    }
    if (e.aa1) a = aa1_alpha(e, a, coverage);
    bool fb_write = true, z_write = e.zwrite && !edge, rgb_only = false;
    if (e.ate && !alpha_pass(e.atst, a, e.aref)) {
        switch (e.afail) {
        case 0: return;
        case 1: z_write = false; break;
        case 2: fb_write = false; break;
        default:
            z_write = false;
            rgb_only = !choice::kRgbOnlyOnlyForCt32 || e.fpsm == 0;
            break;
        }
    }
    const uint32_t faddr = (e.fbase + e.fl->row[y] + e.fl->col[x]) & e.fl->mask;
    const uint32_t old = e.f16 ? read16(mem, faddr) : mem[faddr];
    if (e.date) {
        const bool msb = e.f16 ? (old >> 15) & 1 : old >> 31;
        if (msb != e.datm) return;
    }
    if (z_write) z_write_any(e.zk, mem, zaddr, z);
    if (!fb_write) return;
    const uint32_t v = colour_out(e, x, y, old, r, g, b, a, rgb_only);
    if (e.f16) write16(mem, faddr, v);
    else mem[faddr] = v;
}

namespace {

inline int chan(int64_t v) {
    v >>= choice::kColourFraction;
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}
inline uint32_t depth(const DrawEnv &e, int64_t v) {
    v >>= choice::kDepthFraction;
    return v < 0 ? 0 : uint64_t(v) > e.zmax ? e.zmax : uint32_t(v);
}

// Fast span: 32/24-bit frame, no mask beyond PSMCT24's top byte, no blend, no tests but
// the depth test. The written alpha is the AA1 interior alpha where AA1 is on.
template <Zk K, int Ztst>
void span_fast(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at, const Attr &st) {
    const uint32_t frow = e.fbase + e.fl->row[y];
    const uint32_t *fcol = e.fl->col;
    const uint32_t keep = e.fbmsk;
    uint32_t zrow = 0;
    const uint32_t *zcol = nullptr;
    uint32_t zmask = 0;
    if constexpr (K != Zk::kNone) {
        zrow = e.zbase + e.zl->row[y];
        zcol = e.zl->col;
        zmask = e.zl->mask;
    }
    const bool zw = e.zwrite;
    const bool fixed_alpha = e.aa1 && !e.abe;
    const uint32_t fba = e.fba ? 0x80000000u : 0;
    for (int x = x0; x < x1; ++x) {
        if constexpr (K != Zk::kNone) {
            const uint32_t z = depth(e, at.z);
            const uint32_t za = (zrow + zcol[x]) & zmask;
            if constexpr (Ztst != 1) {
                const uint32_t s = z_read<K>(mem, za);
                if (Ztst == 2 ? z < s : z <= s) {
                    at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a, at.z += st.z;
                    continue;
                }
            }
            if (zw) z_write<K>(mem, za, z);
        }
        const uint32_t a = fixed_alpha ? 0x80u : uint32_t(chan(at.a));
        const uint32_t c = uint32_t(chan(at.r)) | uint32_t(chan(at.g)) << 8 |
                           uint32_t(chan(at.b)) << 16 | (a << 24) | fba;
        uint32_t &w = mem[(frow + fcol[x]) & (kMemWords - 1)];
        w = keep ? (c & ~keep) | (w & keep) : c;
        at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a, at.z += st.z;
    }
}

using SpanFn = void (*)(const DrawEnv &, uint32_t *, int, int, int, Attr, const Attr &);

SpanFn pick_span(const DrawEnv &e) {
    static constexpr SpanFn table[4][3] = {
        {span_fast<Zk::kNone, 1>, span_fast<Zk::kNone, 1>, span_fast<Zk::kNone, 1>},
        {span_fast<Zk::k32, 1>, span_fast<Zk::k32, 2>, span_fast<Zk::k32, 3>},
        {span_fast<Zk::k24, 1>, span_fast<Zk::k24, 2>, span_fast<Zk::k24, 3>},
        {span_fast<Zk::k16, 1>, span_fast<Zk::k16, 2>, span_fast<Zk::k16, 3>},
    };
    return table[int(e.zk)][e.ztst - 1];
}

// Every pixel of a rectangle of one buffer set to value (keeping the bits of keep), whole
// blocks at a time where the rectangle covers them: a block is 64 consecutive words.
void fill_buffer(uint32_t *mem, const Layout &l, uint32_t base, int x0, int y0, int x1, int y1,
                 uint32_t value, uint32_t keep) {
    const int bw = l.block_w;
    for (int by = y0 & ~7; by < y1; by += 8) {
        const int ry0 = std::max(by, y0), ry1 = std::min(by + 8, y1);
        for (int bx = x0 & ~(bw - 1); bx < x1; bx += bw) {
            const int rx0 = std::max(bx, x0), rx1 = std::min(bx + bw, x1);
            if (ry0 == by && ry1 == by + 8 && rx0 == bx && rx1 == bx + bw) {
                uint32_t start = (base + l.row[by] + l.col[bx]) & l.mask;
                if (l.bits16) start >>= 1;
                uint32_t *w = mem + start; // blocks are 256-byte aligned: no wrap inside
                const uint32_t v = l.bits16 ? (value & 0xFFFF) | value << 16 : value;
                const uint32_t k = l.bits16 ? (keep & 0xFFFF) | keep << 16 : keep;
                if (k == 0) {
                    for (int i = 0; i < 64; ++i) w[i] = v;
                } else {
                    for (int i = 0; i < 64; ++i) w[i] = (w[i] & k) | (v & ~k);
                }
                continue;
            }
            for (int y = ry0; y < ry1; ++y)
                for (int x = rx0; x < rx1; ++x) {
                    const uint32_t a = (base + l.row[y] + l.col[x]) & l.mask;
                    if (l.bits16) {
                        write16(mem, a, (read16(mem, a) & keep) | (value & ~keep));
                    } else {
                        mem[a] = (mem[a] & keep) | (value & ~keep);
                    }
                }
        }
    }
}

} // namespace

void draw_span(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at, const Attr &st) {
    if (x0 >= x1) return;
    if (e.simple) {
        pick_span(e)(e, mem, y, x0, x1, at, st);
        return;
    }
    for (int x = x0; x < x1; ++x) {
        draw_pixel(e, mem, x, y, depth(e, at.z), chan(at.r), chan(at.g), chan(at.b), chan(at.a),
                   -1);
        at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a, at.z += st.z;
    }
}

void fill_rect(const DrawEnv &e, uint32_t *mem, int x0, int y0, int x1, int y1, uint32_t z,
               const uint8_t c[4]) {
    // Without a depth test the colour and depth writes are independent: each buffer is
    // filled on its own, block by block.
    if (e.simple && e.ztst == 1) {
        const uint32_t a = e.aa1 && !e.abe ? 0x80u : c[3];
        const uint32_t v = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | a << 24 |
                           (e.fba ? 0x80000000u : 0);
        fill_buffer(mem, *e.fl, e.fbase, x0, y0, x1, y1, v, e.fbmsk);
        if (e.zk != Zk::kNone && e.zwrite) {
            const uint32_t zz = std::min(z, e.zmax);
            const uint32_t keep = e.zk == Zk::k24 ? 0xFF000000u : 0;
            fill_buffer(mem, *e.zl, e.zbase, x0, y0, x1, y1, zz, keep);
        }
        return;
    }
    Attr at{int64_t(c[0]) << choice::kColourFraction, int64_t(c[1]) << choice::kColourFraction,
            int64_t(c[2]) << choice::kColourFraction, int64_t(c[3]) << choice::kColourFraction,
            int64_t(z) << choice::kDepthFraction};
    const Attr st{0, 0, 0, 0, 0};
    for (int y = y0; y < y1; ++y) draw_span(e, mem, y, x0, x1, at, st);
}

} // namespace ps2sim::gs

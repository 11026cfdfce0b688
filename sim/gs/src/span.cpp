// Span stage: the pixels of one row. The general path runs every pixel through the whole
// per-pixel pipeline; the fast paths cover the case with nothing between the colour and
// the stored pixel but the depth test (the demo's triangle); textured rows are sampled as
// a run, then finished (tex_row.cpp).
#include <algorithm>
#include <cstring>
#include <immintrin.h>

#include "blend.h"
#include "choices.h"
#include "depth.h"
#include "pending.h"
#include "pixel_path.h"
#include "probe.h"
#include "raster.h"
#include "simd.h"
#include "span_values.h"
#include "tex_row.h"
#include "texture.h"

namespace ps2sim::gs {

// Static initialisers run before the CPU model is known unless they ask for it.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

void draw_pixel(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                int a, int coverage) {
    if (e.probe) [[unlikely]] {
        probe_pixel(e, mem, x, y, z, r, g, b, a, coverage);
        return;
    }
    NoStages none;
    pixel_path(e, mem, x, y, z, r, g, b, a, coverage, none);
}

namespace {

// Colour of a fast span: the channels in 64-bit values, or (Packed) in four 32-bit lanes
// when every value of the span fits 32 bits. Values are linear along a span, so both ends
// fitting is enough; the lanes step modulo 2^32 and so meet the exact values, and the
// saturating packs clamp to 0..255 as chan does.
template <bool Packed> struct SpanColour;
template <> struct SpanColour<false> {
    Attr at, st;
    uint32_t rgba(bool fixed_alpha) const {
        const uint32_t a = fixed_alpha ? 0x80u : uint32_t(chan(at.a));
        return uint32_t(chan(at.r)) | uint32_t(chan(at.g)) << 8 | uint32_t(chan(at.b)) << 16 |
               a << 24;
    }
    void next() { at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a; }
};
#if defined(__SSE2__)
template <> struct SpanColour<true> {
    __m128i v, dv;
    SpanColour(const Attr &at, const Attr &st)
        : v(_mm_setr_epi32(int(at.r), int(at.g), int(at.b), int(at.a))),
          dv(_mm_setr_epi32(int(st.r), int(st.g), int(st.b), int(st.a))) {}
    uint32_t rgba(bool fixed_alpha) const {
        __m128i c = _mm_srai_epi32(v, choice::kColourFraction);
        c = _mm_packs_epi32(c, c);
        const uint32_t w = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(c, c)));
        return fixed_alpha ? (w & 0xFFFFFFu) | 0x80000000u : w;
    }
    void next() { v = _mm_add_epi32(v, dv); }
};
#endif

// Fast span: 32/24-bit frame, no mask beyond PSMCT24's top byte, no blend, no tests but
// the depth test. The written alpha is the AA1 interior alpha where AA1 is on.
template <Zk K, int Ztst, class Colour>
void span_fast_rows(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, int64_t z, int64_t dz,
                    Colour col) {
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
    const bool fetch = x1 - x0 > 16;
    for (int x = x0; x < x1; ++x, z += dz, col.next()) {
        // The block order defeats the hardware prefetcher: fetch two blocks ahead.
        if (fetch && (x & 7) == 0) {
            const int xa = std::min(x + 16, 2047);
            __builtin_prefetch(&mem[(frow + fcol[xa]) & (kMemWords - 1)], 1);
            if constexpr (K != Zk::kNone) {
                const uint32_t zi = (zrow + zcol[xa]) & zmask;
                __builtin_prefetch(&mem[K == Zk::k16 ? zi >> 1 : zi], 1);
            }
        }
        uint32_t &w = mem[(frow + fcol[x]) & (kMemWords - 1)];
        uint32_t old = 0;
        if constexpr (K != Zk::kNone) {
            const uint32_t zv = depth(e, z);
            const uint32_t za = (zrow + zcol[x]) & zmask;
            if constexpr (Ztst != 1) {
                const uint32_t s = z_read<K>(mem, za);
                if (Ztst == 2 ? zv < s : zv <= s) continue;
            }
            // The kept bits are those before the depth write: the frame may be the depth buffer.
            if (keep) old = w;
            if (zw) z_write<K>(mem, za, zv);
        } else if (keep) {
            old = w;
        }
        const uint32_t c = col.rgba(fixed_alpha) | fba;
        w = keep ? (c & ~keep) | (old & keep) : c;
    }
}

template <Zk K, int Ztst>
void span_fast(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at, const Attr &st) {
#if defined(__SSE2__)
    if (colour_fits_32(at, st, x1 - x0))
        return span_fast_rows<K, Ztst>(e, mem, y, x0, x1, at.z, st.z, SpanColour<true>(at, st));
#endif
    span_fast_rows<K, Ztst>(e, mem, y, x0, x1, at.z, st.z, SpanColour<false>{at, st});
}

// Spans this short go the plain way: the wide one's set-up costs more than it saves.
constexpr int kShortSpan = 4;

// Lane i = v + (i - back) * s, and the step of eight lanes; 32-bit lanes wrap.
GS_AVX2 inline __m256i avx_ramp(int64_t v, int64_t s, uint64_t back) {
    const uint32_t b = uint32_t(uint64_t(v) - back * uint64_t(s));
    return _mm256_add_epi32(_mm256_set1_epi32(int(b)),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                               _mm256_set1_epi32(int(uint32_t(s)))));
}
GS_AVX2 inline __m256i avx_step8(int64_t s) {
    return _mm256_set1_epi32(int(uint32_t(s) * 8));
}

// The same span eight pixels at a time: the eight pixels of a block row x = 8k..8k+7
// are words {0,1,4,5,8,9,12,13} (+2 on odd rows) of one 64-byte line, for the colour and
// the depth layouts alike. Lanes outside [x0, x1) or failing the depth test keep the
// stored words.
template <Zk K, int Ztst>
GS_AVX2 void span_avx2(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at,
                       const Attr &st) {
    const int odd = (y & 1) * 2;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Gather pixel lanes out of the two halves of a line, and scatter them back.
    const __m256i g_lo = _mm256_setr_epi32(odd, odd + 1, odd + 4, odd + 5, 0, 0, 0, 0);
    const LineLanes ll = line_lanes(odd);
    const __m256i s_lo = ll.s_lo, s_hi = ll.s_hi, own = ll.own;
    const uint32_t frow = e.fbase + e.fl->row[y] - uint32_t(odd);
    uint32_t zrow = 0;
    if constexpr (K != Zk::kNone) zrow = e.zbase + e.zl->row[y] - uint32_t(odd);
    const __m256i keep = _mm256_set1_epi32(int(e.fbmsk));
    const bool fixed_alpha = e.aa1 && !e.abe;
    const __m256i fba = _mm256_set1_epi32(e.fba ? int(0x80000000u) : 0);
    const __m256i zmax = _mm256_set1_epi64x(int64_t(e.zmax));
    const bool zw = e.zwrite;
    const bool masked = e.fbmsk != 0;
    bool z_in_range = false;
    if constexpr (K != Zk::kNone) z_in_range = depth_in_range(e, x1 - x0, at.z, st.z);

    int xg = x0 & ~7;
    // Values at lane 0 of the first group; unsigned arithmetic wraps harmlessly in lanes
    // that are never written.
    const uint64_t back = uint64_t(x0 - xg);
    __m256i r = avx_ramp(at.r, st.r, back), dr = avx_step8(st.r);
    __m256i g = avx_ramp(at.g, st.g, back), dg = avx_step8(st.g);
    __m256i b = avx_ramp(at.b, st.b, back), db = avx_step8(st.b);
    __m256i a = avx_ramp(at.a, st.a, back), da = avx_step8(st.a);
    const uint64_t zb = uint64_t(at.z) - back * uint64_t(st.z), zs = uint64_t(st.z);
    __m256i z_lo = _mm256_setr_epi64x(int64_t(zb), int64_t(zb + zs), int64_t(zb + 2 * zs),
                                      int64_t(zb + 3 * zs));
    __m256i z_hi = _mm256_add_epi64(z_lo, _mm256_set1_epi64x(int64_t(4 * zs)));
    const __m256i dz = _mm256_set1_epi64x(int64_t(8 * zs));
    const __m256i pack64 = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);

    const __m256i ones = _mm256_set1_epi32(-1);
    for (; xg < x1; xg += 8) {
        // Lanes inside the span: all of them but in the first and last groups.
        __m256i m = ones;
        if (xg < x0 || xg + 8 > x1)
            m = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(x1 - xg), lane),
                                 _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(x0 - xg - 1)));
        const int xa = std::min(xg + 32, 2047);
        __builtin_prefetch(&mem[(frow + e.fl->col[xa]) & (kMemWords - 1)], 1);
        __m256i zl0{}, zl1{}, znew{};
        uint32_t *zline = nullptr;
        if constexpr (K != Zk::kNone) {
            __builtin_prefetch(&mem[(zrow + e.zl->col[xa]) & (kMemWords - 1)], 1);
            zline = mem + ((zrow + e.zl->col[xg]) & (kMemWords - 1));
            const __m256i zq0 = _mm256_permutevar8x32_epi32(
                z_in_range ? _mm256_srli_epi64(z_lo, choice::kDepthFraction)
                           : avx_depth(z_lo, zmax),
                pack64);
            const __m256i zq1 = _mm256_permutevar8x32_epi32(
                z_in_range ? _mm256_srli_epi64(z_hi, choice::kDepthFraction)
                           : avx_depth(z_hi, zmax),
                pack64);
            znew = _mm256_permute2x128_si256(zq0, zq1, 0x20);
            zl0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline));
            zl1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline + 8));
            if constexpr (Ztst != 1) {
                const __m256i old = _mm256_blend_epi32(
                    _mm256_permutevar8x32_epi32(zl0, g_lo),
                    _mm256_permutevar8x32_epi32(zl1, _mm256_permute2x128_si256(g_lo, g_lo, 0x00)),
                    0xF0);
                m = depth_pass8<K, Ztst>(znew, old, m);
            }
        }
        if (!_mm256_testz_si256(m, m)) {
            __m256i px = avx_pack(r, g, b, a);
            if (fixed_alpha)
                px = _mm256_or_si256(_mm256_and_si256(px, _mm256_set1_epi32(0xFFFFFF)),
                                     _mm256_set1_epi32(0x80000000));
            px = _mm256_or_si256(px, fba);
            const __m256i mlo = _mm256_and_si256(_mm256_permutevar8x32_epi32(m, s_lo), own);
            const __m256i mhi = _mm256_and_si256(_mm256_permutevar8x32_epi32(m, s_hi), own);
            uint32_t *fline = mem + ((frow + e.fl->col[xg]) & (kMemWords - 1));
            __m256i q0{}, q1{};
            if (K != Zk::kNone && zw) {
                q0 = _mm256_permutevar8x32_epi32(znew, s_lo);
                q1 = _mm256_permutevar8x32_epi32(znew, s_hi);
            }
            store_lines<K>(fline, zline,
                           {_mm256_permutevar8x32_epi32(px, s_lo),
                            _mm256_permutevar8x32_epi32(px, s_hi), mlo, mhi, q0, q1, zl0, zl1},
                           keep, masked, zw);
        }
        r = _mm256_add_epi32(r, dr), g = _mm256_add_epi32(g, dg), b = _mm256_add_epi32(b, db);
        a = _mm256_add_epi32(a, da);
        z_lo = _mm256_add_epi64(z_lo, dz), z_hi = _mm256_add_epi64(z_hi, dz);
    }
}

// Rows y (even) and y + 1 together: a 64-byte line holds pixels x = 8k..8k+7 of both, as
// words e0 e1 o0 o1 e2 e3 o2 o3 | e4 e5 o4 o5 e6 e7 o6 o7 (e: row y, o: row y + 1). The
// lanes hold the pixels in that order, so each line is loaded and stored once and no
// pixel is shuffled; the values are those of span_avx2 (32-bit colour lanes, depth in
// 64 bits). Row y's pixels and row y + 1's are different words in every line of either
// buffer, so drawing them line by line writes what row after row would.
template <Zk K, int Ztst>
GS_AVX2 void pair_avx2(const DrawEnv &e, uint32_t *mem, int y, const RowSpan &ra, const RowSpan &rb,
                       const Attr &st) {
    const int xs = std::min(ra.x0, rb.x0) & ~7, xe = std::max(ra.x1, rb.x1);
    // Rows with no line in common go one by one.
    const int ga = ((ra.x1 + 7) >> 3) - (ra.x0 >> 3), gb = ((rb.x1 + 7) >> 3) - (rb.x0 >> 3);
    if (((xe + 7) >> 3) - (xs >> 3) >= ga + gb) {
        for (int k = 0; k < 2; ++k) {
            const RowSpan &r = k ? rb : ra;
            (r.x1 - r.x0 <= kShortSpan ? span_fast<K, Ztst>
                                       : span_avx2<K, Ztst>)(e, mem, y + k, r.x0, r.x1, r.at, st);
        }
        return;
    }
    // Lane i of a line's low half: row (i >> 1) & 1, x = xg + (i & 1) + 2 (i >> 2); the
    // high half is 4 further along.
    const __m256i dx = _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3);
    const __m256i four = _mm256_set1_epi32(4);
    const uint64_t ba = uint64_t(ra.x0 - xs), bb = uint64_t(rb.x0 - xs);
    auto ramp = [&](int64_t va, int64_t vb, int64_t s) GS_AVX2 {
        const int a0 = int(uint32_t(uint64_t(va) - ba * uint64_t(s)));
        const int b0 = int(uint32_t(uint64_t(vb) - bb * uint64_t(s)));
        return _mm256_add_epi32(_mm256_setr_epi32(a0, a0, b0, b0, a0, a0, b0, b0),
                                _mm256_mullo_epi32(dx, _mm256_set1_epi32(int(uint32_t(s)))));
    };
    __m256i r0 = ramp(ra.at.r, rb.at.r, st.r), g0 = ramp(ra.at.g, rb.at.g, st.g);
    __m256i b0 = ramp(ra.at.b, rb.at.b, st.b), a0 = ramp(ra.at.a, rb.at.a, st.a);
    const __m256i hr = _mm256_set1_epi32(int(uint32_t(st.r) * 4)),
                  hg = _mm256_set1_epi32(int(uint32_t(st.g) * 4)),
                  hb = _mm256_set1_epi32(int(uint32_t(st.b) * 4)),
                  ha = _mm256_set1_epi32(int(uint32_t(st.a) * 4));
    __m256i r1 = _mm256_add_epi32(r0, hr), g1 = _mm256_add_epi32(g0, hg);
    __m256i b1 = _mm256_add_epi32(b0, hb), a1 = _mm256_add_epi32(a0, ha);
    const __m256i dr = avx_step8(st.r), dg = avx_step8(st.g), db = avx_step8(st.b),
                  da = avx_step8(st.a);
    // Depth: even lanes of a half in e*, odd lanes in o* (x one further), 64 bits each.
    const uint64_t zs = uint64_t(st.z);
    const uint64_t za = uint64_t(ra.at.z) - ba * zs, zb = uint64_t(rb.at.z) - bb * zs;
    __m256i ze0 =
        _mm256_setr_epi64x(int64_t(za), int64_t(zb), int64_t(za + 2 * zs), int64_t(zb + 2 * zs));
    __m256i zo0 = _mm256_add_epi64(ze0, _mm256_set1_epi64x(int64_t(zs)));
    __m256i ze1 = _mm256_add_epi64(ze0, _mm256_set1_epi64x(int64_t(4 * zs)));
    __m256i zo1 = _mm256_add_epi64(ze0, _mm256_set1_epi64x(int64_t(5 * zs)));
    const __m256i dz = _mm256_set1_epi64x(int64_t(8 * zs));
    bool z_in_range = false;
    if constexpr (K != Zk::kNone)
        z_in_range = depth_in_range(e, ra.x1 - ra.x0, ra.at.z, st.z) &&
                     depth_in_range(e, rb.x1 - rb.x0, rb.at.z, st.z);
    const __m256i zmax = _mm256_set1_epi64x(int64_t(e.zmax));
    // A half's depth words: even lanes from e, odd from o.
    auto depth8 = [&](__m256i ev, __m256i od) GS_AVX2 {
        if (z_in_range)
            return _mm256_blend_epi32(_mm256_srli_epi64(ev, choice::kDepthFraction),
                                      _mm256_slli_epi64(od, 32 - choice::kDepthFraction), 0xAA);
        return _mm256_blend_epi32(avx_depth(ev, zmax), _mm256_slli_epi64(avx_depth(od, zmax), 32),
                                  0xAA);
    };

    const __m256i lo0 = _mm256_setr_epi32(ra.x0, ra.x0, rb.x0, rb.x0, ra.x0, ra.x0, rb.x0, rb.x0);
    const __m256i hi0 = _mm256_setr_epi32(ra.x1, ra.x1, rb.x1, rb.x1, ra.x1, ra.x1, rb.x1, rb.x1);
    const __m256i lo1 = _mm256_sub_epi32(lo0, four), hi1 = _mm256_sub_epi32(hi0, four);
    const int inner0 = std::max(ra.x0, rb.x0), inner1 = std::min(ra.x1, rb.x1);

    const uint32_t frow = e.fbase + e.fl->row[y];
    uint32_t zrow = 0;
    if constexpr (K != Zk::kNone) zrow = e.zbase + e.zl->row[y];
    const __m256i keep = _mm256_set1_epi32(int(e.fbmsk));
    const bool masked = e.fbmsk != 0;
    const bool fixed_alpha = e.aa1 && !e.abe;
    const __m256i fba = _mm256_set1_epi32(e.fba ? int(0x80000000u) : 0);
    const bool zw = e.zwrite;
    const __m256i ones = _mm256_set1_epi32(-1);
    for (int xg = xs; xg < xe; xg += 8) {
        __m256i m0 = ones, m1 = ones;
        if (xg < inner0 || xg + 8 > inner1) {
            // Lane x - xg against each row's bounds.
            const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(xg), dx);
            m0 = _mm256_andnot_si256(_mm256_cmpgt_epi32(lo0, x), _mm256_cmpgt_epi32(hi0, x));
            m1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(lo1, x), _mm256_cmpgt_epi32(hi1, x));
        }
        const int xa = std::min(xg + 32, 2047);
        __builtin_prefetch(&mem[(frow + e.fl->col[xa]) & (kMemWords - 1)], 1);
        __m256i zl0{}, zl1{}, zn0{}, zn1{};
        uint32_t *zline = nullptr;
        if constexpr (K != Zk::kNone) {
            __builtin_prefetch(&mem[(zrow + e.zl->col[xa]) & (kMemWords - 1)], 1);
            zline = mem + ((zrow + e.zl->col[xg]) & (kMemWords - 1));
            zn0 = depth8(ze0, zo0);
            zn1 = depth8(ze1, zo1);
            zl0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline));
            zl1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline + 8));
            m0 = depth_pass8<K, Ztst>(zn0, zl0, m0);
            m1 = depth_pass8<K, Ztst>(zn1, zl1, m1);
        }
        if (!_mm256_testz_si256(_mm256_or_si256(m0, m1), ones)) {
            __m256i p0 = avx_pack(r0, g0, b0, a0), p1 = avx_pack(r1, g1, b1, a1);
            if (fixed_alpha) {
                const __m256i rgb = _mm256_set1_epi32(0xFFFFFF),
                              top = _mm256_set1_epi32(int(0x80000000u));
                p0 = _mm256_or_si256(_mm256_and_si256(p0, rgb), top);
                p1 = _mm256_or_si256(_mm256_and_si256(p1, rgb), top);
            }
            p0 = _mm256_or_si256(p0, fba), p1 = _mm256_or_si256(p1, fba);
            uint32_t *fline = mem + ((frow + e.fl->col[xg]) & (kMemWords - 1));
            store_lines<K>(fline, zline, {p0, p1, m0, m1, zn0, zn1, zl0, zl1}, keep, masked, zw);
        }
        r0 = _mm256_add_epi32(r0, dr), g0 = _mm256_add_epi32(g0, dg);
        b0 = _mm256_add_epi32(b0, db), a0 = _mm256_add_epi32(a0, da);
        r1 = _mm256_add_epi32(r1, dr), g1 = _mm256_add_epi32(g1, dg);
        b1 = _mm256_add_epi32(b1, db), a1 = _mm256_add_epi32(a1, da);
        ze0 = _mm256_add_epi64(ze0, dz), zo0 = _mm256_add_epi64(zo0, dz);
        ze1 = _mm256_add_epi64(ze1, dz), zo1 = _mm256_add_epi64(zo1, dz);
    }
}

SpanFn pick_span(const DrawEnv &e, int n) {
    static constexpr SpanFn table[4][3] = {
        {span_fast<Zk::kNone, 1>, span_fast<Zk::kNone, 1>, span_fast<Zk::kNone, 1>},
        {span_fast<Zk::k32, 1>, span_fast<Zk::k32, 2>, span_fast<Zk::k32, 3>},
        {span_fast<Zk::k24, 1>, span_fast<Zk::k24, 2>, span_fast<Zk::k24, 3>},
        {span_fast<Zk::k16, 1>, span_fast<Zk::k16, 2>, span_fast<Zk::k16, 3>},
    };
    static constexpr SpanFn wide[3][3] = {
        {span_avx2<Zk::kNone, 1>, span_avx2<Zk::kNone, 1>, span_avx2<Zk::kNone, 1>},
        {span_avx2<Zk::k32, 1>, span_avx2<Zk::k32, 2>, span_avx2<Zk::k32, 3>},
        {span_avx2<Zk::k24, 1>, span_avx2<Zk::k24, 2>, span_avx2<Zk::k24, 3>},
    };
    if (kHaveAvx2 && n > kShortSpan && e.zk != Zk::k16 && !e.fl->bits16)
        return wide[int(e.zk)][e.ztst - 1];
    return table[int(e.zk)][e.ztst - 1];
}

// Rows in pairs where the wide spans apply.
PairFn pick_pair(const DrawEnv &e) {
    static constexpr PairFn pairs[3][3] = {
        {pair_avx2<Zk::kNone, 1>, pair_avx2<Zk::kNone, 1>, pair_avx2<Zk::kNone, 1>},
        {pair_avx2<Zk::k32, 1>, pair_avx2<Zk::k32, 2>, pair_avx2<Zk::k32, 3>},
        {pair_avx2<Zk::k24, 1>, pair_avx2<Zk::k24, 2>, pair_avx2<Zk::k24, 3>},
    };
    if (kHaveAvx2 && e.zk != Zk::k16 && !e.fl->bits16) return pairs[int(e.zk)][e.ztst - 1];
    return nullptr;
}

} // namespace

namespace {

void span_general(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at, const Attr &st) {
    for (int x = x0; x < x1; ++x) {
        draw_pixel(e, mem, x, y, depth(e, at.z), chan(at.r), chan(at.g), chan(at.b), chan(at.a),
                   -1);
        at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a, at.z += st.z;
    }
}

} // namespace

Spans pick_spans(const DrawEnv &e) {
    if (e.tex) return {draw_span_tex, draw_span_tex, 0, nullptr};
    if (!e.simple) return {span_general, span_general, 0, nullptr};
    return {pick_span(e, 1), pick_span(e, kShortSpan + 1), kShortSpan, pick_pair(e)};
}

void draw_span(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at, const Attr &st) {
    if (x0 >= x1) return;
    if (e.simple) {
        pick_span(e, x1 - x0)(e, mem, y, x0, x1, at, st);
        return;
    }
    span_general(e, mem, y, x0, x1, at, st);
}

// S/Q and T/Q of n pixels four at a time, in the scalar order of tex_coord: s + ds x,
// times 1 / q, times the scale, times 16, floored and held within the limit. The scale is
// a power of two, so scale and 16 make one exact product. Where q does not change along
// the row (dq x adds a zero to it), 1 / q is the same for every pixel, and so is T/Q
// where t does not change either: floors and other level surfaces.
GS_AVX2 void stq_row_avx2(const TexEnv &t, const TexPrim &p, int y, int x0, int n, int32_t *u,
                          int32_t *v, float *q) {
    const double s_row = p.s.row(y), s_step = p.s.step();
    const double t_row = p.t.row(y), t_step = p.t.step();
    const double q_row = p.q.row(y), q_step = p.q.step();
    const __m256d s0 = _mm256_set1_pd(s_row), ds = _mm256_set1_pd(s_step);
    const __m256d t0 = _mm256_set1_pd(t_row), dt = _mm256_set1_pd(t_step);
    const __m256d q0 = _mm256_set1_pd(q_row), dq = _mm256_set1_pd(q_step);
    const __m256d ss = _mm256_set1_pd(double(t.sscale) * 16.0);
    const __m256d ts = _mm256_set1_pd(double(t.tscale) * 16.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d lo = _mm256_set1_pd(-double(kTexCoordLimit)),
                  hi = _mm256_set1_pd(double(kTexCoordLimit));
    auto to16v = [&](__m256d sixteenths) GS_AVX2 {
        const __m256d f = _mm256_floor_pd(sixteenths);
        const __m256d nan = _mm256_cmp_pd(f, f, _CMP_UNORD_Q);
        const __m256d c = _mm256_min_pd(_mm256_max_pd(f, lo), hi);
        return _mm256_cvttpd_epi32(_mm256_andnot_pd(nan, c));
    };
    const __m256d step = _mm256_setr_pd(0, 1, 2, 3);
    int i = 0;
    if (q_step == 0 && x0 >= 0) {
        const double qc = q_row + q_step * double(x0);
        const __m256d r = _mm256_set1_pd(1.0 / qc);
        const bool flat_t = t_step == 0;
        const int32_t vc =
            flat_t ? tex_coord(t, 0, 0, 0, t_row + t_step * double(x0), qc, 255).v16 : 0;
        const __m128 qf = _mm_set1_ps(float(qc));
        for (; i + 4 <= n; i += 4) {
            const __m256d x = _mm256_add_pd(_mm256_set1_pd(double(x0 + i)), step);
            const __m256d sv = _mm256_add_pd(s0, _mm256_mul_pd(ds, x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i),
                             to16v(_mm256_mul_pd(_mm256_mul_pd(sv, r), ss)));
            if (flat_t) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i), _mm_set1_epi32(vc));
            } else {
                const __m256d tv = _mm256_add_pd(t0, _mm256_mul_pd(dt, x));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i),
                                 to16v(_mm256_mul_pd(_mm256_mul_pd(tv, r), ts)));
            }
            _mm_storeu_ps(q + i, qf);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(double(x0 + i)), step);
        const __m256d sv = _mm256_add_pd(s0, _mm256_mul_pd(ds, x));
        const __m256d tv = _mm256_add_pd(t0, _mm256_mul_pd(dt, x));
        const __m256d qv = _mm256_add_pd(q0, _mm256_mul_pd(dq, x));
        const __m256d r = _mm256_div_pd(one, qv);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i),
                         to16v(_mm256_mul_pd(_mm256_mul_pd(sv, r), ss)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i),
                         to16v(_mm256_mul_pd(_mm256_mul_pd(tv, r), ts)));
        _mm_storeu_ps(q + i, _mm256_cvtpd_ps(qv));
    }
    for (; i < n; ++i) {
        const double x = double(x0 + i);
        const TexCoord c =
            tex_coord(t, 0, 0, s_row + s_step * x, t_row + t_step * x, q_row + q_step * x, 255);
        u[i] = c.u16, v[i] = c.v16, q[i] = c.q;
    }
}

// A textured (or fogged) row of a triangle: UV and fog stepped exactly, S, T and Q from
// their row values and steps; then sampled and finished as a run.
void draw_span_tex(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at,
                   const Attr &st) {
    const TexEnv &t = *e.tex;
    const TexPrim &p = *e.tp;
    const int n = std::min(x1 - x0, kMaxRun);
    int32_t u[kMaxRun], v[kMaxRun];
    float q[kMaxRun];
    uint8_t f[kMaxRun];
    uint32_t tex[kMaxRun];
    if (t.tme && t.fst) {
        RowStep su, sv;
        su.init(p.u, x0, y), sv.init(p.v, x0, y);
        step_row(su, n, -kTexCoordLimit, kTexCoordLimit, u);
        step_row(sv, n, -kTexCoordLimit, kTexCoordLimit, v);
    } else if (t.tme && kHaveAvx2) {
        stq_row_avx2(t, p, y, x0, n, u, v, q);
    } else if (t.tme) {
        const double s0 = p.s.row(y), ds = p.s.step(), t0 = p.t.row(y), dt = p.t.step();
        const double q0 = p.q.row(y), dq = p.q.step();
        for (int i = 0; i < n; ++i) {
            const double x = double(x0 + i);
            const TexCoord c = tex_coord(t, 0, 0, s0 + ds * x, t0 + dt * x, q0 + dq * x, 255);
            u[i] = c.u16, v[i] = c.v16, q[i] = c.q;
        }
    }
    if (t.tme) sample_span(t, mem, u, v, q, n, tex);
    if (t.fge) {
        RowStep sf;
        sf.init(p.f, x0, y);
        int32_t fw[kMaxRun];
        step_row(sf, n, 0, 255, fw);
        for (int i = 0; i < n; ++i)
            f[i] = uint8_t(fw[i]);
    }
    finish_row(e, mem, y, x0, n, t.tme ? tex : nullptr, t.fge ? f : nullptr, at, st);
}

} // namespace ps2sim::gs

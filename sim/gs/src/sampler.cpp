// Sampling: texels of every storage mode as colours, wrap, nearest and bilinear filters,
// mipmap levels and their blend, the sprite sampler, and a pixel's texture and fog.
#include "texture.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <immintrin.h>

#include "choices.h"
#include "depth.h"
#include "fields.h"
#include "gs_state.h"
#include "simd.h"

namespace ps2sim::gs {
namespace {

// ---- Sampler ---------------------------------------------------------------------------

inline int wrap(int mode, int c, int size, int mn, int mx) {
    switch (mode) {
    case 0:
        return c & (size - 1);
    case 1:
        return c < 0 ? 0 : c >= size ? size - 1 : c;
    case 2:
        return std::min(std::max(c, mn), mx);
    default:
        return (c & mn) | mx;
    }
}

template <TexKind K> inline uint32_t fetch_at(const TexEnv &t, const uint32_t *mem, uint32_t a);

template <TexKind K>
inline uint32_t fetch(const TexEnv &t, const uint32_t *mem, const TexLevel &lv, int x, int y) {
    return fetch_at<K>(t, mem,
                       layout_address(*lv.l, lv.base, uint32_t(x) & 2047, uint32_t(y) & 2047));
}

// The texel at address a (in units of its layout) as RGBA.
template <TexKind K> inline uint32_t fetch_at(const TexEnv &t, const uint32_t *mem, uint32_t a) {
    if constexpr (K == TexKind::k32)
        return mem[a];
    else if constexpr (K == TexKind::k24)
        return expand24(t.ta0, t.aem, mem[a]);
    else if constexpr (K == TexKind::k16)
        return expand16(t.ta0, t.ta1, t.aem, read16(mem, a));
    else if constexpr (K == TexKind::kT8)
        return t.palette[(mem[a >> 2] >> (8 * (a & 3))) & 0xFF];
    else if constexpr (K == TexKind::kT4)
        return t.palette[(mem[a >> 3] >> (4 * (a & 7))) & 0xF];
    else if constexpr (K == TexKind::kT8H)
        return t.palette[mem[a] >> 24];
    else if constexpr (K == TexKind::kT4HL)
        return t.palette[(mem[a] >> 24) & 0xF];
    else
        return t.palette[mem[a] >> 28];
}

// a + (b - a) * w / 16 per channel, the shift flooring.
inline uint32_t lerp4(uint32_t a, uint32_t b, int w) {
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        const int ca = int((a >> k) & 0xFF), cb = int((b >> k) & 0xFF);
        out |= uint32_t(ca + (((cb - ca) * w) >> 4)) << k;
    }
    return out;
}

// One level, nearest or bilinear, for n pixels.
template <TexKind K, bool Linear>
void sample_run(const TexEnv &t, const uint32_t *mem, int n_level, const int32_t *u,
                const int32_t *v, int n, uint32_t *out) {
    const TexLevel &lv = t.lv[n_level];
    for (int i = 0; i < n; ++i) {
        int32_t u16 = u[i] >> n_level, v16 = v[i] >> n_level;
        if constexpr (!Linear) {
            out[i] = fetch<K>(t, mem, lv, wrap(t.wms, u16 >> 4, lv.w, lv.minu, lv.maxu),
                              wrap(t.wmt, v16 >> 4, lv.h, lv.minv, lv.maxv));
            // A run along a row of texels (sprites) repeats it: copy while u and v stay.
            while (i + 1 < n && u[i + 1] == u[i] && v[i + 1] == v[i])
                out[i + 1] = out[i], ++i;
        } else {
            u16 -= 8;
            v16 -= 8;
            const int x0 = u16 >> 4, y0 = v16 >> 4, fu = u16 & 15, fv = v16 & 15;
            const int xa = wrap(t.wms, x0, lv.w, lv.minu, lv.maxu);
            const int xb = wrap(t.wms, x0 + 1, lv.w, lv.minu, lv.maxu);
            const int ya = wrap(t.wmt, y0, lv.h, lv.minv, lv.maxv);
            const int yb = wrap(t.wmt, y0 + 1, lv.h, lv.minv, lv.maxv);
            const uint32_t top =
                lerp4(fetch<K>(t, mem, lv, xa, ya), fetch<K>(t, mem, lv, xb, ya), fu);
            const uint32_t bottom =
                lerp4(fetch<K>(t, mem, lv, xa, yb), fetch<K>(t, mem, lv, xb, yb), fu);
            out[i] = lerp4(top, bottom, fv);
        }
    }
}

using RunFn = void (*)(const TexEnv &, const uint32_t *, int, const int32_t *, const int32_t *, int,
                       uint32_t *);

// Wrap of eight coordinates at once: the repeat modes as (x & a) | b, the clamp modes as
// min(max(x, a), b), the same values the scalar wrap gives.
struct WrapVec {
    bool repeat;
    int a, b;
};
WrapVec wrap_vec(int mode, int size, int mn, int mx) {
    switch (mode) {
    case 0:
        return {true, size - 1, 0};
    case 1:
        return {false, 0, size - 1};
    case 2:
        return {false, mn, mx};
    default:
        return {true, mn, mx};
    }
}
GS_AVX2 inline __m256i wrap8(__m256i x, const WrapVec &w) {
    const __m256i a = _mm256_set1_epi32(w.a), b = _mm256_set1_epi32(w.b);
    return w.repeat ? _mm256_or_si256(_mm256_and_si256(x, a), b)
                    : _mm256_min_epi32(_mm256_max_epi32(x, a), b);
}

// Eight texels at layout addresses a (rows y, for the T8/T4 half swap): PSMCT32, or
// T8 and T4 through the CLUT.
template <TexKind K>
GS_AVX2 inline __m256i gather_texels(const TexEnv &t, const uint32_t *mem, __m256i a, __m256i y) {
    static_assert(K == TexKind::k32 || K == TexKind::kT8 || K == TexKind::kT4);
    const auto *words = reinterpret_cast<const int *>(mem);
    if constexpr (K == TexKind::k32) {
        return _mm256_i32gather_epi32(words, a, 4);
    } else {
        // Address units: bytes (T8), four of a word, or nibbles (T4), eight of a word.
        constexpr int kUnitBits = K == TexKind::kT8 ? 2 : 3;
        const __m256i swap =
            _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(y, 1), _mm256_srli_epi32(y, 2)),
                             _mm256_set1_epi32(1));
        a = _mm256_xor_si256(a, _mm256_slli_epi32(swap, 3 + kUnitBits));
        const __m256i w = _mm256_i32gather_epi32(words, _mm256_srli_epi32(a, kUnitBits), 4);
        const __m256i sh = _mm256_slli_epi32(
            _mm256_and_si256(a, _mm256_set1_epi32((1 << kUnitBits) - 1)), 5 - kUnitBits);
        const __m256i idx = _mm256_and_si256(_mm256_srlv_epi32(w, sh),
                                             _mm256_set1_epi32(K == TexKind::kT8 ? 255 : 15));
        return _mm256_i32gather_epi32(reinterpret_cast<const int *>(t.palette), idx, 4);
    }
}

template <TexKind K>
GS_AVX2 inline __m256i tap(const TexEnv &t, const uint32_t *mem, __m256i row, __m256i col,
                           __m256i y, __m256i mask) {
    return gather_texels<K>(t, mem, _mm256_and_si256(_mm256_add_epi32(row, col), mask), y);
}

// lerp4 on eight texels: channels in 16-bit lanes, the weight in both halves of a lane.
GS_AVX2 inline __m256i lerp8(__m256i a, __m256i b, __m256i w) {
    const __m256i lo = _mm256_set1_epi32(0x00FF00FF);
    const __m256i w2 = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
    const __m256i arb = _mm256_and_si256(a, lo), brb = _mm256_and_si256(b, lo);
    const __m256i aga = _mm256_and_si256(_mm256_srli_epi32(a, 8), lo);
    const __m256i bga = _mm256_and_si256(_mm256_srli_epi32(b, 8), lo);
    const __m256i rb = _mm256_add_epi16(
        arb, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(brb, arb), w2), 4));
    const __m256i ga = _mm256_add_epi16(
        aga, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bga, aga), w2), 4));
    return _mm256_or_si256(_mm256_and_si256(rb, lo),
                           _mm256_slli_epi32(_mm256_and_si256(ga, lo), 8));
}

// Bilinear blend of eight pixels' taps as lerp4 gives it: a + (b - a) w / 16 floored is
// (a (16 - w) + b w) >> 4, which unsigned-by-signed byte products summed in pairs give
// for every channel at once. The weights of each pixel sit beside its channels' pairs.
struct Weights8 {
    __m256i lo, hi; // pixels 0, 1 | 4, 5 and 2, 3 | 6, 7, (16 - w, w) for each channel
};
GS_AVX2 inline Weights8 weights8(__m256i w) {
    __m256i p =
        _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(16), w), _mm256_slli_epi32(w, 8));
    p = _mm256_or_si256(p, _mm256_slli_epi32(p, 16));
    return {_mm256_unpacklo_epi32(p, p), _mm256_unpackhi_epi32(p, p)};
}
GS_AVX2 inline __m256i bilerp8(__m256i ta, __m256i tb, __m256i ba, __m256i bb, const Weights8 &wu,
                               const Weights8 &wv) {
    const __m256i top_lo =
        _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(ta, tb), wu.lo), 4);
    const __m256i top_hi =
        _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(ta, tb), wu.hi), 4);
    const __m256i bot_lo =
        _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(ba, bb), wu.lo), 4);
    const __m256i bot_hi =
        _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(ba, bb), wu.hi), 4);
    const __m256i lo = _mm256_srli_epi16(
        _mm256_maddubs_epi16(_mm256_or_si256(top_lo, _mm256_slli_epi16(bot_lo, 8)), wv.lo), 4);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_maddubs_epi16(_mm256_or_si256(top_hi, _mm256_slli_epi16(bot_hi, 8)), wv.hi), 4);
    return _mm256_packus_epi16(lo, hi);
}

// PSMCT32 address parts from the bits of x and y, the values of the layout tables: a few
// shifts cost less than a gather from the tables.
template <int Mask, int Shift> GS_AVX2 inline __m256i bits_to(__m256i v) {
    return _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(Mask)), Shift);
}
GS_AVX2 inline __m256i ct32_col(__m256i x) {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(bits_to<1, 0>(x), bits_to<6, 1>(x)),
                        _mm256_or_si256(bits_to<8, 3>(x), bits_to<16, 4>(x))),
        _mm256_or_si256(bits_to<32, 5>(x), _mm256_slli_epi32(_mm256_srli_epi32(x, 6), 11)));
}
GS_AVX2 inline __m256i ct32_row(__m256i y, __m256i page_row) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(bits_to<1, 1>(y), bits_to<6, 3>(y)),
                                           _mm256_or_si256(bits_to<8, 4>(y), bits_to<16, 5>(y))),
                           _mm256_mullo_epi32(_mm256_srli_epi32(y, 5), page_row));
}
// Row and column address parts of a level: computed for PSMCT32, else from its tables.
struct AddrParts {
    bool ct32;
    const int *row, *col;
    __m256i page_row;
    GS_AVX2 __m256i r(__m256i y) const {
        return ct32 ? ct32_row(y, page_row) : _mm256_i32gather_epi32(row, y, 4);
    }
    GS_AVX2 __m256i c(__m256i x) const {
        return ct32 ? ct32_col(x) : _mm256_i32gather_epi32(col, x, 4);
    }
};
GS_AVX2 inline AddrParts addr_parts(const Layout &l) {
    return {l.psm == kPsmCT32, reinterpret_cast<const int *>(l.row),
            reinterpret_cast<const int *>(l.col), _mm256_set1_epi32(int(2048 * l.bw))};
}

// The last pixels of a run, fewer than eight, as one vector: the coordinates padded with
// the last pixel's.
template <RunFn Run8>
void padded_tail(const TexEnv &t, const uint32_t *mem, int lvl, const int32_t *u, const int32_t *v,
                 int n, uint32_t *out) {
    int32_t pu[8], pv[8];
    uint32_t po[8];
    for (int k = 0; k < 8; ++k)
        pu[k] = u[std::min(k, n - 1)], pv[k] = v[std::min(k, n - 1)];
    Run8(t, mem, lvl, pu, pv, 8, po);
    std::copy(po, po + n, out);
}

// Texels x..x+7 (x a multiple of 8) of one row of a 32-bit layout, in order: the 64-byte
// line of their block holds them for rows 2k and 2k + 1, row 2k at words
// {0, 1, 4, 5, 8, 9, 12, 13} and row 2k + 1 two words on.
GS_AVX2 inline __m256i line_row(const uint32_t *line, bool odd) {
    const auto *w = reinterpret_cast<const __m256i *>(line);
    const __m256i a = _mm256_load_si256(w), b = _mm256_load_si256(w + 1);
    const __m256i pairs = odd ? _mm256_unpackhi_epi64(a, b) : _mm256_unpacklo_epi64(a, b);
    return _mm256_permute4x64_epi64(pairs, 0xD8);
}
// Lane k: texel i[k] (0..15) of lo (0..7) and hi (8..15).
GS_AVX2 inline __m256i pick16(__m256i lo, __m256i hi, __m256i i) {
    const __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, i));
    const __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, i));
    return _mm256_castps_si256(
        _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(i, 28))));
}
// The eight lanes' minimum (maximum).
GS_AVX2 inline int hmin8(__m256i v) {
    v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_cvtsi256_si32(_mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1)));
}
GS_AVX2 inline int hmax8(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_cvtsi256_si32(_mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1)));
}

// Texels x..x+7 (x a multiple of 8, below 2041) of texel row y as RGBA, in order: r is
// the row's address part (base + row[y]). The 32-bit, 8- and 4-bit layouts read the
// row from one line of its block (indices then through the CLUT); the 16-bit ones fetch a
// texel at a time.
template <TexKind K>
GS_AVX2 inline __m256i row8(const TexEnv &t, const uint32_t *mem, const Layout &l, uint32_t r,
                            uint32_t y, int x) {
    const auto *palette = reinterpret_cast<const int *>(t.palette);
    if constexpr (K == TexKind::k32 || K == TexKind::kT8H || K == TexKind::kT4HL ||
                  K == TexKind::kT4HH) {
        const __m256i w = line_row(mem + ((r + l.col[x]) & l.mask & ~15u), y & 1);
        if constexpr (K == TexKind::k32) return w;
        const __m256i idx = K == TexKind::kT8H ? _mm256_srli_epi32(w, 24)
                            : K == TexKind::kT4HH
                                ? _mm256_srli_epi32(w, 28)
                                : _mm256_and_si256(_mm256_srli_epi32(w, 24), _mm256_set1_epi32(15));
        return _mm256_i32gather_epi32(palette, idx, 4);
    } else if constexpr (K == TexKind::kT8 || K == TexKind::kT4) {
        // The eight indices sit in the words of one 64-byte line where a 32-bit row's
        // texels would, at the same place in each word; the half swap of alternate row
        // pairs moves them to the other half of the line.
        constexpr int kUnitBits = K == TexKind::kT8 ? 2 : 3; // bytes or nibbles a word
        const uint32_t a = (r + l.col[x]) & l.mask;
        __m256i w = line_row(mem + ((a >> kUnitBits) & ~15u), y & 1);
        if (small_swap(y)) w = _mm256_permute4x64_epi64(w, 0x4E);
        const __m256i idx =
            _mm256_and_si256(_mm256_srl_epi32(w, _mm_cvtsi32_si128(int(a & ((1u << kUnitBits) - 1))
                                                                   << (5 - kUnitBits))),
                             _mm256_set1_epi32(K == TexKind::kT8 ? 255 : 15));
        return _mm256_i32gather_epi32(palette, idx, 4);
    } else {
        alignas(32) uint32_t px[8];
        for (int k = 0; k < 8; ++k)
            px[k] = fetch_at<K>(t, mem,
                                ((r + l.col[x + k]) & l.mask) ^
                                    (l.flip_shift ? small_swap(y) << l.flip_shift : 0));
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(px));
    }
}

// Bilinear texels of a row of n pixels whose pixels all read texel rows ty
// and by (v the same throughout: floors, sprites drawn as triangles). The columns they
// reach are copied once from the two rows into texel order as RGBA (through the CLUT
// for the indexed modes); each group of eight then picks its taps from the 8 or 16
// texels from its leftmost, or gathers them there where they spread wider. false: the
// wrap is not monotonic (region repeat), or the columns spread too wide for the copy to
// pay; nothing is done.
template <TexKind K>
GS_AVX2 bool bilinear_row_avx2(const TexEnv &t, const uint32_t *mem, int lvl, const int32_t *u,
                               int32_t v16, int n, uint32_t *out) {
    const TexLevel &lv = t.lv[lvl];
    const Layout &l = *lv.l;
    // REPEAT over a width of whole lines: columns counted as they come, wrapped when
    // copied, so that a row across the texture's edge copies one run of them. The clamps
    // keep the order of the columns.
    const bool unwrapped = t.wms == 0 && lv.w >= 8;
    if (!unwrapped && t.wms != 1 && t.wms != 2) return false;
    const WrapVec wu = wrap_vec(t.wms, lv.w, lv.minu, lv.maxu);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i half = _mm256_set1_epi32(8), m15 = _mm256_set1_epi32(15);
    const __m128i shift = _mm_cvtsi32_si128(lvl);
    // The last group padded with the last pixel's u, as padded_tail does.
    const int groups = (n + 7) / 8;
    alignas(32) int32_t last_u[8];
    for (int k = 0; k < 8; ++k)
        last_u[k] = u[std::min(8 * (groups - 1) + k, n - 1)];
    auto u8 = [&](int k) GS_AVX2 {
        return _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(k + 1 < groups ? u + 8 * k : last_u));
    };
    __m256i lo = _mm256_set1_epi32(INT32_MAX), hi = _mm256_set1_epi32(INT32_MIN);
    for (int k = 0; k < groups; ++k)
        lo = _mm256_min_epi32(lo, u8(k)), hi = _mm256_max_epi32(hi, u8(k));
    const auto column = [&](int32_t u16) {
        const int x = (((u16 >> lvl) - 8) >> 4);
        return unwrapped ? x : wrap(t.wms, x, lv.w, lv.minu, lv.maxu);
    };
    const int x_lo = column(hmin8(lo)) & ~7;
    const int x_hi =
        unwrapped ? column(hmax8(hi)) + 1
                  : wrap(t.wms, ((((hmax8(hi) >> lvl) - 8) >> 4) + 1), lv.w, lv.minu, lv.maxu);
    if (int64_t(x_hi) - x_lo > std::min<int64_t>(8 * int64_t(n) + 64, 2048)) return false;

    // The two texel rows' columns x_lo .. x_hi in order.
    v16 = (v16 >> lvl) - 8;
    const int y0 = v16 >> 4;
    const uint32_t ty = uint32_t(wrap(t.wmt, y0, lv.h, lv.minv, lv.maxv)) & 2047;
    const uint32_t by = uint32_t(wrap(t.wmt, y0 + 1, lv.h, lv.minv, lv.maxv)) & 2047;
    alignas(32) uint32_t rows[2][2048 + 32];
    const uint32_t rt = lv.base + l.row[ty], rb = lv.base + l.row[by];
    for (int x = x_lo; x <= x_hi; x += 8) {
        const int c = unwrapped ? x & (lv.w - 1) : x;
        _mm256_store_si256(reinterpret_cast<__m256i *>(rows[0] + (x - x_lo)),
                           row8<K>(t, mem, l, rt, ty, c));
        _mm256_store_si256(reinterpret_cast<__m256i *>(rows[1] + (x - x_lo)),
                           row8<K>(t, mem, l, rb, by, c));
    }

    const Weights8 wv = weights8(_mm256_set1_epi32(v16 & 15));
    const __m256i beyond = _mm256_set1_epi32(~15), beyond8 = _mm256_set1_epi32(~7);
    const __m256i base = _mm256_set1_epi32(x_lo);
    const auto *top = reinterpret_cast<const int *>(rows[0]);
    const auto *bottom = reinterpret_cast<const int *>(rows[1]);
    for (int k = 0; k < groups; ++k) {
        const __m256i uu = _mm256_sub_epi32(_mm256_sra_epi32(u8(k), shift), half);
        const __m256i x0 = _mm256_srai_epi32(uu, 4);
        __m256i xa = x0, xb = _mm256_add_epi32(x0, one);
        if (!unwrapped) xa = wrap8(xa, wu), xb = wrap8(xb, wu);
        const __m256i ia = _mm256_sub_epi32(xa, base), ib = _mm256_sub_epi32(xb, base);
        const __m256i fu = _mm256_and_si256(uu, m15);
        const int g = std::min(_mm256_cvtsi256_si32(ia), _mm256_extract_epi32(ia, 7));
        const __m256i gv = _mm256_set1_epi32(g);
        const __m256i ja = _mm256_sub_epi32(ia, gv), jb = _mm256_sub_epi32(ib, gv);
        __m256i ta, tb, ba, bb;
        const __m256i j = _mm256_or_si256(ja, jb);
        if (_mm256_testz_si256(j, beyond8)) {
            const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(top + g));
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bottom + g));
            ta = _mm256_permutevar8x32_epi32(t0, ja), tb = _mm256_permutevar8x32_epi32(t0, jb);
            ba = _mm256_permutevar8x32_epi32(b0, ja), bb = _mm256_permutevar8x32_epi32(b0, jb);
        } else if (_mm256_testz_si256(j, beyond)) {
            const auto *tw = reinterpret_cast<const __m256i *>(top + g);
            const auto *bw = reinterpret_cast<const __m256i *>(bottom + g);
            const __m256i t0 = _mm256_loadu_si256(tw), t1 = _mm256_loadu_si256(tw + 1);
            const __m256i b0 = _mm256_loadu_si256(bw), b1 = _mm256_loadu_si256(bw + 1);
            ta = pick16(t0, t1, ja), tb = pick16(t0, t1, jb);
            ba = pick16(b0, b1, ja), bb = pick16(b0, b1, jb);
        } else {
            ta = _mm256_i32gather_epi32(top, ia, 4), tb = _mm256_i32gather_epi32(top, ib, 4);
            ba = _mm256_i32gather_epi32(bottom, ia, 4), bb = _mm256_i32gather_epi32(bottom, ib, 4);
        }
        const __m256i px = bilerp8(ta, tb, ba, bb, weights8(fu), wv);
        if (8 * k + 8 <= n) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * k), px);
        } else {
            alignas(32) uint32_t part[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(part), px);
            std::copy(part, part + (n - 8 * k), out + 8 * k);
        }
    }
    return true;
}

// Whether v[0..n) all equal v[0].
GS_AVX2 inline bool same_v(const int32_t *v, int n) {
    const __m256i v0 = _mm256_set1_epi32(v[0]);
    __m256i d = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        d = _mm256_or_si256(
            d, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + i)), v0));
    for (; i < n; ++i)
        if (v[i] != v[0]) return false;
    return _mm256_testz_si256(d, d);
}

// Bilinear texels eight at a time: the four taps wrapped one by one, as the scalar way.
// Where the eight pixels read the same two texel rows within 16 columns from a multiple
// of 8 (a magnified or slightly minified row), a 32-bit layout's taps come from those
// rows' block lines, read whole and picked per lane; other pixels gather each tap.
template <TexKind K>
GS_AVX2 void sample_bilinear_avx2(const TexEnv &t, const uint32_t *mem, int lvl, const int32_t *u,
                                  const int32_t *v, int n, uint32_t *out) {
    if (n > 0 && same_v(v, n) && bilinear_row_avx2<K>(t, mem, lvl, u, v[0], n, out)) return;
    const TexLevel &lv = t.lv[lvl];
    const WrapVec wu = wrap_vec(t.wms, lv.w, lv.minu, lv.maxu);
    const WrapVec wv = wrap_vec(t.wmt, lv.h, lv.minv, lv.maxv);
    const __m256i m2047 = _mm256_set1_epi32(2047), base = _mm256_set1_epi32(int(lv.base));
    const __m256i mask = _mm256_set1_epi32(int(lv.l->mask)), one = _mm256_set1_epi32(1);
    const __m256i half = _mm256_set1_epi32(8), m15 = _mm256_set1_epi32(15);
    const AddrParts parts = addr_parts(*lv.l);
    const __m128i shift = _mm_cvtsi32_si128(lvl);
    const Layout &l = *lv.l;
    // The 32-bit modes share the arrangement of a block's lines.
    const bool lines = K == TexKind::k32 && l.unit == 0;
    const __m256i beyond = _mm256_set1_epi32(~15);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i uu = _mm256_sub_epi32(
            _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(u + i)), shift),
            half);
        const __m256i vv = _mm256_sub_epi32(
            _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + i)), shift),
            half);
        const __m256i x0 = _mm256_srai_epi32(uu, 4), y0 = _mm256_srai_epi32(vv, 4);
        const __m256i xa = _mm256_and_si256(wrap8(x0, wu), m2047);
        const __m256i xb = _mm256_and_si256(wrap8(_mm256_add_epi32(x0, one), wu), m2047);
        const __m256i ya = _mm256_and_si256(wrap8(y0, wv), m2047);
        const __m256i yb = _mm256_and_si256(wrap8(_mm256_add_epi32(y0, one), wv), m2047);
        const __m256i fu = _mm256_and_si256(uu, m15), fv = _mm256_and_si256(vv, m15);
        if (lines) {
            const int ty = _mm256_cvtsi256_si32(ya), by = _mm256_cvtsi256_si32(yb);
            const int g = std::min(_mm256_cvtsi256_si32(xa), _mm256_extract_epi32(xa, 7)) & ~7;
            const __m256i gv = _mm256_set1_epi32(g);
            const __m256i ia = _mm256_sub_epi32(xa, gv), ib = _mm256_sub_epi32(xb, gv);
            const __m256i off =
                _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(ya, _mm256_set1_epi32(ty)),
                                                _mm256_xor_si256(yb, _mm256_set1_epi32(by))),
                                _mm256_and_si256(_mm256_or_si256(ia, ib), beyond));
            if (_mm256_testz_si256(off, off)) {
                const uint32_t c0 = l.col[g], c1 = l.col[(g + 8) & 2047];
                const uint32_t rt = lv.base + l.row[ty], rb = lv.base + l.row[by];
                auto line = [&](uint32_t r, uint32_t c) { return mem + ((r + c) & l.mask & ~15u); };
                const __m256i t0 = line_row(line(rt, c0), ty & 1);
                const __m256i t1 = line_row(line(rt, c1), ty & 1);
                const __m256i b0 = line_row(line(rb, c0), by & 1);
                const __m256i b1 = line_row(line(rb, c1), by & 1);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                    bilerp8(pick16(t0, t1, ia), pick16(t0, t1, ib),
                                            pick16(b0, b1, ia), pick16(b0, b1, ib), weights8(fu),
                                            weights8(fv)));
                continue;
            }
        }
        const __m256i ra = _mm256_add_epi32(base, parts.r(ya));
        const __m256i rb = _mm256_add_epi32(base, parts.r(yb));
        const __m256i ca = parts.c(xa), cb = parts.c(xb);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            bilerp8(tap<K>(t, mem, ra, ca, ya, mask),
                                    tap<K>(t, mem, ra, cb, ya, mask),
                                    tap<K>(t, mem, rb, ca, yb, mask),
                                    tap<K>(t, mem, rb, cb, yb, mask), weights8(fu), weights8(fv)));
    }
    if (i < n) padded_tail<sample_bilinear_avx2<K>>(t, mem, lvl, u + i, v + i, n - i, out + i);
}

// The formats without an eight-wide gather: rows of one texel row by the copy of their
// columns, other pixels one at a time.
template <TexKind K>
GS_AVX2 void bilinear_rows_first(const TexEnv &t, const uint32_t *mem, int lvl, const int32_t *u,
                                 const int32_t *v, int n, uint32_t *out) {
    if (n > 0 && same_v(v, n) && bilinear_row_avx2<K>(t, mem, lvl, u, v[0], n, out)) return;
    sample_run<K, true>(t, mem, lvl, u, v, n, out);
}

// Nearest texels eight at a time with gathers: the layout tables, then memory (and the
// palette for T8 and T4).
template <TexKind K>
GS_AVX2 void sample_nearest_avx2(const TexEnv &t, const uint32_t *mem, int lvl, const int32_t *u,
                                 const int32_t *v, int n, uint32_t *out) {
    const TexLevel &lv = t.lv[lvl];
    const WrapVec wu = wrap_vec(t.wms, lv.w, lv.minu, lv.maxu);
    const WrapVec wv = wrap_vec(t.wmt, lv.h, lv.minv, lv.maxv);
    const __m256i m2047 = _mm256_set1_epi32(2047), base = _mm256_set1_epi32(int(lv.base));
    const __m256i mask = _mm256_set1_epi32(int(lv.l->mask));
    const AddrParts parts = addr_parts(*lv.l);
    const __m128i shift = _mm_cvtsi32_si128(lvl + 4);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i x =
            _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(u + i)), shift);
        __m256i y =
            _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + i)), shift);
        x = _mm256_and_si256(wrap8(x, wu), m2047);
        y = _mm256_and_si256(wrap8(y, wv), m2047);
        __m256i a = _mm256_add_epi32(base, _mm256_add_epi32(parts.r(y), parts.c(x)));
        a = _mm256_and_si256(a, mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), gather_texels<K>(t, mem, a, y));
    }
    if (i < n) padded_tail<sample_nearest_avx2<K>>(t, mem, lvl, u + i, v + i, n - i, out + i);
}

RunFn pick_run(TexKind k, bool linear, bool wide = true) {
    static constexpr RunFn kRuns[8][2] = {
        {sample_run<TexKind::k32, false>, sample_run<TexKind::k32, true>},
        {sample_run<TexKind::k24, false>, sample_run<TexKind::k24, true>},
        {sample_run<TexKind::k16, false>, sample_run<TexKind::k16, true>},
        {sample_run<TexKind::kT8, false>, sample_run<TexKind::kT8, true>},
        {sample_run<TexKind::kT4, false>, sample_run<TexKind::kT4, true>},
        {sample_run<TexKind::kT8H, false>, sample_run<TexKind::kT8H, true>},
        {sample_run<TexKind::kT4HL, false>, sample_run<TexKind::kT4HL, true>},
        {sample_run<TexKind::kT4HH, false>, sample_run<TexKind::kT4HH, true>},
    };
    // The wide paths: every format's bilinear rows of one texel row, the other pixels
    // eight at a time for PSMCT32, T8 and T4.
    static constexpr RunFn kWide[8][2] = {
        {sample_nearest_avx2<TexKind::k32>, sample_bilinear_avx2<TexKind::k32>},
        {sample_run<TexKind::k24, false>, bilinear_rows_first<TexKind::k24>},
        {sample_run<TexKind::k16, false>, bilinear_rows_first<TexKind::k16>},
        {sample_nearest_avx2<TexKind::kT8>, sample_bilinear_avx2<TexKind::kT8>},
        {sample_nearest_avx2<TexKind::kT4>, sample_bilinear_avx2<TexKind::kT4>},
        {sample_run<TexKind::kT8H, false>, bilinear_rows_first<TexKind::kT8H>},
        {sample_run<TexKind::kT4HL, false>, bilinear_rows_first<TexKind::kT4HL>},
        {sample_run<TexKind::kT4HH, false>, bilinear_rows_first<TexKind::kT4HH>},
    };
    return (wide && kHaveAvx2 ? kWide : kRuns)[int(k)][linear ? 1 : 0];
}

// n pixels with one filter: a level, or two levels blended.
void sample_filtered(const TexEnv &t, const uint32_t *mem, const Filter &f, const int32_t *u,
                     const int32_t *v, int n, uint32_t *out, bool wide = true) {
    // Only the levels resolve_texture built can be reached.
    assert(f.level >= 0 && f.level + (f.between ? 1 : 0) <= t.mxl &&
           t.lv[f.level + (f.between ? 1 : 0)].l);
    const RunFn run = pick_run(t.kind, f.linear, wide);
    run(t, mem, f.level, u, v, n, out);
    if (f.between == 0) return;
    uint32_t next[kMaxRun];
    run(t, mem, f.level + 1, u, v, n, next);
    for (int i = 0; i < n; ++i)
        out[i] = lerp4(out[i], next[i], f.between);
}

// T8 and T4 texels eight at a time: the words, then the CLUT. Returns how many it took.
template <TexKind K>
GS_AVX2 int row_texels_avx2(const TexEnv &t, const uint32_t *mem, const Layout &l, uint32_t row,
                            uint32_t flip, const uint32_t *cols, int n, uint32_t *out) {
    constexpr int kUnitBits = K == TexKind::kT8 ? 2 : 3; // bytes or nibbles a word
    const __m256i r = _mm256_set1_epi32(int(row)), mask = _mm256_set1_epi32(int(l.mask));
    const __m256i f = _mm256_set1_epi32(int(flip));
    const __m256i low = _mm256_set1_epi32((1 << kUnitBits) - 1);
    const __m256i bits = _mm256_set1_epi32(K == TexKind::kT8 ? 255 : 15);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cols + i));
        const __m256i a = _mm256_xor_si256(_mm256_and_si256(_mm256_add_epi32(r, c), mask), f);
        const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int *>(mem),
                                                 _mm256_srli_epi32(a, kUnitBits), 4);
        const __m256i sh = _mm256_slli_epi32(_mm256_and_si256(a, low), 5 - kUnitBits);
        const __m256i idx = _mm256_and_si256(_mm256_srlv_epi32(w, sh), bits);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out + i),
            _mm256_i32gather_epi32(reinterpret_cast<const int *>(t.palette), idx, 4));
    }
    return i;
}

// Texels of row y at the columns whose address parts are cols.
template <TexKind K>
void row_texels(const TexEnv &t, const uint32_t *mem, const TexLevel &lv, uint32_t y,
                const uint32_t *cols, int n, uint32_t *out) {
    const Layout &l = *lv.l;
    const uint32_t row = lv.base + l.row[y];
    const uint32_t flip = l.flip_shift ? small_swap(y) << l.flip_shift : 0;
    int i = 0;
    if constexpr (K == TexKind::kT8 || K == TexKind::kT4)
        if (kHaveAvx2) i = row_texels_avx2<K>(t, mem, l, row, flip, cols, n, out);
    for (; i < n; ++i)
        out[i] = fetch_at<K>(t, mem, ((row + cols[i]) & l.mask) ^ flip);
}

// Nearest texels of a sprite row from its columns.
template <TexKind K>
void columns_run(const TexEnv &t, const uint32_t *mem, const TexLevel &lv, const SpriteSampler &s,
                 uint32_t y, uint32_t *out) {
    row_texels<K>(t, mem, lv, y, s.ca, s.n, out);
}

// PSMCT32: the 16 words of a block column hold texels 0-1 of its first row, 0-1 of the
// second, then 2-3 of each, and so on; eight columns that read one row of it take every
// other pair of words, two loads instead of eight.
GS_AVX2 void columns_ct32_avx2(const uint32_t *mem, const TexLevel &lv, const SpriteSampler &s,
                               uint32_t y, uint32_t *out) {
    const Layout &l = *lv.l;
    const uint32_t row = lv.base + l.row[y];
    for (int i = 0; i < s.n;) {
        const uint32_t a = (row + s.ca[i]) & l.mask;
        if (!s.run8[i] || (a & 13) != 0) { // the row starts at word 0 or 2 of the column
            out[i++] = mem[a];
            continue;
        }
        const auto *w = reinterpret_cast<const __m256i *>(mem + (a & ~15u));
        const __m256i lo = _mm256_load_si256(w), hi = _mm256_load_si256(w + 1);
        const __m256i pairs = a & 2 ? _mm256_unpackhi_epi64(lo, hi) : _mm256_unpacklo_epi64(lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute4x64_epi64(pairs, 0xD8));
        i += 8;
    }
}

// Texel row y of a bilinear sprite filtered horizontally: the texels of its columns
// read once, then blended pixel column by pixel column.
GS_AVX2 int blend_columns_avx2(const SpriteSampler &s, const uint32_t *texels, uint32_t *out) {
    const auto *tx = reinterpret_cast<const int *>(texels);
    int i = 0;
    for (; i + 8 <= s.n; i += 8) {
        const __m256i a = _mm256_i32gather_epi32(
            tx, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.ia + i)), 4);
        const __m256i b = _mm256_i32gather_epi32(
            tx, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.ib + i)), 4);
        const __m256i w =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s.fu + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), lerp8(a, b, w));
    }
    return i;
}
template <TexKind K>
void blend_run(const TexEnv &t, const uint32_t *mem, const TexLevel &lv, const SpriteSampler &s,
               uint32_t y, uint32_t *out) {
    uint32_t texels[2048];
    row_texels<K>(t, mem, lv, y, s.cols, s.ncols, texels);
    for (int i = kHaveAvx2 ? blend_columns_avx2(s, texels, out) : 0; i < s.n; ++i)
        out[i] = lerp4(texels[s.ia[i]], texels[s.ib[i]], s.fu[i]);
}

using ColumnsFn = void (*)(const TexEnv &, const uint32_t *, const TexLevel &,
                           const SpriteSampler &, uint32_t, uint32_t *);
// Texels of a sprite row (nearest) or a texel row filtered horizontally (bilinear).
ColumnsFn pick_columns(TexKind k, bool linear) {
    static constexpr ColumnsFn kFns[8][2] = {
        {columns_run<TexKind::k32>, blend_run<TexKind::k32>},
        {columns_run<TexKind::k24>, blend_run<TexKind::k24>},
        {columns_run<TexKind::k16>, blend_run<TexKind::k16>},
        {columns_run<TexKind::kT8>, blend_run<TexKind::kT8>},
        {columns_run<TexKind::kT4>, blend_run<TexKind::kT4>},
        {columns_run<TexKind::kT8H>, blend_run<TexKind::kT8H>},
        {columns_run<TexKind::kT4HL>, blend_run<TexKind::kT4HL>},
        {columns_run<TexKind::kT4HH>, blend_run<TexKind::kT4HH>},
    };
    return kFns[int(k)][linear ? 1 : 0];
}

// out = a + (b - a) w / 16 per channel, as lerp4.
GS_AVX2 int lerp_rows_avx2(const uint32_t *a, const uint32_t *b, int w, int n, uint32_t *out) {
    const __m256i wv = _mm256_set1_epi32(w);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            lerp8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i)),
                                  wv));
    return i;
}
void lerp_rows(const uint32_t *a, const uint32_t *b, int w, int n, uint32_t *out) {
    for (int i = kHaveAvx2 ? lerp_rows_avx2(a, b, w, n, out) : 0; i < n; ++i)
        out[i] = lerp4(a[i], b[i], w);
}

// LOD in sixteenths for a pixel.
int lod16(const TexEnv &t, float q) {
    if (t.lcm || t.fst) return t.k16;
    const double lod = -std::log2(std::fabs(double(q))) * double(1 << t.lshift) + t.k16 / 16.0;
    if (!std::isfinite(lod)) return 0;
    return int(std::clamp(std::floor(lod * 16), -1048576.0, 1048576.0));
}

uint32_t sample(const TexEnv &t, const uint32_t *mem, const TexCoord &c) {
    Filter f;
    if (!fixed_filter(t, f)) f = pick_filter(t, lod16(t, c.q));
    uint32_t out;
    sample_filtered(t, mem, f, &c.u16, &c.v16, 1, &out);
    return out;
}

} // namespace

// ---- Pixels --------------------------------------------------------------------------------

Filter pick_filter(const TexEnv &t, int lod) {
    Filter f;
    if (t.mxl == 0 || lod <= 0) {
        f.linear = t.mmag;
        return f;
    }
    if (t.mmin < 2 || t.mmin > 5) {
        f.linear = t.mmin == 1;
        return f;
    }
    f.linear = t.mmin >= 4;
    lod = std::min(lod, 16 * t.mxl);
    if (!(t.mmin & 1)) {
        f.level = std::min((lod + 8) >> 4, t.mxl);
        return f;
    }
    f.level = lod >> 4;
    if (f.level < t.mxl) f.between = lod & 15;
    return f;
}

bool fixed_filter(const TexEnv &t, Filter &f) {
    if (t.mxl == 0) {
        f = Filter{0, t.mmag, 0};
        return true;
    }
    if (!t.lcm && !t.fst) return false;
    f = pick_filter(t, t.k16);
    return true;
}

void sample_span(const TexEnv &t, const uint32_t *mem, const int32_t *u, const int32_t *v,
                 const float *q, int n, uint32_t *out) {
    Filter f;
    if (fixed_filter(t, f)) {
        sample_filtered(t, mem, f, u, v, n, out);
        return;
    }
    for (int i = 0; i < n; ++i)
        sample_filtered(t, mem, pick_filter(t, lod16(t, q[i])), u + i, v + i, 1, out + i);
}

void sample_span_reference(const TexEnv &t, const uint32_t *mem, const int32_t *u, const int32_t *v,
                           const float *q, int n, uint32_t *out) {
    for (int i = 0; i < n; ++i) {
        Filter f;
        if (!fixed_filter(t, f)) f = pick_filter(t, lod16(t, q[i]));
        sample_filtered(t, mem, f, u + i, v + i, 1, out + i, false);
    }
}

bool SpriteSampler::init(const TexEnv &t, const int32_t *u, int count, float q) {
    n = count;
    if (!fixed_filter(t, f)) f = pick_filter(t, lod16(t, q));
    if (f.between != 0) return false;
    h[0].y = h[1].y = -1;
    const TexLevel &lv = t.lv[f.level];
    auto wrap_x = [&](int x) { return uint32_t(wrap(t.wms, x, lv.w, lv.minu, lv.maxu)) & 2047; };
    if (f.linear) {
        int16_t slot[2048];
        std::fill(slot, slot + 2048, int16_t(-1));
        ncols = 0;
        auto index = [&](uint32_t x) {
            if (slot[x] < 0) slot[x] = int16_t(ncols), cols[ncols++] = lv.l->col[x];
            return slot[x];
        };
        for (int i = 0; i < n; ++i) {
            const int32_t u16 = (u[i] >> f.level) - 8;
            ia[i] = index(wrap_x(u16 >> 4));
            ib[i] = index(wrap_x((u16 >> 4) + 1));
            fu[i] = uint8_t(u16 & 15);
        }
        cmin = *std::min_element(cols, cols + ncols);
        cmax = *std::max_element(cols, cols + ncols);
        return true;
    }
    for (int i = 0; i < n; ++i)
        ca[i] = lv.l->col[wrap_x((u[i] >> f.level) >> 4)];
    if (t.kind != TexKind::k32) return true;
    static constexpr uint32_t kRowOfColumn[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    for (int i = 0; i < n; ++i) {
        bool run = i + 8 <= n;
        for (int k = 1; run && k < 8; ++k)
            run = ca[i + k] == ca[i] + kRowOfColumn[k];
        run8[i] = run;
    }
    return true;
}

bool SpriteSampler::clear_of(const TexEnv &t, uint64_t lo, uint64_t hi) const {
    const TexLevel &lv = t.lv[f.level];
    const Layout &l = *lv.l;
    // The rows the wrap mode can reach, the columns the sprite reads; the T8/T4 half swap
    // moves an address by up to one flip either way.
    const int ymax = t.wmt <= 1   ? lv.h - 1
                     : t.wmt == 2 ? std::max(lv.minv, lv.maxv)
                                  : lv.minv | lv.maxv;
    const uint64_t flip = l.flip_shift ? 1u << l.flip_shift : 0;
    const uint64_t first = lv.base + uint64_t(cmin);
    const uint64_t last =
        lv.base + uint64_t(*std::max_element(l.row, l.row + std::clamp(ymax, 0, 2047) + 1)) + cmax +
        flip;
    if (last > l.mask) return false; // wraps around memory
    const uint64_t tlo = (first - std::min(first, flip)) >> l.unit, thi = last >> l.unit;
    return thi < lo || tlo > hi;
}

void SpriteSampler::row(const TexEnv &t, const uint32_t *mem, int32_t v16, uint32_t *out) {
    const TexLevel &lv = t.lv[f.level];
    auto wrap_y = [&](int y) { return uint32_t(wrap(t.wmt, y, lv.h, lv.minv, lv.maxv)) & 2047; };
    v16 >>= f.level;
    if (!f.linear) {
        const uint32_t y = wrap_y(v16 >> 4);
        if (kHaveAvx2 && t.kind == TexKind::k32)
            columns_ct32_avx2(mem, lv, *this, y, out);
        else
            pick_columns(t.kind, false)(t, mem, lv, *this, y, out);
        return;
    }
    v16 -= 8;
    const uint32_t ya = wrap_y(v16 >> 4), yb = wrap_y((v16 >> 4) + 1);
    if (!reuse) h[0].y = h[1].y = -1; // rows drawn so far may have changed them
    // Each of the two rows goes into a slot the other does not hold.
    auto blended = [&](uint32_t y, uint32_t other) -> const uint32_t * {
        for (Blended &b : h)
            if (b.y == int(y)) return b.px;
        Blended &b = h[0].y == int(other) ? h[1] : h[0];
        pick_columns(t.kind, true)(t, mem, lv, *this, y, b.px);
        b.y = int(y);
        return b.px;
    };
    const uint32_t *top = blended(ya, yb);
    const uint32_t *bottom = blended(yb, ya);
    lerp_rows(top, bottom, v16 & 15, n, out);
}

TexCoord TexPrim::at(const TexEnv &t, int64_t px, int64_t py) const {
    const int fog = t.fge ? int(std::clamp<int64_t>(f.at(px, py), 0, 255)) : 255;
    if (!t.tme) return tex_coord(t, 0, 0, 0, 0, 1, fog);
    if (t.fst)
        return tex_coord(
            t, int32_t(std::clamp<int64_t>(u.at(px, py), -kTexCoordLimit, kTexCoordLimit)),
            int32_t(std::clamp<int64_t>(v.at(px, py), -kTexCoordLimit, kTexCoordLimit)), 0, 0, 1,
            fog);
    return tex_coord(t, 0, 0, s.at(px, py), this->t.at(px, py), q.at(px, py), fog);
}

void tex_shade(const TexEnv &t, const uint32_t *mem, const TexCoord &tc, int c[4]) {
    tex_combine(t, t.tme ? sample(t, mem, tc) : 0, c, tc.f);
}

void draw_pixel_tex(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                    int a, int coverage, const TexCoord &tc) {
    int c[4] = {r, g, b, a};
    tex_shade(*e.tex, mem, tc, c);
    draw_pixel(e, mem, x, y, z, c[0], c[1], c[2], c[3], coverage);
}

} // namespace ps2sim::gs

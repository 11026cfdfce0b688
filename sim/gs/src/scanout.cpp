// Scan-out: the two read circuits and the background colour merged into one RGB frame.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <immintrin.h>
#include <type_traits>
#include <vector>

#include "choices.h"
#include "depth.h"
#include "fields.h"
#include "gs_state.h"

namespace ps2sim::gs {
namespace {

struct Circuit {
    bool on = false, described = false;
    int psm = 0;
    const Layout *l = nullptr;
    uint32_t base = 0, dbx = 0, dby = 0;
    int px = 0, py = 0, w = 0, h = 0; // placement on the output, pixels
    bool halve = false;               // interlaced FRAME mode: each buffer line shown twice
};

int display_psm(uint64_t dispfb) {
    const int p = int(get(dispfb, f::DISPFB_PSM));
    return p == kPsmCT24 || p == kPsmCT16 || p == kPsmCT16S ? p : kPsmCT32;
}

// Circuit n as the display registers r (by driver number) describe it.
Circuit circuit(State &s, const uint64_t *r, int n) {
    Circuit c;
    const bool enabled = get(r[Priv::PMODE], n == 1 ? f::PMODE_EN1 : f::PMODE_EN2);
    const uint64_t fb = r[n == 1 ? Priv::DISPFB1 : Priv::DISPFB2],
                   disp = r[n == 1 ? Priv::DISPLAY1 : Priv::DISPLAY2];
    const int magh = int(get(disp, f::DISPLAY_MAGH)) + 1,
              magv = int(get(disp, f::DISPLAY_MAGV)) + 1;
    const int dw = int(get(disp, f::DISPLAY_DW)), dh = int(get(disp, f::DISPLAY_DH));
    c.described = dw != 0 && dh != 0;
    c.on = enabled && c.described;
    c.w = (dw + 1) / magh;
    c.h = (dh + 1) / magv;
    c.px = int(get(disp, f::DISPLAY_DX)) / magh;
    c.py = int(get(disp, f::DISPLAY_DY)) / magv;
    c.psm = display_psm(fb);
    c.l = &s.layout(c.psm, uint32_t(get(fb, f::DISPFB_FBW)));
    c.base = uint32_t(get(fb, f::DISPFB_FBP)) * 32 * (c.l->bits16 ? 128 : 64);
    c.dbx = uint32_t(get(fb, f::DISPFB_DBX));
    c.dby = uint32_t(get(fb, f::DISPFB_DBY));
    const uint64_t smode2 = r[Priv::SMODE2];
    c.halve = get(smode2, f::SMODE2_INT) && get(smode2, f::SMODE2_FFMD);
    return c;
}

// RGBA of a stored display pixel; alpha 0x80 where the format has none.
inline uint32_t fetch(const State &s, const Circuit &c, int ox, int oy) {
    const uint32_t bx = (c.dbx + uint32_t(ox - c.px)) & 2047;
    const uint32_t row = uint32_t(oy - c.py);
    const uint32_t by = (c.dby + (c.halve ? row / 2 : row)) & 2047;
    const uint32_t a = (c.base + c.l->row[by] + c.l->col[bx]) & c.l->mask;
    if (c.l->bits16) {
        const uint32_t v = read16(s.mem, a);
        return ((v & 0x1F) << 3) | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 |
               ((v & 0x8000) ? 0x80000000u : 0);
    }
    const uint32_t v = s.mem[a];
    return c.psm == kPsmCT24 ? (v & 0xFFFFFF) | 0x80000000u : v;
}

// The words a circuit reads.
WordRange circuit_words(const Circuit &c) {
    const int rows = c.halve ? (c.h + 1) / 2 : c.h;
    return layout_words(*c.l, c.base, int(c.dbx), int(c.dbx) + c.w - 1, int(c.dby),
                        int(c.dby) + rows - 1);
}

inline bool inside(const Circuit &c, int x, int y) {
    return c.on && x >= c.px && x < c.px + c.w && y >= c.py && y < c.py + c.h;
}

inline void put_rgb(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
}

// The merge of one channel: (t * a + u * (255 - a) + 127) / 255. The numerator stays
// below 2^16, where n / 255 == (n * 0x8081) >> 23 (checked over every t, u and a).
inline uint32_t merge_channel(uint32_t t, uint32_t u, uint32_t a) {
    const uint32_t n = t * a + u * (255 - a) + 127;
    return (n * 0x8081u) >> 23;
}

inline uint32_t merge_pixel(uint32_t top, uint32_t under, uint32_t a) {
    uint32_t v = 0;
    for (int ch = 0; ch < 24; ch += 8)
        v |= merge_channel((top >> ch) & 0xFF, (under >> ch) & 0xFF, a) << ch;
    return v;
}

// Blend factor of a circuit-1 pixel with MMOD 0.
inline uint32_t pixel_factor(uint32_t top) {
    return std::min(2 * (top >> 24), 255u);
}

// The lanes of a block row's eight words in its 64-byte line: {0,1,4,5,8,9,12,13}, +2 on
// odd rows (bit 1 of odd).
GS_AVX2 inline __m256i lanes(uint32_t odd) {
    const int o = int(odd & 2);
    return _mm256_setr_epi32(o, o + 1, o + 4, o + 5, o, o + 1, o + 4, o + 5);
}

// Eight pixels of a block row from its 64-byte line; for a 16-bit layout the first eight of
// a 16-aligned group, whose pixels 8-15 are the high halves of the same words.
GS_AVX2 inline __m256i group_words(const uint32_t *line, __m256i idx) {
    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(line));
    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(line + 8));
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, idx),
                              _mm256_permutevar8x32_epi32(hi, idx), 0xF0);
}

// The 16-bit pixels of eight words to RGBA: lo those of the low halves, hi those of the
// high ones. Red and green are made in the pixel's own 16-bit lane, blue and alpha in a
// copy, and each pixel's two halves then brought together.
GS_AVX2 inline void expand16(__m256i v, __m256i &lo, __m256i &hi) {
    const __m256i f8 = _mm256_set1_epi16(0x00F8);
    const __m256i rg = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(v, 3), f8),
        _mm256_and_si256(_mm256_slli_epi16(v, 6), _mm256_set1_epi16(int16_t(0xF800))));
    const __m256i ba = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 7), f8),
                                       _mm256_and_si256(v, _mm256_set1_epi16(int16_t(0x8000))));
    lo = _mm256_blend_epi16(rg, _mm256_slli_epi32(ba, 16), 0xAA);
    hi = _mm256_blend_epi16(_mm256_srli_epi32(rg, 16), ba, 0xAA);
}

enum class Fmt { k32, k24, k16 };

// Where a row's pixels go: RGBA words (to be merged) or the frame's RGB bytes.
struct ToRgba {
    uint32_t *p;
};
struct ToRgb {
    uint8_t *p;
    const uint8_t *end; // of the line: stores of 16 bytes stop short of it
};

// Eight RGBA pixels stored to pixel i.
GS_AVX2 inline void put8(ToRgba o, int i, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o.p + i), v);
}
// Twelve bytes of each lane, stored 16 at a time: the four past the pixels are pixels to
// the right, written later; only the line's end needs a shorter store.
GS_AVX2 inline void put8(ToRgb o, int i, __m256i v) {
    const __m256i rgb = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                         1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i px = _mm256_shuffle_epi8(v, rgb);
    uint8_t *p = o.p + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(px));
    if (p + 28 <= o.end) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 12), _mm256_extracti128_si256(px, 1));
    } else {
        alignas(16) uint8_t t[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(t), _mm256_extracti128_si256(px, 1));
        std::memcpy(p + 12, t, 12);
    }
}
inline void put_cut(ToRgba o, int i, const uint32_t *v, int n) {
    assert(n >= 0 && (o.p || n == 0));
    if (n > 0) std::memcpy(o.p + i, v, size_t(n) * 4); // an empty line has no buffer
}
inline void put_cut(ToRgb o, int i, const uint32_t *v, int n) {
    for (int k = 0; k < n; ++k)
        put_rgb(o.p + 3 * (i + k), v[k]);
}

// Circuit 1's pixels merged as they are read over the layer underneath (RGBA words, or
// where Plain the background colour alone) with factor alp, or each pixel's own where
// PixelAlpha, to the frame's RGB. What does not change along the picture is worked out
// once: the factor's 16-bit lanes, and with one factor over the background colour alone
// the background's whole share of the sum.
template <bool PixelAlpha, bool Plain> struct ToMerge {
    const uint32_t *under;
    __m256i bg;     // RGBA, Plain
    __m256i a;      // the factor in 16-bit lanes (one factor)
    __m256i w;      // the factor and 255 less it in the bytes of 16-bit lanes (one factor)
    __m256i share;  // Plain, one factor: bg (255 - a) + 127 in 16-bit lanes
    uint32_t bg_px; // for the cut groups
    int alp;
    ToRgb o;
};
template <bool PixelAlpha, bool Plain>
GS_AVX2 void merge_vectors(ToMerge<PixelAlpha, Plain> &m, uint32_t bg, int alp) {
    m.bg = _mm256_set1_epi32(int(bg));
    m.a = _mm256_set1_epi16(int16_t(alp));
    m.w = _mm256_set1_epi16(int16_t(alp | (255 - alp) << 8));
    const __m256i bg16 = _mm256_unpacklo_epi8(m.bg, _mm256_setzero_si256());
    m.share = _mm256_add_epi16(_mm256_mullo_epi16(bg16, _mm256_set1_epi16(int16_t(255 - alp))),
                               _mm256_set1_epi16(127));
}
template <bool PixelAlpha, bool Plain>
void set_merge(ToMerge<PixelAlpha, Plain> &m, const uint32_t *under, uint32_t bg, int alp,
               ToRgb o) {
    m.under = under, m.bg_px = bg, m.alp = alp, m.o = o;
    if (kHaveAvx2) merge_vectors(m, bg, alp);
}
// The merge's constants. The block loops make them once and hide their values (opaque):
// short of registers, the compiler would otherwise build them again for every group
// rather than keep them on the stack.
struct MergeK {
    __m256i bias, round, mul, alpha, plo, phi, odd;
};
GS_AVX2 inline MergeK merge_constants() {
    const __m256i plo = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3,
                                         3, 3, 3, 3, 7, 7, 7, 7, 7, 7, 7, 7);
    return {_mm256_set1_epi8(-128),
            _mm256_set1_epi16(int16_t(128 * 255 + 127)),
            _mm256_set1_epi16(int16_t(0x8081)),
            _mm256_set1_epi32(int(0xFF000000u)),
            plo,
            _mm256_add_epi8(plo, _mm256_set1_epi8(8)),
            _mm256_set1_epi16(int16_t(0xFF00))};
}
GS_AVX2 inline __m256i opaque(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}
GS_AVX2 inline MergeK opaque_merge_constants() {
    MergeK k = merge_constants();
    for (__m256i *v : {&k.bias, &k.round, &k.mul, &k.alpha, &k.plo, &k.phi, &k.odd})
        *v = opaque(*v);
    return k;
}
// The merged channels of one half of eight pixels (unpacked to 16-bit lanes) as n / 255.
GS_AVX2 inline __m256i div255(__m256i n, __m256i mul) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(n, mul), 7);
}
// Eight pixels t merged over u, each channel (t a + u (255 - a) + 127) / 255, with wlo and
// whi the factors of the channels of the low and high unpacked halves: a in the low byte
// of each 16-bit lane and 255 - a in the high one. One byte product-sum does both
// products: the factors as its unsigned operand, the channels less 128 as its signed one,
// for the sum less 128 * 255, which stays within 16 bits.
GS_AVX2 inline __m256i merge8(__m256i t, __m256i u, __m256i wlo, __m256i whi, const MergeK &k) {
    t = _mm256_xor_si256(t, k.bias), u = _mm256_xor_si256(u, k.bias);
    const __m256i lo = _mm256_maddubs_epi16(wlo, _mm256_unpacklo_epi8(t, u));
    const __m256i hi = _mm256_maddubs_epi16(whi, _mm256_unpackhi_epi8(t, u));
    return _mm256_packus_epi16(div255(_mm256_add_epi16(lo, k.round), k.mul),
                               div255(_mm256_add_epi16(hi, k.round), k.mul));
}
// The factors of eight pixels with MMOD 0 (min(2 A, 255) from each one's alpha, a
// saturating byte sum) for merge8, or false where all eight are 255 (*as_is) or 0.
GS_AVX2 inline bool pixel_weights(__m256i t, __m256i &wlo, __m256i &whi, bool &as_is,
                                  const MergeK &k) {
    const __m256i f = _mm256_adds_epu8(t, t);
    as_is = _mm256_testc_si256(f, k.alpha);
    if (as_is || _mm256_testz_si256(f, k.alpha)) return false;
    // Each pixel's factor to the eight bytes of its channels in the unpacked halves
    // (pixels 0, 1 | 4, 5 low, 2, 3 | 6, 7 high), 255 less it in the odd ones.
    wlo = _mm256_xor_si256(_mm256_shuffle_epi8(f, k.plo), k.odd);
    whi = _mm256_xor_si256(_mm256_shuffle_epi8(f, k.phi), k.odd);
    return true;
}
template <bool PixelAlpha, bool Plain>
GS_AVX2 inline void put8(const ToMerge<PixelAlpha, Plain> &o, int i, __m256i t) {
    if constexpr (!PixelAlpha && Plain) {
        // One factor over the background colour: its share is worked out once.
        const __m256i zero = _mm256_setzero_si256();
        __m256i q[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i t16 = h ? _mm256_unpackhi_epi8(t, zero) : _mm256_unpacklo_epi8(t, zero);
            q[h] = div255(_mm256_add_epi16(_mm256_mullo_epi16(t16, o.a), o.share),
                          _mm256_set1_epi16(int16_t(0x8081)));
        }
        put8(o.o, i, _mm256_packus_epi16(q[0], q[1]));
        return;
    }
    __m256i u = o.bg;
    if constexpr (!Plain) u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(o.under + i));
    const MergeK k = merge_constants();
    if constexpr (!PixelAlpha) {
        put8(o.o, i, merge8(t, u, o.w, o.w, k));
    } else {
        __m256i wlo, whi;
        bool as_is;
        if (!pixel_weights(t, wlo, whi, as_is, k)) return put8(o.o, i, as_is ? t : u);
        put8(o.o, i, merge8(t, u, wlo, whi, k));
    }
}
template <bool PixelAlpha, bool Plain>
inline void put_cut(const ToMerge<PixelAlpha, Plain> &o, int i, const uint32_t *v, int n) {
    for (int k = 0; k < n; ++k) {
        const uint32_t a = PixelAlpha ? pixel_factor(v[k]) : uint32_t(o.alp);
        put_rgb(o.o.p + 3 * (i + k), merge_pixel(v[k], Plain ? o.bg_px : o.under[i + k], a));
    }
}

template <bool PixelAlpha, bool Plain>
GS_AVX2 void merge8_avx2(const ToMerge<PixelAlpha, Plain> &m, const uint32_t *top) {
    put8(m, 0, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(top)));
}

// A whole block (8 x 8 pixels of a 32-bit layout) to RGB: rows y of o + y * stride. The
// stores of the block's last column stop at its pixels where last is set.
GS_AVX2 void block_to_rgb_avx2(const uint32_t *blk, uint8_t *o, size_t stride, bool last) {
    for (uint32_t y = 0; y < 8; ++y) {
        uint8_t *p = o + y * stride;
        put8(ToRgb{p, p + (last ? 24 : 28)}, 0, group_words(blk + (y >> 1) * 16, lanes(y << 1)));
    }
}

// Whole blocks (64 consecutive words) of one 32-bit circuit cover its read rectangle.
bool block_aligned(const Circuit &c) {
    return !c.l->bits16 && !c.halve && c.dbx % 8 == 0 && c.dby % 8 == 0 && c.w % 8 == 0 &&
           c.h % 8 == 0 && c.dbx + c.w <= 2048 && c.dby + c.h <= 2048;
}

// The whole frame from one block-aligned 32-bit circuit, a block at a time.
void copy_circuit(State &s, const Circuit &c, Frame &fr) {
    // A pending page of one value is read as that value, without filling it: its
    // block rows are one 24-byte pattern.
    uint64_t pattern[3];
    uint32_t pattern_value = 0;
    bool pattern_set = false;
    const auto uniform = [&](uint32_t a) {
        const uint32_t page = a >> PendingFills::kPageShift;
        if (!s.pending.count || !s.pending.pending(page)) return false;
        if (s.pending.keep[page] != 0) {
            s.pending.settle_page(s.mem, page);
            return false;
        }
        if (!pattern_set || pattern_value != s.pending.value[page]) {
            pattern_value = s.pending.value[page], pattern_set = true;
            uint8_t row[24];
            for (int i = 0; i < 8; ++i)
                put_rgb(row + 3 * i, pattern_value);
            std::memcpy(pattern, row, 24);
        }
        return true;
    };
    const size_t stride = size_t(fr.width) * 3;
    for (int by = 0; by < c.h; by += 8) {
        const uint32_t rbase = c.base + c.l->row[c.dby + by];
        uint8_t *out_row = fr.rgb.data() + size_t(by) * stride;
        for (int bx = 0; bx < c.w; bx += 8) {
            const uint32_t a = (rbase + c.l->col[c.dbx + bx]) & c.l->mask;
            uint8_t *o = out_row + size_t(bx) * 3;
            if (uniform(a)) {
                const uint64_t p0 = pattern[0], p1 = pattern[1], p2 = pattern[2];
                for (int y = 0; y < 8; ++y) {
                    uint8_t *r = o + size_t(y) * stride;
                    std::memcpy(r, &p0, 8);
                    std::memcpy(r + 8, &p1, 8);
                    std::memcpy(r + 16, &p2, 8);
                }
                continue;
            }
            const uint32_t *blk = s.mem + a;
            // The block order defeats the hardware prefetcher: fetch the next block.
            if (bx + 8 < c.w) {
                const uint32_t na = (rbase + c.l->col[c.dbx + bx + 8]) & c.l->mask;
                if (!s.pending.pending(na >> PendingFills::kPageShift))
                    for (int i = 0; i < 64; i += 16)
                        __builtin_prefetch(s.mem + na + i);
            }
            const bool last = bx + 8 == c.w;
            if (kHaveAvx2) {
                block_to_rgb_avx2(blk, o, stride, last);
                continue;
            }
            // Word of (x, y) inside the block: (y/2)*16 + (x/2)*4 + (y&1)*2 + (x&1).
            // Four-byte stores left to right: each one's fourth byte is overwritten
            // by the next pixel; only the frame's last column needs three.
            for (int y = 0; y < 8; ++y) {
                const uint32_t *r = blk + (y >> 1) * 16 + (y & 1) * 2;
                uint8_t *p = o + size_t(y) * stride;
                std::memcpy(p + 0, r + 0, 4);
                std::memcpy(p + 3, r + 1, 4);
                std::memcpy(p + 6, r + 4, 4);
                std::memcpy(p + 9, r + 5, 4);
                std::memcpy(p + 12, r + 8, 4);
                std::memcpy(p + 15, r + 9, 4);
                std::memcpy(p + 18, r + 12, 4);
                if (last)
                    put_rgb(p + 21, r[13]);
                else
                    std::memcpy(p + 21, r + 13, 4);
            }
        }
    }
}

// A buffer row of a band: its lines' word address without the column (the row table's
// value with the line's own offset masked off) and the lanes of its words.
struct RowLanes {
    uint32_t rb;
    __m256i idx;
};

// One group of pixels (8 for 32-bit formats, 16 for 16-bit ones) at column entry col of
// row r, as RGBA, stored from pixel i on.
template <Fmt F, class Out>
GS_AVX2 inline void group(const uint32_t *mem, const Layout &l, const RowLanes &r, uint32_t col,
                          Out o, int i) {
    const uint32_t *line = mem + (((r.rb + col) & l.mask) >> (F == Fmt::k16 ? 1 : 0));
    if constexpr (F == Fmt::k16) {
        const __m256i w = group_words(line, r.idx);
        __m256i lo, hi;
        expand16(w, lo, hi);
        put8(o, i, lo);
        put8(o, i + 8, hi);
    } else {
        __m256i w = group_words(line, r.idx);
        if constexpr (F == Fmt::k24)
            w = _mm256_or_si256(_mm256_and_si256(w, _mm256_set1_epi32(0xFFFFFF)),
                                _mm256_set1_epi32(int(0x80000000u)));
        put8(o, i, w);
    }
}

// Up to eight output lines read together, so that each group's block is read whole
// while it is in the cache: line r's pixels go to o[r].
template <class Out> struct Band {
    int rows = 0;
    Out o[8];
    Band at(int i) const;
};
template <> Band<ToRgba> Band<ToRgba>::at(int i) const {
    Band b{rows, {}};
    for (int r = 0; r < rows; ++r)
        b.o[r] = {o[r].p + i};
    return b;
}
template <> Band<ToRgb> Band<ToRgb>::at(int i) const {
    Band b{rows, {}};
    for (int r = 0; r < rows; ++r)
        b.o[r] = {o[r].p + 3 * i, o[r].end};
    return b;
}

// n pixels from column x0 on of the buffer rows at rb[r] (base + row table), to pixels
// 0 .. n - 1 of each line: whole groups straight from their block rows, the cut ones at
// either end through a copy. The block order defeats the hardware prefetcher: the next
// group's lines are fetched meanwhile.
template <Fmt F, class Out>
GS_AVX2 void read_band_avx2(const uint32_t *mem, const Layout &l, const uint32_t *rb, uint32_t x0,
                            int n, const Band<Out> &b) {
    constexpr uint32_t g = F == Fmt::k16 ? 16 : 8;
    constexpr int unit = F == Fmt::k16 ? 1 : 0;
    // Each row's line (a group's column entry has no bits below the line) and the rows
    // starting a 64-byte line of their blocks.
    RowLanes rl[8];
    uint32_t lines[8];
    int nl = 0;
    for (int r = 0; r < b.rows; ++r) {
        rl[r] = {rb[r] & ~((16u << unit) - 1), lanes(rb[r] >> unit)};
        if (nl == 0 || rl[r].rb != lines[nl - 1]) lines[nl++] = rl[r].rb;
    }
    alignas(32) uint32_t cut[16];
    uint32_t x = x0 & 2047;
    int done = 0;
    if (const uint32_t skip = x & (g - 1); skip != 0) {
        done = std::min(int(g - skip), n);
        for (int r = 0; r < b.rows; ++r) {
            group<F>(mem, l, rl[r], l.col[x - skip], ToRgba{cut}, 0);
            put_cut(b.o[r], 0, cut + skip, done);
        }
        x = (x + uint32_t(done)) & 2047;
    }
    for (; n - done >= int(g); done += g, x = (x + g) & 2047) {
        const uint32_t col = l.col[x], next = l.col[(x + g) & 2047];
        for (int k = 0; k < nl; ++k)
            __builtin_prefetch(mem + (((lines[k] + next) & l.mask) >> unit));
        for (int r = 0; r < b.rows; ++r)
            group<F>(mem, l, rl[r], col, b.o[r], done);
    }
    if (done < n)
        for (int r = 0; r < b.rows; ++r) {
            group<F>(mem, l, rl[r], l.col[x], ToRgba{cut}, 0);
            put_cut(b.o[r], done, cut, n - done);
        }
}

// Pixels i0 .. i0 + n - 1 of circuit c's rows that show on the band's lines from oy on.
template <class Out>
void read_band(const State &s, const Circuit &c, int oy, int i0, int n, const Band<Out> &b) {
    if (!kHaveAvx2) {
        alignas(32) uint32_t v[16];
        for (int r = 0; r < b.rows; ++r)
            for (int i = 0; i < n; i += 16) {
                const int k = std::min(16, n - i);
                for (int j = 0; j < k; ++j)
                    v[j] = fetch(s, c, c.px + i0 + i + j, oy + r);
                put_cut(b.o[r], i, v, k);
            }
        return;
    }
    uint32_t rb[8];
    for (int r = 0; r < b.rows; ++r) {
        const uint32_t row = uint32_t(oy + r - c.py);
        rb[r] = c.base + c.l->row[(c.dby + (c.halve ? row / 2 : row)) & 2047];
    }
    const uint32_t x0 = c.dbx + uint32_t(i0);
    if (c.l->bits16)
        read_band_avx2<Fmt::k16>(s.mem, *c.l, rb, x0, n, b);
    else if (c.psm == kPsmCT24)
        read_band_avx2<Fmt::k24>(s.mem, *c.l, rb, x0, n, b);
    else
        read_band_avx2<Fmt::k32>(s.mem, *c.l, rb, x0, n, b);
}

// n pixels of one colour on each line of a band.
void fill(const Band<ToRgba> &b, int n, uint32_t v) {
    for (int r = 0; r < b.rows; ++r)
        std::fill_n(b.o[r].p, n, v);
}
void fill(const Band<ToRgb> &b, int n, uint32_t v) {
    if (n <= 0) return;
    uint8_t pattern[24];
    for (int i = 0; i < 8; ++i)
        put_rgb(pattern + 3 * i, v);
    for (int r = 0; r < b.rows; ++r) {
        int i = 0;
        for (; i + 8 <= n; i += 8)
            std::memcpy(b.o[r].p + 3 * i, pattern, 24);
        std::memcpy(b.o[r].p + 3 * i, pattern, size_t(n - i) * 3);
    }
}

// A band of eight lines of circuit 1 merged block-wise: its buffer rows are the eight of a
// block row, so each group's block is read as four 64-byte lines, each holding two rows
// (words {0, 1, 4, 5, 8, 9, 12, 13} the even one, + 2 the odd). The layer beneath is the
// background colour alone (Plain), RGBA lines (Lines) or circuit 2's 32-bit block rows
// lying under circuit 1's groups (Direct).
enum class Under { kPlain, kLines, kDirect };
struct BlockBand {
    const uint32_t *mem;
    const Layout *l1, *l2;
    uint32_t rb1, x1; // circuit 1: base + row table of the band's first row; column of pixel 0
    uint32_t rb2, x2; // Direct: the same for circuit 2
    const uint32_t *lines;
    size_t lstride; // Lines: line r's pixel 0 at lines + r * lstride
    uint8_t *out;
    size_t stride;      // line r's pixel 0 at out + r * stride
    const uint8_t *end; // of the first line: stores of 16 bytes stop short of it
    int n;              // pixels, whole groups
    int alp;            // the factor, or -1 for each pixel's own
    uint32_t bg;        // Plain
};

// Whether the eight buffer rows from row on are a block row in the line order above.
bool block_rows(const Layout &l, uint32_t row) {
    if (row % 8 != 0 || row + 8 > 2048) return false;
    for (uint32_t r = 1; r < 8; ++r)
        if (((l.row[row + r] - l.row[row]) >> l.unit) != 16 * (r >> 1) + 2 * (r & 1)) return false;
    return true;
}

// One row of a block's 64-byte line (lo, hi: its halves; odd: the row), its pixels in the
// order 0, 1, 4, 5 | 2, 3, 6, 7; seq puts them in order.
GS_AVX2 inline __m256i line_row(__m256i lo, __m256i hi, int odd) {
    return odd ? _mm256_unpackhi_epi64(lo, hi) : _mm256_unpacklo_epi64(lo, hi);
}
GS_AVX2 inline __m256i seq(__m256i v) {
    return _mm256_permute4x64_epi64(v, 0xD8);
}
GS_AVX2 inline __m256i load_line_row(const uint32_t *l, int odd) {
    return line_row(_mm256_load_si256(reinterpret_cast<const __m256i *>(l)),
                    _mm256_load_si256(reinterpret_cast<const __m256i *>(l + 8)), odd);
}

// Eight pixels to RGB at p: 16-byte stores, or where Short (the line's last pixels) 12 and 12.
template <bool Short> GS_AVX2 inline void store_rgb(uint8_t *p, __m256i v) {
    const __m256i rgb = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                         1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i px = _mm256_shuffle_epi8(v, rgb);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(px));
    if constexpr (!Short) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 12), _mm256_extracti128_si256(px, 1));
    } else {
        alignas(16) uint8_t t[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(t), _mm256_extracti128_si256(px, 1));
        std::memcpy(p + 12, t, 12);
    }
}

// One column of groups of a block band: the pixels from at on of its eight lines. The layer
// beneath is read in line order where it is Direct, and the merged pixels put in order
// once; from RGBA lines, circuit 1's pixels are put in order as they are read.
// How circuit 1's pixels show: merged with one factor, with each one's own, or as they are.
enum class Show { kFactor, kPixelAlpha, kAsIs };

template <Fmt F, Under U, Show M, bool Short>
GS_AVX2 inline void merge_block_column(const uint32_t *t_blk, const uint32_t *const *u_blk,
                                       const uint32_t *lines, size_t lstride, uint8_t *out,
                                       size_t stride, __m256i bg, __m256i w, const MergeK &k) {
    constexpr int g = F == Fmt::k16 ? 16 : 8;
    constexpr bool in_order = U == Under::kLines;
    for (int p = 0; p < 4; ++p) {
        const __m256i tlo = _mm256_load_si256(reinterpret_cast<const __m256i *>(t_blk + 16 * p));
        const __m256i thi =
            _mm256_load_si256(reinterpret_cast<const __m256i *>(t_blk + 16 * p + 8));
        for (int e = 0; e < 2; ++e) {
            const int r = 2 * p + e;
            const __m256i words = line_row(tlo, thi, e);
            __m256i t[g / 8];
            if constexpr (F == Fmt::k16) {
                expand16(words, t[0], t[1]);
            } else {
                t[0] = words;
                if constexpr (F == Fmt::k24)
                    t[0] = _mm256_or_si256(t[0], _mm256_set1_epi32(int(0x80000000u)));
            }
            for (int h = 0; h < g / 8; ++h) {
                uint8_t *o = out + size_t(r) * stride + 24 * h;
                const bool last = Short && h == g / 8 - 1;
                const auto put = [&](__m256i v) GS_AVX2 {
                    if (!in_order) v = seq(v);
                    last ? store_rgb<true>(o, v) : store_rgb<false>(o, v);
                };
                if constexpr (M == Show::kAsIs) {
                    put(t[h]);
                    continue;
                }
                if (in_order) t[h] = seq(t[h]);
                __m256i u = bg;
                if constexpr (U == Under::kLines)
                    u = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i *>(lines + size_t(r) * lstride + 8 * h));
                else if constexpr (U == Under::kDirect)
                    u = load_line_row(u_blk[h] + 16 * p, e);
                if constexpr (M == Show::kPixelAlpha) {
                    __m256i wlo, whi;
                    bool as_is;
                    if (!pixel_weights(t[h], wlo, whi, as_is, k)) {
                        // Over the background colour, its order is any.
                        if (as_is || U != Under::kPlain)
                            put(as_is ? t[h] : u);
                        else
                            last ? store_rgb<true>(o, u) : store_rgb<false>(o, u);
                    } else {
                        put(merge8(t[h], u, wlo, whi, k));
                    }
                } else {
                    put(merge8(t[h], u, w, w, k));
                }
            }
        }
    }
}

template <Fmt F, Under U, Show M> GS_AVX2 void merge_block_band_avx2(const BlockBand &b) {
    constexpr int g = F == Fmt::k16 ? 16 : 8, unit = F == Fmt::k16 ? 1 : 0;
    const uint32_t *const mem = b.mem;
    const uint32_t *const col1 = b.l1->col, *const col2 = U == Under::kDirect ? b.l2->col : nullptr;
    const uint32_t mask1 = b.l1->mask, mask2 = U == Under::kDirect ? b.l2->mask : 0;
    const uint32_t rb1 = b.rb1, x1 = b.x1, rb2 = b.rb2, x2 = b.x2;
    const size_t stride = b.stride, lstride = b.lstride;
    const int n = b.n;
    // Stores of 16 bytes run 4 past the group: the last group's stop short where the line
    // ends there.
    const bool short_end = b.out + 3 * size_t(n) + 4 > b.end;
    const __m256i bg = _mm256_set1_epi32(int(b.bg));
    const __m256i w = _mm256_set1_epi16(int16_t(b.alp | (255 - b.alp) << 8));
    const MergeK k = opaque_merge_constants();
    const auto blk1 = [&](int i) {
        return mem + (((rb1 + col1[(x1 + uint32_t(i)) & 2047]) & mask1) >> unit);
    };
    const auto blk2 = [&](int i) {
        return mem + ((rb2 + col2[(x2 + uint32_t(i)) & 2047]) & mask2);
    };
    for (int i = 0; i < n; i += g) {
        const uint32_t *t_blk = blk1(i);
        const uint32_t *u_blk[g / 8] = {};
        if constexpr (U == Under::kDirect)
            for (int h = 0; h < g / 8; ++h)
                u_blk[h] = blk2(i + 8 * h);
        // The block order defeats the hardware prefetcher: fetch the next blocks.
        if (i + g < n) {
            const uint32_t *next = blk1(i + g);
            for (int k = 0; k < 64; k += 16)
                __builtin_prefetch(next + k);
            if constexpr (U == Under::kDirect)
                for (int h = 0; h < g / 8; ++h) {
                    const uint32_t *n2 = blk2(i + g + 8 * h);
                    for (int k = 0; k < 64; k += 16)
                        __builtin_prefetch(n2 + k);
                }
        }
        const uint32_t *li = U == Under::kLines ? b.lines + i : nullptr;
        uint8_t *o = b.out + 3 * size_t(i);
        if (short_end && i + g >= n)
            merge_block_column<F, U, M, true>(t_blk, u_blk, li, lstride, o, stride, bg, w, k);
        else
            merge_block_column<F, U, M, false>(t_blk, u_blk, li, lstride, o, stride, bg, w, k);
    }
}

template <Fmt F, Under U> void merge_block_band(const BlockBand &b) {
    if (b.alp < 0)
        merge_block_band_avx2<F, U, Show::kPixelAlpha>(b);
    else if (b.alp == 255)
        merge_block_band_avx2<F, Under::kPlain, Show::kAsIs>(b);
    else
        merge_block_band_avx2<F, U, Show::kFactor>(b);
}
template <Fmt F> void merge_block_band(const BlockBand &b, Under u) {
    if (u == Under::kPlain)
        merge_block_band<F, Under::kPlain>(b);
    else if (u == Under::kLines)
        merge_block_band<F, Under::kLines>(b);
    else
        merge_block_band<F, Under::kDirect>(b);
}

// Pixels i0 .. i0 + n - 1 of circuit c's rows shown as they are on the band's lines from
// oy on: block-wise where the band's rows are a block row.
void show_band(const State &s, const Circuit &c, int oy, int i0, int n, const Band<ToRgb> &b) {
    const uint32_t row = c.dby + uint32_t(oy - c.py);
    const int g = c.l->bits16 ? 16 : 8;
    const int ia = std::min(int(uint32_t(g) - (c.dbx + uint32_t(i0)) % uint32_t(g)) % g, n);
    const int nb =
        b.rows == 8 && kHaveAvx2 && !c.halve && block_rows(*c.l, row) ? (n - ia) / g * g : 0;
    if (nb <= 0) return read_band(s, c, oy, i0, n, b);
    if (ia > 0) read_band(s, c, oy, i0, ia, b);
    BlockBand bb{};
    bb.mem = s.mem, bb.l1 = c.l, bb.rb1 = c.base + c.l->row[row];
    bb.x1 = c.dbx + uint32_t(i0 + ia);
    bb.out = b.o[0].p + size_t(ia) * 3, bb.end = b.o[0].end;
    bb.stride = size_t(b.o[1].p - b.o[0].p), bb.n = nb, bb.alp = 255;
    if (c.l->bits16)
        merge_block_band<Fmt::k16>(bb, Under::kPlain);
    else
        merge_block_band<Fmt::k32>(bb, Under::kPlain);
    read_band(s, c, oy, i0 + ia + nb, n - ia - nb, b.at(ia + nb));
}

// Every picture but the plain copy, in bands of up to eight lines (fewer where a circuit
// starts or ends), each line built from left to right: the layer underneath (BGCOLOR, and
// circuit 2 where it shows) and circuit 1 where it shows as it is go straight to the
// frame's RGB; where circuit 1 is merged, both are read into RGBA lines, merged, and
// turned into RGB.
void merge_circuits(State &s, const Circuit &c1, const Circuit &c2, bool slbg, bool mmod, int alp,
                    uint32_t bgc, int x0, int y0, Frame &fr) {
    for (const Circuit *c : {&c1, &c2})
        if (c->on) s.pending.settle(s.mem, circuit_words(*c));
    const int width = fr.width, y1 = y0 + fr.height;
    // Circuit 1's factor for the whole picture, or -1 for each pixel's own; 255 shows it
    // as it is and 0 not at all (the merge's rounding keeps the exact value of either).
    const int factor = mmod ? alp : c1.psm == kPsmCT24 ? 255 : -1;
    const bool top_on = c1.on && factor != 0;
    const bool under2 = c2.on && !slbg;
    const size_t w1 = size_t(std::max(c1.w, 0));
    std::vector<uint32_t> lines(8 * w1);
    const size_t stride = size_t(width) * 3;
    const int o1 = c1.px - x0, o2 = c2.px - x0;
    // Pixels [a, b) of the band's lines from oy on as the layer underneath shows them, to
    // o (whose pixel 0 is pixel a).
    const auto underneath = [&](int oy, int a, int b, const auto &o) {
        if (a >= b) return;
        int p = b, q = b;
        if (under2 && oy >= c2.py && oy < c2.py + c2.h)
            p = std::clamp(o2, a, b), q = std::clamp(o2 + c2.w, a, b);
        fill(o, p - a, bgc);
        if (p < q) {
            if constexpr (std::is_same_v<std::decay_t<decltype(o)>, Band<ToRgb>>)
                show_band(s, c2, oy, p - o2, q - p, o.at(p - a));
            else
                read_band(s, c2, oy, p - o2, q - p, o.at(p - a));
        }
        fill(o.at(q - a), b - q, bgc);
    };
    for (int oy = y0; oy < y1;) {
        // Bands end where a circuit that is on starts or ends, and where one's buffer rows
        // start a block row: its bands then read whole blocks.
        int stop = std::min(oy + 8, y1);
        for (const Circuit *c : {&c1, &c2}) {
            if (!c->on) continue;
            for (int edge : {c->py, c->py + c->h})
                if (edge > oy && edge < stop) stop = edge;
            if (!c->halve && oy >= c->py && oy < c->py + c->h) {
                const int edge = oy + int(8 - (c->dby + uint32_t(oy - c->py)) % 8) % 8;
                if (edge > oy && edge < stop) stop = edge;
            }
        }
        Band<ToRgb> out;
        out.rows = stop - oy;
        for (int r = 0; r < out.rows; ++r) {
            uint8_t *p = fr.rgb.data() + size_t(oy - y0 + r) * stride;
            out.o[r] = {p, p + stride};
        }
        if (!top_on || oy < c1.py || oy >= c1.py + c1.h) {
            underneath(oy, 0, width, out);
        } else {
            underneath(oy, 0, o1, out);
            if (factor == 255) {
                show_band(s, c1, oy, 0, c1.w, out.at(o1));
            } else {
                // Circuit 1 merged as it is read: over the background colour alone where
                // circuit 2 does not show beneath it, else over circuit 2's lines read first
                // (or its block rows as they are read, where they lie under circuit 1's).
                const bool plain = !under2 || oy < c2.py || oy >= c2.py + c2.h || o2 >= o1 + c1.w ||
                                   o2 + c2.w <= o1;
                BlockBand bb{};
                Under kind = Under::kLines;
                const int g = c1.l->bits16 ? 16 : 8;
                // The whole groups [ia, ia + nb) of circuit 1's pixels, read block-wise.
                const int ia = std::min(int(uint32_t(g) - c1.dbx % uint32_t(g)) % g, c1.w);
                const int nb = out.rows == 8 && kHaveAvx2 && !c1.halve &&
                                       block_rows(*c1.l, c1.dby + uint32_t(oy - c1.py))
                                   ? (c1.w - ia) / g * g
                                   : 0;
                if (nb > 0) {
                    bb.mem = s.mem, bb.l1 = c1.l;
                    bb.rb1 = c1.base + c1.l->row[c1.dby + uint32_t(oy - c1.py)];
                    bb.x1 = c1.dbx + uint32_t(ia);
                    bb.out = out.o[0].p + size_t(o1 + ia) * 3, bb.end = out.o[0].end;
                    bb.stride = stride, bb.n = nb, bb.alp = factor, bb.bg = bgc;
                    bb.lines = lines.data() + ia, bb.lstride = w1;
                    const int x = o1 + ia - o2; // circuit 2's pixel under the first group
                    if (plain) {
                        kind = Under::kPlain;
                    } else if (!c2.l->bits16 && !c2.halve && oy + 8 <= c2.py + c2.h && x >= 0 &&
                               x + nb <= c2.w && (c2.dbx + uint32_t(x)) % 8 == 0 &&
                               block_rows(*c2.l, c2.dby + uint32_t(oy - c2.py))) {
                        kind = Under::kDirect;
                        bb.l2 = c2.l;
                        bb.rb2 = c2.base + c2.l->row[c2.dby + uint32_t(oy - c2.py)];
                        bb.x2 = c2.dbx + uint32_t(x);
                    }
                }
                if (!plain) {
                    Band<ToRgba> under;
                    under.rows = out.rows;
                    for (int r = 0; r < out.rows; ++r)
                        under.o[r] = {lines.data() + size_t(r) * w1};
                    if (kind == Under::kDirect) {
                        underneath(oy, o1, o1 + ia, under);
                        underneath(oy, o1 + ia + nb, o1 + c1.w, under.at(ia + nb));
                    } else {
                        underneath(oy, o1, o1 + c1.w, under);
                    }
                }
                // Pixels [i0, i0 + n) of circuit 1's a pixel at a time through the groups.
                const auto merged = [&]<bool PixelAlpha, bool Plain>(int i0, int n) {
                    if (n <= 0) return;
                    Band<ToMerge<PixelAlpha, Plain>> top;
                    top.rows = out.rows;
                    const Band<ToRgb> dst = out.at(o1 + i0);
                    for (int r = 0; r < out.rows; ++r)
                        set_merge(top.o[r], lines.data() + size_t(r) * w1 + i0, bgc, factor,
                                  dst.o[r]);
                    read_band(s, c1, oy, i0, n, top);
                };
                const auto merged_range = [&](int i0, int n) {
                    if (factor < 0)
                        plain ? merged.template operator()<true, true>(i0, n)
                              : merged.template operator()<true, false>(i0, n);
                    else
                        plain ? merged.template operator()<false, true>(i0, n)
                              : merged.template operator()<false, false>(i0, n);
                };
                if (nb > 0) {
                    merged_range(0, ia);
                    if (c1.l->bits16)
                        merge_block_band<Fmt::k16>(bb, kind);
                    else if (c1.psm == kPsmCT24)
                        merge_block_band<Fmt::k24>(bb, kind);
                    else
                        merge_block_band<Fmt::k32>(bb, kind);
                    merged_range(ia + nb, c1.w - ia - nb);
                } else {
                    merged_range(0, c1.w);
                }
            }
            underneath(oy, o1 + c1.w, width, out.at(o1 + c1.w));
        }
        oy = stop;
    }
}

// The picture the shown display registers describe: both circuits, the output's extent
// (the frame sized to it) and the merge settings. False when the output is off: the frame
// is then the black picture of the described size.
struct Picture {
    Circuit c1, c2;
    int x0 = 0, y0 = 0;
    uint32_t bgc = 0;
    bool slbg = false, mmod = false;
    int alp = 0;
};

bool picture(State &s, Picture &pic) {
    const uint64_t pmode = s.shown[Priv::PMODE];
    pic.c1 = circuit(s, s.shown, 1);
    pic.c2 = circuit(s, s.shown, 2);
    Frame &fr = s.frame;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (const Circuit *c : {&pic.c1, &pic.c2})
        if (c->on) {
            x0 = std::min(x0, c->px), y0 = std::min(y0, c->py);
            x1 = std::max(x1, c->px + c->w), y1 = std::max(y1, c->py + c->h);
        }
    if (x0 > x1) {
        // Output off: a black picture the size the display registers describe.
        const Circuit *c = pic.c2.described ? &pic.c2 : pic.c1.described ? &pic.c1 : nullptr;
        fr.width = c ? c->w : 0;
        fr.height = c ? c->h : 0;
        fr.rgb.assign(size_t(fr.width) * size_t(fr.height) * 3, 0);
        return false;
    }
    pic.x0 = x0, pic.y0 = y0;
    fr.width = x1 - x0;
    fr.height = y1 - y0;
    fr.rgb.resize(size_t(fr.width) * size_t(fr.height) * 3);
    const uint64_t bg = s.shown[Priv::BGCOLOR];
    pic.bgc = uint32_t(get(bg, f::BGCOLOR_R)) | uint32_t(get(bg, f::BGCOLOR_G)) << 8 |
              uint32_t(get(bg, f::BGCOLOR_B)) << 16;
    pic.slbg = get(pmode, f::PMODE_SLBG);
    pic.mmod = get(pmode, f::PMODE_MMOD);
    pic.alp = int(get(pmode, f::PMODE_ALP));
    return true;
}

} // namespace

void scan_out(State &s) {
    Picture pic;
    if (!picture(s, pic)) return;
    const Circuit &c1 = pic.c1, &c2 = pic.c2;
    // Circuit 2 alone over the whole picture, block-aligned: a plain copy.
    if (!c1.on && !pic.slbg && c2.px == pic.x0 && c2.py == pic.y0 && block_aligned(c2)) {
        copy_circuit(s, c2, s.frame);
        return;
    }
    merge_circuits(s, c1, c2, pic.slbg, pic.mmod, pic.alp, pic.bgc, pic.x0, pic.y0, s.frame);
}

void scan_out_reference(State &s) {
    Picture pic;
    if (!picture(s, pic)) return;
    const Circuit &c1 = pic.c1, &c2 = pic.c2;
    for (const Circuit *c : {&c1, &c2})
        if (c->on) s.pending.settle(s.mem, circuit_words(*c));
    uint8_t *p = s.frame.rgb.data();
    constexpr int K = choice::kMergeScale;
    for (int y = pic.y0; y < pic.y0 + s.frame.height; ++y)
        for (int x = pic.x0; x < pic.x0 + s.frame.width; ++x, p += 3) {
            uint32_t under = pic.bgc;
            if (!pic.slbg && inside(c2, x, y)) under = fetch(s, c2, x, y);
            if (!inside(c1, x, y)) {
                put_rgb(p, under);
                continue;
            }
            const uint32_t top = fetch(s, c1, x, y);
            const int a = pic.mmod ? pic.alp : std::min(2 * int(top >> 24), 255);
            for (int ch = 0; ch < 3; ++ch) {
                const int t = int((top >> (8 * ch)) & 0xFF), u = int((under >> (8 * ch)) & 0xFF);
                p[ch] = uint8_t((t * a + u * (K - a) + K / 2) / K);
            }
        }
}

uint32_t merge_channel_of(uint32_t top, uint32_t under, uint32_t factor) {
    return merge_channel(top, under, factor);
}

void merge8_of(const uint32_t *top, const uint32_t *under, int factor, bool plain, uint8_t *rgb) {
    const auto run = [&]<bool PixelAlpha, bool Plain>() {
        ToMerge<PixelAlpha, Plain> m;
        set_merge(m, under, under[0], factor, ToRgb{rgb, rgb + 24});
        if (kHaveAvx2)
            merge8_avx2(m, top);
        else
            put_cut(m, 0, top, 8);
    };
    if (factor < 0)
        plain ? run.template operator()<true, true>() : run.template operator()<true, false>();
    else
        plain ? run.template operator()<false, true>() : run.template operator()<false, false>();
}

void latch_picture(State &s) {
    std::memcpy(s.shown, s.priv, sizeof s.shown);
    s.scan_due = true;
    s.shown_n = 0;
    for (int n = 1; n <= 2; ++n) {
        const Circuit c = circuit(s, s.shown, n);
        if (!c.on || c.w <= 0 || c.h <= 0) continue;
        s.shown_words[s.shown_n++] = circuit_words(c);
    }
}

void settle_picture(State &s) {
    if (!s.scan_due) return;
    s.scan_due = false;
    scan_out(s);
}

void before_write(State &s, const WordRange *ranges, int n) {
    if (!s.scan_due) return;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < s.shown_n; ++j)
            if (ranges[i].lo <= s.shown_words[j].hi && s.shown_words[j].lo <= ranges[i].hi) {
                settle_picture(s);
                return;
            }
}

void before_draw(State &s, const DrawEnv &e) {
    if (!s.scan_due) return;
    const bool z = e.zk != Zk::kNone;
    const State::Target t{
        e.fl->psm, z ? e.zl->psm : -1, e.fl->bw, e.fbase, z ? e.zbase : 0, e.sx0, e.sx1, e.sy0,
        e.sy1};
    if (!(t == s.target)) {
        s.target = t;
        s.target_words[0] = layout_words(*e.fl, e.fbase, e.sx0, e.sx1, e.sy0, e.sy1);
        if (z) s.target_words[1] = layout_words(*e.zl, e.zbase, e.sx0, e.sx1, e.sy0, e.sy1);
    }
    before_write(s, s.target_words, z ? 2 : 1);
}

bool picture_source(State &s, const uint64_t *r, int px, int py, int *psm, uint32_t *fbp,
                    uint32_t *fbw, int *x, int *y) {
    const Circuit c1 = circuit(s, r, 1), c2 = circuit(s, r, 2);
    int x0 = 1 << 30, y0 = 1 << 30;
    for (const Circuit *c : {&c1, &c2})
        if (c->on) x0 = std::min(x0, c->px), y0 = std::min(y0, c->py);
    const int ox = x0 + px, oy = y0 + py;
    // Circuit 1 is merged over circuit 2; where it covers the pixel, it is what shows.
    const bool slbg = get(r[Priv::PMODE], f::PMODE_SLBG);
    const Circuit *c = inside(c1, ox, oy) ? &c1 : !slbg && inside(c2, ox, oy) ? &c2 : nullptr;
    if (!c) return false;
    const uint64_t fb = r[c == &c1 ? Priv::DISPFB1 : Priv::DISPFB2];
    const uint32_t row = uint32_t(oy - c->py);
    *psm = c->psm;
    *fbp = uint32_t(get(fb, f::DISPFB_FBP));
    *fbw = uint32_t(get(fb, f::DISPFB_FBW));
    *x = int((c->dbx + uint32_t(ox - c->px)) & 2047);
    *y = int((c->dby + (c->halve ? row / 2 : row)) & 2047);
    return true;
}

} // namespace ps2sim::gs

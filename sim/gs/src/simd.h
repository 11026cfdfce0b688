// The routines more than one wide path uses (GS_AVX2 and kHaveAvx2 come with raster.h).
#pragma once

#include <immintrin.h>

#include "choices.h"

#include "raster.h"

namespace ps2sim::gs {

// The lanes of m whose new depth z passes test Ztst (2 GEQUAL, 3 GREATER; 1 ALWAYS keeps
// m) against the stored words, unsigned: z >= old where max(z, old) is z, z > old where
// it is not old. PSMZ24 compares the low 24 bits of its words.
template <Zk K, int Ztst> GS_AVX2 inline __m256i depth_pass8(__m256i z, __m256i stored, __m256i m) {
    if constexpr (Ztst == 1) {
        return m;
    } else {
        if constexpr (K == Zk::k24) stored = _mm256_and_si256(stored, _mm256_set1_epi32(0xFFFFFF));
        const __m256i hi = _mm256_max_epu32(z, stored);
        if constexpr (Ztst == 3)
            return _mm256_andnot_si256(_mm256_cmpeq_epi32(hi, stored), m);
        else
            return _mm256_and_si256(_mm256_cmpeq_epi32(hi, z), m);
    }
}

// The eight pixels x = 8k..8k+7 of a row sit in one 64-byte line of their block, at words
// {0, 1, 4, 5, 8, 9, 12, 13} (+2 on odd rows): the lanes that scatter them into the line's
// two halves, and the words of the line that belong to the row.
struct LineLanes {
    __m256i s_lo, s_hi, own;
};
GS_AVX2 inline LineLanes line_lanes(int odd) {
    return {
        odd ? _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 2, 3) : _mm256_setr_epi32(0, 1, 0, 0, 2, 3, 0, 0),
        odd ? _mm256_setr_epi32(0, 0, 4, 5, 0, 0, 6, 7) : _mm256_setr_epi32(4, 5, 0, 0, 6, 7, 0, 0),
        odd ? _mm256_setr_epi32(0, 0, -1, -1, 0, 0, -1, -1)
            : _mm256_setr_epi32(-1, -1, 0, 0, -1, -1, 0, 0)};
}

// Four channels to RGBA words, each clamped to 0..255 by the saturating packs (a value
// beyond the 16-bit range saturates the same way).
GS_AVX2 inline __m256i avx_pack(__m256i r, __m256i g, __m256i b, __m256i a) {
    const int f = choice::kColourFraction;
    const __m256i rg = _mm256_packs_epi32(_mm256_srai_epi32(r, f), _mm256_srai_epi32(g, f));
    const __m256i ba = _mm256_packs_epi32(_mm256_srai_epi32(b, f), _mm256_srai_epi32(a, f));
    // Per 128-bit lane: r0-3 g0-3 b0-3 a0-3 as bytes; interleave to r0 g0 b0 a0 ...
    const __m256i bytes = _mm256_packus_epi16(rg, ba);
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(bytes, order);
}
// Depth per lane: >> 16 of the 64-bit values, clamped to [0, zmax].
GS_AVX2 inline __m256i avx_depth(__m256i v, __m256i zmax) {
    v = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), v), v);
    v = _mm256_srli_epi64(v, choice::kDepthFraction);
    return _mm256_blendv_epi8(v, zmax, _mm256_cmpgt_epi64(v, zmax));
}
// The two halves of one 64-byte line of each buffer, in their lanes m: the colour words
// under the frame mask, then, when depth is written, the depth words (PSMZ24 keeps each
// word's top byte as loaded before the colour store).
struct LineStore {
    __m256i p0, p1, m0, m1, z0, z1, zl0, zl1;
};
template <Zk K>
GS_AVX2 inline void store_lines(uint32_t *fline, uint32_t *zline, LineStore l, __m256i keep,
                                bool masked, bool zw) {
    const __m256i f0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(fline));
    const __m256i f1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(fline + 8));
    if (masked) {
        l.p0 = _mm256_or_si256(_mm256_andnot_si256(keep, l.p0), _mm256_and_si256(keep, f0));
        l.p1 = _mm256_or_si256(_mm256_andnot_si256(keep, l.p1), _mm256_and_si256(keep, f1));
    }
    _mm256_store_si256(reinterpret_cast<__m256i *>(fline), _mm256_blendv_epi8(f0, l.p0, l.m0));
    _mm256_store_si256(reinterpret_cast<__m256i *>(fline + 8), _mm256_blendv_epi8(f1, l.p1, l.m1));
    if constexpr (K != Zk::kNone) {
        // Where each pixel's depth is its colour word (a depth-mode frame over its own depth
        // buffer), the colour is written last, as the general pipeline does.
        if (!zw || zline == fline) return;
        const __m256i top = _mm256_set1_epi32(K == Zk::k24 ? int(0xFF000000u) : 0);
        const __m256i w0 = _mm256_or_si256(l.z0, _mm256_and_si256(l.zl0, top));
        const __m256i w1 = _mm256_or_si256(l.z1, _mm256_and_si256(l.zl1, top));
        _mm256_store_si256(reinterpret_cast<__m256i *>(zline), _mm256_blendv_epi8(l.zl0, w0, l.m0));
        _mm256_store_si256(reinterpret_cast<__m256i *>(zline + 8),
                           _mm256_blendv_epi8(l.zl1, w1, l.m1));
    }
}

} // namespace ps2sim::gs

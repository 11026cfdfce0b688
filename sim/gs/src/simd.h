// The routines more than one wide path uses (GS_AVX2 and kHaveAvx2 come with raster.h).
#pragma once

#include <immintrin.h>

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

} // namespace ps2sim::gs

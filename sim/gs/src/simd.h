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

} // namespace ps2sim::gs

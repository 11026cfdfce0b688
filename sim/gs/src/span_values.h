// The values a row of pixels steps through, as the stored pixel takes them, and the checks
// that let a wide path step them in narrow lanes. Shared by the plain and textured rows.
#pragma once

#include <cstdint>

#include "choices.h"
#include "raster.h"

namespace ps2sim::gs {

// A colour channel (24 fraction bits) clamped to 0..255.
inline int chan(int64_t v) {
    v >>= choice::kColourFraction;
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}
// A depth (16 fraction bits) clamped to the buffer's range.
inline uint32_t depth(const DrawEnv &e, int64_t v) {
    v >>= choice::kDepthFraction;
    return v < 0 ? 0 : uint64_t(v) > e.zmax ? e.zmax : uint32_t(v);
}

// Whether every colour value of n pixels from at by st fits 32-bit lanes. Values are linear
// along a row, so both ends fitting is enough. Bits above the range, gathered without
// branches: the ends within 32 bits, and steps under 2^40 so that the far end (n < 2048)
// is computed without overflow.
inline bool colour_fits_32(const Attr &at, const Attr &st, int n) {
    const int64_t vs[4] = {at.r, at.g, at.b, at.a}, ss[4] = {st.r, st.g, st.b, st.a};
    uint64_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const uint64_t v = uint64_t(vs[k]), s = uint64_t(ss[k]);
        const uint64_t w = v + s * uint64_t(n - 1);
        out |= (v + 0x80000000u) >> 32 | (w + 0x80000000u) >> 32 | (s + (uint64_t{1} << 40)) >> 41;
    }
    return out == 0;
}

// Depth is linear along a row: in range at both ends, in range everywhere.
inline bool depth_in_range(const DrawEnv &e, int n, int64_t z, int64_t dz) {
    const int64_t za = z, zb = z + int64_t(n - 1) * dz;
    const int64_t top = (int64_t(e.zmax) + 1) << choice::kDepthFraction;
    return za >= 0 && zb >= 0 && za < top && zb < top && n < 2048 && dz > -(int64_t{1} << 40) &&
           dz < (int64_t{1} << 40);
}

} // namespace ps2sim::gs

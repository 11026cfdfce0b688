// Finishing a sampled textured (or fogged) row: finish_row (texture.h) picks one of these.
// Each draws what the general one draws; the tests hold them to that.
#pragma once

#include <cstdint>

#include "raster.h"

namespace ps2sim::gs {

// One pixel at a time through the texture function, fog and draw_pixel.
void finish_row_general(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                        const uint8_t *fog, Attr at, const Attr &step);
// The same without the pixel probe's detour, for processors without AVX2.
void finish_row_scalar(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                       const uint8_t *fog, Attr at, const Attr &step);
// Eight pixels at a time (call only where kHaveAvx2); false, having drawn nothing, for
// what it leaves to the others: 16-bit frames and depth, the destination alpha test, a
// pixel probe, colour ramps beyond 32 bits.
bool finish_row_wide(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                     const uint8_t *fog, const Attr &at, const Attr &step);

struct RowStep;
// Values 0..n-1 of an exact plane stepped along a row, held within [lo, hi]; out has room
// for n rounded up to a multiple of 8.
void step_row(const RowStep &s, int n, int64_t lo, int64_t hi, int32_t *out);

} // namespace ps2sim::gs

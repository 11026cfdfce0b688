// Page, block and column arrangement of local memory, and raw pixels of every mode. Both
// the block order inside a page and the pixel order inside a block split into a part that
// depends on x only and one that depends on y only (the bits never overlap), which is what
// makes two tables enough.
#include <algorithm>
#include <cassert>

#include "depth.h"
#include "ps2sim/gs.h"
#include "psm.h"
#include "raster.h"

namespace ps2sim::gs {
namespace {

struct Geometry {
    bool bits16;
    int xor_x, xor_y; // the depth modes flip block-number bits 3 and 4 (XOR 24)
    bool s;           // PSMCT16S/PSMZ16S block order
};

// The block order of a 32- or 16-bit mode.
Geometry geometry(const PsmInfo &p) {
    return {p.order != BlockOrder::k32, p.xor_x, p.xor_y, p.order == BlockOrder::k16S};
}

// Block number inside the page: the x part (block column bx) and the y part (row by).
uint32_t block_x(const Geometry &g, uint32_t bx) {
    uint32_t v;
    if (!g.bits16)
        v = (bx >> 2) * 16 + ((bx >> 1) & 1) * 4 + (bx & 1);
    else if (!g.s)
        v = (bx >> 1) * 8 + (bx & 1) * 2;
    else
        v = (bx >> 1) * 16 + (bx & 1) * 2;
    return v ^ g.xor_x;
}
uint32_t block_y(const Geometry &g, uint32_t by) {
    uint32_t v;
    if (!g.bits16)
        v = (by >> 1) * 8 + (by & 1) * 2;
    else if (!g.s)
        v = (by >> 2) * 16 + ((by >> 1) & 1) * 4 + (by & 1);
    else
        v = ((by >> 1) & 1) * 8 + (by >> 2) * 4 + (by & 1);
    return v ^ g.xor_y;
}

// The 8- and 4-bit modes: a page of 128 x 64 (T8) or 128 x 128 (T4) texels holds the
// PSMCT32 (T8) or PSMCT16 (T4) block order; inside a block, each column of four rows keeps
// its texels in a word order whose two halves swap on rows 2-3 of an even column and rows
// 0-1 of an odd one. That swap is the XOR of one address bit chosen by the row alone, so
// address = (x part + y part) ^ (swap(y) << flip_shift). Units: bytes (T8), nibbles (T4).
constexpr Geometry kG32{false, 0, 0, false}, kG16{true, 0, 0, false};

uint32_t small_x(bool four, uint32_t x) {
    if (!four)
        return 8192 * (x >> 7) + 256 * block_x(kG32, (x >> 4) & 7) + 2 * ((x >> 3) & 1) +
               4 * (x & 1) + 16 * ((x >> 1) & 1) + 32 * ((x >> 2) & 1);
    return 16384 * (x >> 7) + 512 * block_x(kG16, (x >> 5) & 3) + 2 * ((x >> 3) & 1) +
           4 * ((x >> 4) & 1) + 8 * (x & 1) + 32 * ((x >> 1) & 1) + 64 * ((x >> 2) & 1);
}
uint32_t small_y(bool four, uint32_t bw, uint32_t y) {
    const uint32_t pw = bw >> 1; // pages of 128 texels a row
    if (!four)
        return 8192 * pw * (y >> 6) + 256 * block_y(kG32, (y >> 4) & 3) + 64 * ((y >> 2) & 3) +
               ((y >> 1) & 1) + 8 * (y & 1);
    return 16384 * pw * (y >> 7) + 512 * block_y(kG16, (y >> 4) & 7) + 128 * ((y >> 2) & 3) +
           ((y >> 1) & 1) + 16 * (y & 1);
}
void build_small_layout(Layout &l, bool four) {
    l.bits16 = false;
    l.unit = four ? 3 : 2;
    l.block_w = four ? 32 : 16;
    l.flip_shift = four ? 6 : 5;
    l.mask = (four ? 8 : 4) * kMemWords - 1;
    for (uint32_t x = 0; x < 2048; ++x)
        l.col[x] = small_x(four, x);
    for (uint32_t y = 0; y < 2048; ++y)
        l.row[y] = small_y(four, l.bw, y);
}

} // namespace

void build_layout(Layout &l, int psm, uint32_t bw) {
    assert(bw < 64); // a 6-bit field
    l.psm = psm;
    l.bw = bw;
    l.flip_shift = 0;
    const PsmInfo *p = psm_info(psm);
    l.page_w = p ? p->page_w : 64; // no mode: laid out as PSMCT32
    l.page_h = p ? p->page_h : 32;
    if (p && (p->order == BlockOrder::k8 || p->order == BlockOrder::k4)) {
        build_small_layout(l, p->order == BlockOrder::k4);
        return;
    }
    const Geometry g = p ? geometry(*p) : Geometry{false, 0, 0, false};
    l.bits16 = g.bits16;
    l.unit = g.bits16 ? 1 : 0;
    if (!g.bits16) {
        // Page 64 x 32, block 8 x 8, 64 words a block.
        l.block_w = 8;
        l.mask = kMemWords - 1;
        for (uint32_t x = 0; x < 2048; ++x)
            l.col[x] =
                2048 * (x >> 6) + 64 * block_x(g, (x >> 3) & 7) + ((x >> 1) & 3) * 4 + (x & 1);
        for (uint32_t y = 0; y < 2048; ++y)
            l.row[y] = 2048 * bw * (y >> 5) + 64 * block_y(g, (y >> 3) & 3) + ((y >> 1) & 3) * 16 +
                       (y & 1) * 2;
    } else {
        // Page 64 x 64, block 16 x 8, 128 halfwords a block.
        l.block_w = 16;
        l.mask = 2 * kMemWords - 1;
        for (uint32_t x = 0; x < 2048; ++x)
            l.col[x] = 4096 * (x >> 6) + 128 * block_x(g, (x >> 4) & 3) + ((x >> 1) & 3) * 8 +
                       (x & 1) * 2 + ((x >> 3) & 1);
        for (uint32_t y = 0; y < 2048; ++y)
            l.row[y] = 4096 * bw * (y >> 6) + 128 * block_y(g, (y >> 3) & 7) + ((y >> 1) & 3) * 32 +
                       (y & 1) * 4;
    }
}

WordRange layout_words(const Layout &l, uint32_t base, int x0, int x1, int y0, int y1) {
    const WordRange all{0, kMemWords - 1};
    if (x0 < 0 || y0 < 0 || x1 > 2047 || y1 > 2047 || x0 > x1 || y0 > y1) return all;
    const auto [r0, r1] = std::minmax_element(l.row + y0, l.row + y1 + 1);
    const auto [c0, c1] = std::minmax_element(l.col + x0, l.col + x1 + 1);
    const uint64_t lo = uint64_t(base) + *r0 + *c0, hi = uint64_t(base) + *r1 + *c1;
    if (hi > l.mask) return all; // wraps round
    return {uint32_t(lo >> l.unit), uint32_t(hi >> l.unit)};
}

uint32_t read_texel(const uint32_t *mem, int psm, uint32_t bp, uint32_t bw, uint32_t x,
                    uint32_t y) {
    const PsmInfo *p = psm_info(psm);
    if (!p) return mem[0]; // no mode: its addresses are all 0
    const uint32_t a = pixel_address(psm, bp, bw, x, y);
    switch (p->unit) {
    case 3:
        return (mem[a >> 3] >> (4 * (a & 7))) & 0xF;
    case 2:
        return (mem[a >> 2] >> (8 * (a & 3))) & 0xFF;
    case 1:
        return read16(mem, a);
    default:
        return (mem[a] >> p->shift) & p->value_mask();
    }
}

void write_texel(uint32_t *mem, int psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                 uint32_t v) {
    const PsmInfo *p = psm_info(psm);
    if (!p) return;
    const uint32_t a = pixel_address(psm, bp, bw, x, y);
    auto bits = [](uint32_t &w, int shift, uint32_t mask, uint32_t value) {
        w = (w & ~(mask << shift)) | ((value & mask) << shift);
    };
    switch (p->unit) {
    case 3:
        bits(mem[a >> 3], 4 * int(a & 7), 0xF, v);
        break;
    case 2:
        bits(mem[a >> 2], 8 * int(a & 3), 0xFF, v);
        break;
    case 1:
        write16(mem, a, v);
        break;
    default:
        bits(mem[a], p->shift, p->value_mask(), v);
        break;
    }
}

} // namespace ps2sim::gs

namespace ps2sim {

uint32_t pixel_address(int psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    x &= 2047;
    y &= 2047;
    const gs::PsmInfo *p = gs::psm_info(psm);
    if (!p) return 0;
    if (p->order == gs::BlockOrder::k8 || p->order == gs::BlockOrder::k4) {
        const bool four = p->order == gs::BlockOrder::k4;
        const uint32_t a =
            bp * (four ? 512 : 256) + gs::small_x(four, x) + gs::small_y(four, bw, y);
        return (a & ((four ? 8 : 4) * gs::kMemWords - 1)) ^ (gs::small_swap(y) << (four ? 6 : 5));
    }
    const gs::Geometry g = gs::geometry(*p);
    if (!g.bits16) {
        uint32_t block = bp + 32 * (bw * (y >> 5) + (x >> 6)) + gs::block_x(g, (x >> 3) & 7) +
                         gs::block_y(g, (y >> 3) & 3);
        uint32_t word = (y & 7) / 2 * 16 + (x & 7) / 2 * 4 + (y & 1) * 2 + (x & 1);
        return (64 * block + word) & (gs::kMemWords - 1);
    }
    uint32_t block = bp + 32 * (bw * (y >> 6) + (x >> 6)) + gs::block_x(g, (x >> 4) & 3) +
                     gs::block_y(g, (y >> 3) & 7);
    uint32_t hw =
        (y & 7) / 2 * 32 + ((x >> 1) & 3) * 8 + (y & 1) * 4 + (x & 1) * 2 + ((x >> 3) & 1);
    return (128 * block + hw) & (2 * gs::kMemWords - 1);
}

} // namespace ps2sim

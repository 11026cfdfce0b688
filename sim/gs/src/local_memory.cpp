// Page, block and column arrangement of local memory. Both the block order inside a page
// and the pixel order inside a block split into a part that depends on x only and one that
// depends on y only (the bits never overlap), which is what makes two tables enough.
#include "ps2sim/gs.h"
#include "raster.h"

namespace ps2sim::gs {
namespace {

struct Geometry {
    bool bits16;
    int xor_x, xor_y; // the depth modes flip block-number bits 3 and 4 (XOR 24)
    bool s;           // PSMCT16S/PSMZ16S block order
};

bool geometry(int psm, Geometry &g) {
    switch (psm) {
    case kPsmCT32:
    case kPsmCT24:
    case kPsmT8H:
    case kPsmT4HL:
    case kPsmT4HH:
        g = {false, 0, 0, false};
        return true;
    case kPsmZ32:
    case kPsmZ24:
        g = {false, 16, 8, false};
        return true;
    case kPsmCT16:
        g = {true, 0, 0, false};
        return true;
    case kPsmZ16:
        g = {true, 8, 16, false};
        return true;
    case kPsmCT16S:
        g = {true, 0, 0, true};
        return true;
    case kPsmZ16S:
        g = {true, 16, 8, true};
        return true;
    default:
        return false;
    }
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
    l.psm = psm;
    l.bw = bw;
    l.flip_shift = 0;
    if (psm == kPsmT8 || psm == kPsmT4) {
        build_small_layout(l, psm == kPsmT4);
        return;
    }
    Geometry g{};
    if (!geometry(psm, g)) g = {false, 0, 0, false};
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

} // namespace ps2sim::gs

namespace ps2sim {

uint32_t pixel_address(int psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    x &= 2047;
    y &= 2047;
    if (psm == kPsmT8 || psm == kPsmT4) {
        const bool four = psm == kPsmT4;
        const uint32_t a =
            bp * (four ? 512 : 256) + gs::small_x(four, x) + gs::small_y(four, bw, y);
        return (a & ((four ? 8 : 4) * gs::kMemWords - 1)) ^ (gs::small_swap(y) << (four ? 6 : 5));
    }
    gs::Geometry g{};
    if (!gs::geometry(psm, g)) return 0;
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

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

} // namespace

void build_layout(Layout &l, int psm, uint32_t bw) {
    Geometry g{};
    if (!geometry(psm, g)) g = {false, 0, 0, false};
    l.psm = psm;
    l.bw = bw;
    l.bits16 = g.bits16;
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
    gs::Geometry g{};
    if (!gs::geometry(psm, g)) return 0;
    x &= 2047;
    y &= 2047;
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

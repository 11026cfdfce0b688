// Local memory arrangement against the published block and column tables.
#include <gtest/gtest.h>

#include "gs_testing.h"

namespace {

using ps2sim::pixel_address;

struct BlockCase {
    const char *name;
    int psm;
    int rows, cols; // blocks in a page
    int block_w;    // pixels
    int table[8][8];
};

// Block order inside a page, row by row from the top.
const BlockCase kBlocks[] = {
    {"CT32",
     ps2sim::kPsmCT32,
     4,
     8,
     8,
     {{0, 1, 4, 5, 16, 17, 20, 21},
      {2, 3, 6, 7, 18, 19, 22, 23},
      {8, 9, 12, 13, 24, 25, 28, 29},
      {10, 11, 14, 15, 26, 27, 30, 31}}},
    {"CT24",
     ps2sim::kPsmCT24,
     4,
     8,
     8,
     {{0, 1, 4, 5, 16, 17, 20, 21},
      {2, 3, 6, 7, 18, 19, 22, 23},
      {8, 9, 12, 13, 24, 25, 28, 29},
      {10, 11, 14, 15, 26, 27, 30, 31}}},
    {"Z32",
     ps2sim::kPsmZ32,
     4,
     8,
     8,
     {{24, 25, 28, 29, 8, 9, 12, 13},
      {26, 27, 30, 31, 10, 11, 14, 15},
      {16, 17, 20, 21, 0, 1, 4, 5},
      {18, 19, 22, 23, 2, 3, 6, 7}}},
    {"Z24",
     ps2sim::kPsmZ24,
     4,
     8,
     8,
     {{24, 25, 28, 29, 8, 9, 12, 13},
      {26, 27, 30, 31, 10, 11, 14, 15},
      {16, 17, 20, 21, 0, 1, 4, 5},
      {18, 19, 22, 23, 2, 3, 6, 7}}},
    {"CT16",
     ps2sim::kPsmCT16,
     8,
     4,
     16,
     {{0, 2, 8, 10},
      {1, 3, 9, 11},
      {4, 6, 12, 14},
      {5, 7, 13, 15},
      {16, 18, 24, 26},
      {17, 19, 25, 27},
      {20, 22, 28, 30},
      {21, 23, 29, 31}}},
    {"CT16S",
     ps2sim::kPsmCT16S,
     8,
     4,
     16,
     {{0, 2, 16, 18},
      {1, 3, 17, 19},
      {8, 10, 24, 26},
      {9, 11, 25, 27},
      {4, 6, 20, 22},
      {5, 7, 21, 23},
      {12, 14, 28, 30},
      {13, 15, 29, 31}}},
    {"Z16",
     ps2sim::kPsmZ16,
     8,
     4,
     16,
     {{24, 26, 16, 18},
      {25, 27, 17, 19},
      {28, 30, 20, 22},
      {29, 31, 21, 23},
      {8, 10, 0, 2},
      {9, 11, 1, 3},
      {12, 14, 4, 6},
      {13, 15, 5, 7}}},
    {"Z16S",
     ps2sim::kPsmZ16S,
     8,
     4,
     16,
     {{24, 26, 8, 10},
      {25, 27, 9, 11},
      {16, 18, 0, 2},
      {17, 19, 1, 3},
      {28, 30, 12, 14},
      {29, 31, 13, 15},
      {20, 22, 4, 6},
      {21, 23, 5, 7}}},
};

class BlockOrder : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockOrder, BlocksOfAPageFollowTheTable) {
    const BlockCase &c = GetParam();
    const uint32_t per_block = c.block_w == 8 ? 64 : 128; // pixels of the mode
    // A buffer two pages wide at block 64: the second page's blocks follow the first's.
    for (int page = 0; page < 2; ++page)
        for (int by = 0; by < c.rows; ++by)
            for (int bx = 0; bx < c.cols; ++bx) {
                const uint32_t a = pixel_address(c.psm, 64, 2, uint32_t(page * 64 + bx * c.block_w),
                                                 uint32_t(by * 8));
                EXPECT_EQ(a / per_block, uint32_t(64 + 32 * page + c.table[by][bx]))
                    << c.name << " page " << page << " block (" << bx << ", " << by << ")";
                EXPECT_EQ(a % per_block, 0u) << c.name;
            }
}

INSTANTIATE_TEST_SUITE_P(Formats, BlockOrder, testing::ValuesIn(kBlocks),
                         [](const auto &i) { return std::string(i.param.name); });

// Pixel order inside a block: the even and odd rows of the first column, then +16 (32-bit)
// or +32 (16-bit) per column of two rows.
TEST(ColumnOrder, ThirtyTwoBitBlock) {
    const int even[8] = {0, 1, 4, 5, 8, 9, 12, 13}, odd[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (int psm : {ps2sim::kPsmCT32, ps2sim::kPsmZ24})
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t want = uint32_t((y & 1 ? odd : even)[x] + 16 * (y / 2));
                EXPECT_EQ(pixel_address(psm, 0, 1, uint32_t(x), uint32_t(y)) % 64, want)
                    << psm << " (" << x << ", " << y << ")";
            }
}

TEST(ColumnOrder, SixteenBitBlock) {
    const int even[16] = {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27};
    const int odd[16] = {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31};
    for (int psm : {ps2sim::kPsmCT16, ps2sim::kPsmCT16S, ps2sim::kPsmZ16, ps2sim::kPsmZ16S})
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint32_t want = uint32_t((y & 1 ? odd : even)[x] + 32 * (y / 2));
                EXPECT_EQ(pixel_address(psm, 0, 1, uint32_t(x), uint32_t(y)) % 128, want)
                    << psm << " (" << x << ", " << y << ")";
            }
}

TEST(PageOrder, PagesRunRowMajorByBufferWidth) {
    // Width 3 pages: page (1, 1) is the fifth page of the buffer.
    EXPECT_EQ(pixel_address(ps2sim::kPsmCT32, 0, 3, 64, 32) / 2048, 4u);
    EXPECT_EQ(pixel_address(ps2sim::kPsmCT16, 0, 3, 64, 64) / 4096, 4u);
    // A page pointer P is block 32 P: FBP 150 starts at word 150 * 2048.
    EXPECT_EQ(pixel_address(ps2sim::kPsmCT32, 150 * 32, 10, 0, 0), 150u * 2048);
}

TEST(PageOrder, AddressesWrapAtFourMegabytes) {
    // The last block of memory, then the next block column wraps to block 0.
    EXPECT_EQ(pixel_address(ps2sim::kPsmCT32, 16383, 1, 0, 0), 16383u * 64);
    EXPECT_EQ(pixel_address(ps2sim::kPsmCT32, 16383, 1, 8, 0), 0u);
    EXPECT_EQ(pixel_address(ps2sim::kPsmCT16, 16383, 1, 16, 0), 128u); // block 16383 + 2
    // A pixel written at the wrapped address lands at the start of memory.
    ps2sim::Gs gs(false);
    gs.write_pixel(ps2sim::kPsmCT32, 16383, 1, 9, 0, 0xCAFEBABE);
    uint32_t w;
    std::memcpy(&w, gs.memory() + 4, 4);
    EXPECT_EQ(w, 0xCAFEBABEu);
}

} // namespace

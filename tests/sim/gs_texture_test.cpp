// Textures: the 4- and 8-bit layouts against the published tables, transfers, CLUT loads,
// and small scenes whose expected texels are worked out by hand. Frame: 64 x 32 PSMCT32 at
// page 0; textures from block 1024 up.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "gs_testing.h"

namespace {

using gstest::ad_packet;
using gstest::Packet;
using gstest::rgba;
using gstest::xyz;

// ---- Independent address arithmetic (the published tables) --------------------------------

constexpr int kT32[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                            {2, 3, 6, 7, 18, 19, 22, 23},
                            {8, 9, 12, 13, 24, 25, 28, 29},
                            {10, 11, 14, 15, 26, 27, 30, 31}};
constexpr int kT16[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
                            {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
constexpr int kT16S[8][4] = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26},  {9, 11, 25, 27},
                             {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};
constexpr int kC8[16][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
    {96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86},
    {104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94},
    {65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119},
    {73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127},
    {128, 132, 144, 148, 160, 164, 176, 180, 130, 134, 146, 150, 162, 166, 178, 182},
    {136, 140, 152, 156, 168, 172, 184, 188, 138, 142, 154, 158, 170, 174, 186, 190},
    {161, 165, 177, 181, 129, 133, 145, 149, 163, 167, 179, 183, 131, 135, 147, 151},
    {169, 173, 185, 189, 137, 141, 153, 157, 171, 175, 187, 191, 139, 143, 155, 159},
    {224, 228, 240, 244, 192, 196, 208, 212, 226, 230, 242, 246, 194, 198, 210, 214},
    {232, 236, 248, 252, 200, 204, 216, 220, 234, 238, 250, 254, 202, 206, 218, 222},
    {193, 197, 209, 213, 225, 229, 241, 245, 195, 199, 211, 215, 227, 231, 243, 247},
    {201, 205, 217, 221, 233, 237, 249, 253, 203, 207, 219, 223, 235, 239, 251, 255},
};
// C4 rows 0-3; rows 4-7, 8-11 and 12-15 add 128, 256 and 384 with the two halves of each
// row's eight-texel groups swapped exactly as rows 0-3 are (columns alternate).
constexpr int kC4[4][32] = {
    {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
     4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
    {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
     20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
    {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
     69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
    {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
     85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63},
};
// The published C4 table: odd columns (rows 4-7, 12-15) have the opposite half order of even
// ones, so row y takes rows 0-3 with the 64s swapped when column y>>2 is odd.
int c4(int x, int y) {
    const int c = y >> 2, r = y & 3;
    int v = kC4[r][x];
    if (c & 1) v ^= 64;
    return v + 128 * c;
}
int c32(int x, int y) {
    return (y >> 1) * 16 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
}
int c16(int x, int y) {
    return (y >> 1) * 32 + ((x >> 1) & 3) * 8 + (y & 1) * 4 + (x & 1) * 2 + (x >> 3);
}

// Bits of local memory at the independently computed address of texel (x, y).
uint32_t stored(const ps2sim::Gs &gs, int psm, uint32_t bp, uint32_t bw, int x, int y) {
    const uint8_t *m = gs.memory();
    auto word = [&](uint32_t w) {
        uint32_t v;
        std::memcpy(&v, m + 4 * (w & 0xFFFFF), 4);
        return v;
    };
    switch (psm) {
    case ps2sim::kPsmT8: {
        const uint32_t block = bp + 32 * ((bw >> 1) * uint32_t(y / 64) + uint32_t(x / 128)) +
                               uint32_t(kT32[(y >> 4) & 3][(x >> 4) & 7]);
        return m[(256 * block + uint32_t(kC8[y & 15][x & 15])) & 0x3FFFFF];
    }
    case ps2sim::kPsmT4: {
        const uint32_t block = bp + 32 * ((bw >> 1) * uint32_t(y / 128) + uint32_t(x / 128)) +
                               uint32_t(kT16[(y >> 4) & 7][(x >> 5) & 3]);
        const uint32_t n = (512 * block + uint32_t(c4(x & 31, y & 15))) & 0x7FFFFF;
        return (m[n >> 1] >> (4 * (n & 1))) & 15;
    }
    case ps2sim::kPsmCT16:
    case ps2sim::kPsmCT16S: {
        const auto &t = psm == ps2sim::kPsmCT16 ? kT16 : kT16S;
        const uint32_t block = bp + 32 * (bw * uint32_t(y / 64) + uint32_t(x / 64)) +
                               uint32_t(t[(y >> 3) & 7][(x >> 4) & 3]);
        const uint32_t h = 128 * block + uint32_t(c16(x & 15, y & 7));
        return (word(h >> 1) >> (16 * (h & 1))) & 0xFFFF;
    }
    default: {
        const uint32_t block = bp + 32 * (bw * uint32_t(y / 32) + uint32_t(x / 64)) +
                               uint32_t(kT32[(y >> 3) & 3][(x >> 3) & 7]);
        return word(64 * block + uint32_t(c32(x & 7, y & 7)));
    }
    }
}

int bits_of(int psm) {
    switch (psm) {
    case ps2sim::kPsmCT32:
    case ps2sim::kPsmZ32:
        return 32;
    case ps2sim::kPsmCT24:
        return 24;
    case ps2sim::kPsmCT16:
    case ps2sim::kPsmCT16S:
        return 16;
    case ps2sim::kPsmT8:
    case ps2sim::kPsmT8H:
        return 8;
    default:
        return 4;
    }
}

// IMAGE transfer of w x h texels given by value(x, y), packed as the mode packs them.
Packet upload(int psm, uint32_t bp, uint32_t bw, int x0, int y0, int w, int h,
              const std::function<uint32_t(int, int)> &value, bool eop = true,
              size_t keep = ~size_t{0}) {
    const int bits = bits_of(psm);
    std::vector<uint8_t> data;
    int nib = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            if (bits == 4) {
                if (nib == 0)
                    data.push_back(uint8_t(v & 15));
                else
                    data.back() |= uint8_t((v & 15) << 4);
                nib ^= 1;
                continue;
            }
            for (int b = 0; b < bits / 8; ++b)
                data.push_back(uint8_t(v >> (8 * b)));
        }
    if (keep < data.size()) data.resize(keep);
    return gstest::image_packet(psm, bp, bw, x0, y0, w, h, std::move(data), eop);
}

// ---- Memory ---------------------------------------------------------------------------------

TEST(TextureMemory, TransfersPlaceEveryFormatByTheLayoutTables) {
    // 40 x 20 texels at (100, 120) of a buffer 4 wide: crosses page columns and page rows of
    // every format.
    const int modes[] = {ps2sim::kPsmCT32,  ps2sim::kPsmCT24, ps2sim::kPsmCT16,
                         ps2sim::kPsmCT16S, ps2sim::kPsmT8,   ps2sim::kPsmT4,
                         ps2sim::kPsmT8H,   ps2sim::kPsmT4HL, ps2sim::kPsmT4HH};
    const uint32_t bp = 1024, bw = 4;
    for (int psm : modes) {
        ps2sim::Gs gs(false);
        // Words under the index formats hold something the transfer must keep.
        for (int y = 120; y < 140; ++y)
            for (int x = 100; x < 140; ++x)
                gs.write_pixel(ps2sim::kPsmCT32, bp, bw, x, y, 0x5A5A5A5A);
        auto value = [](int x, int y) {
            return uint32_t(x) * 0x01030507u + uint32_t(y) * 0x0B0D1113u + 0x44;
        };
        ASSERT_TRUE(gs.packet(upload(psm, bp, bw, 100, 120, 40, 20, value).bytes())) << psm;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint32_t v = value(x, y);
                const uint32_t got = stored(gs, psm, bp, bw, 100 + x, 120 + y);
                uint32_t want;
                switch (psm) {
                case ps2sim::kPsmCT24:
                    want = (v & 0xFFFFFF) | 0x5A000000;
                    break;
                case ps2sim::kPsmCT16:
                case ps2sim::kPsmCT16S:
                    want = v & 0xFFFF;
                    break;
                case ps2sim::kPsmT8:
                case ps2sim::kPsmT4:
                    want = v & (psm == ps2sim::kPsmT8 ? 0xFF : 0xF);
                    break;
                case ps2sim::kPsmT8H:
                    want = (v & 0xFF) << 24 | 0x5A5A5A;
                    break;
                case ps2sim::kPsmT4HL:
                    want = (v & 0xF) << 24 | 0x505A5A5A;
                    break;
                case ps2sim::kPsmT4HH:
                    want = (v & 0xF) << 28 | 0x0A5A5A5A;
                    break;
                default:
                    want = v;
                    break;
                }
                ASSERT_EQ(got, want) << "psm 0x" << std::hex << psm << std::dec << " texel ("
                                     << 100 + x << ", " << 120 + y << ")";
                ASSERT_EQ(gs.read_pixel(psm, bp, bw, 100 + x, 120 + y),
                          psm == ps2sim::kPsmCT24 ? v & 0xFFFFFF
                          : bits_of(psm) == 32    ? v
                          : bits_of(psm) == 16    ? v & 0xFFFF
                                                  : v & ((1u << bits_of(psm)) - 1))
                    << psm;
            }
    }
}

TEST(TextureMemory, FourBitTransfersTakeLowNibbleFirstAndAnyWidth) {
    ps2sim::Gs gs(false);
    // Three texels: bytes 0x21, 0x?3; the unused high nibble of the last byte is dropped and
    // the transfer ends.
    gs.write_reg(0x50, uint64_t(1024) << 32 | uint64_t(2) << 48 | uint64_t(ps2sim::kPsmT4) << 56);
    gs.write_reg(0x51, 0);
    gs.write_reg(0x52, 3 | uint64_t(1) << 32);
    gs.write_reg(0x53, 0);
    gs.write_reg(0x54, 0xFFFFFFFF'FFFF9321ull);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmT4, 1024, 2, 0, 0), 1u);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmT4, 1024, 2, 1, 0), 2u);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmT4, 1024, 2, 2, 0), 3u);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmT4, 1024, 2, 3, 0), 0u);
}

// TRXDIR 2: copies at once in DIR order, converting nothing.
TEST(TextureMemory, LocalCopiesFollowTheirDirection) {
    struct Case {
        int dir;
        uint32_t want[9];
    } cases[] = {
        {0, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, // left to right onto itself: the first texel runs on
        {2, {1, 1, 2, 3, 4, 5, 6, 7, 8}}, // right to left: a shift, as memmove
    };
    for (const Case &c : cases) {
        ps2sim::Gs gs(false);
        for (int x = 0; x < 9; ++x)
            gs.write_pixel(ps2sim::kPsmT8, 1024, 2, x, 5, uint32_t(x + 1));
        ASSERT_TRUE(gs.packet(
            ad_packet({{0x50, 1024 | 2ull << 16 | uint64_t(ps2sim::kPsmT8) << 24 | 1024ull << 32 |
                                  2ull << 48 | uint64_t(ps2sim::kPsmT8) << 56},
                       {0x51, 5ull << 16 | 1ull << 32 | 5ull << 48 | uint64_t(c.dir) << 59},
                       {0x52, 8 | 1ull << 32},
                       {0x53, 2}})
                .bytes()));
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(gs.read_pixel(ps2sim::kPsmT8, 1024, 2, x, 5), c.want[x])
                << "DIR " << c.dir << " x " << x;
    }
    // Bottom-up rows (DIR 1) for a copy one row down; index destinations keep their words.
    ps2sim::Gs gs(false);
    for (int y = 0; y < 3; ++y)
        gs.write_pixel(ps2sim::kPsmCT32, 1024, 1, 0, y, 0x00ABCDEF | uint32_t(y + 1) << 24);
    ASSERT_TRUE(gs.packet(
        ad_packet({{0x50, 1024 | 1ull << 16 | uint64_t(ps2sim::kPsmT8H) << 24 | 1024ull << 32 |
                              1ull << 48 | uint64_t(ps2sim::kPsmT8H) << 56},
                   {0x51, 1ull << 48 | 1ull << 59},
                   {0x52, 1 | 2ull << 32},
                   {0x53, 2}})
            .bytes()));
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmCT32, 1024, 1, 0, 1), 0x01ABCDEFu);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmCT32, 1024, 1, 0, 2), 0x02ABCDEFu);
}

// ---- Drawing fixture --------------------------------------------------------------------

constexpr uint32_t kTex = 1024, kTex2 = 1100, kClut = 1200, kClut2 = 1210;

struct Tex0 {
    uint32_t tbp = kTex, tbw = 1;
    int psm = ps2sim::kPsmCT32, tw = 3, th = 3, tcc = 1, tfx = 1;
    uint32_t cbp = kClut;
    int cpsm = 0, csm = 0, csa = 0, cld = 1;
    uint64_t word() const {
        return uint64_t(tbp) | uint64_t(tbw) << 14 | uint64_t(psm) << 20 | uint64_t(tw) << 26 |
               uint64_t(th) << 30 | uint64_t(tcc) << 34 | uint64_t(tfx) << 35 |
               uint64_t(cbp) << 37 | uint64_t(cpsm) << 51 | uint64_t(csm) << 55 |
               uint64_t(csa) << 56 | uint64_t(cld) << 61;
    }
};

// The 8 x 8 CT32 test texture: R and G from the texel position, alpha distinct per texel.
uint32_t texel(int x, int y) {
    return uint32_t(rgba(16 * x + 8, 16 * y + 8, 0x55, 16 * x + y));
}

class Textured : public testing::Test {
  public:
    ps2sim::Gs gs;
    void SetUp() override {
        gs.reset(true);
        gs.write_reg(0x4C, 0 | 1ull << 16);              // FRAME_1: page 0, 64 wide, CT32
        gs.write_reg(0x4E, 8 | 1ull << 24 | 1ull << 32); // ZBUF_1: Z24, masked
        gs.write_reg(0x47, 1u << 16 | 1u << 17);         // TEST_1: depth ALWAYS
        gs.write_reg(0x18, 0);
        gs.write_reg(0x40, 63ull << 16 | 31ull << 48);
        gs.write_reg(0x1A, 1);
        gs.write_reg(0x46, 1);
        gs.write_reg(0x3B, 0x80ull << 32); // TEXA: TA0 0, TA1 0x80
        gs.write_reg(0x14, 0);             // TEX1: nearest
        gs.write_reg(0x08, 0);             // CLAMP: repeat
        gs.write_reg(0x00, 6);             // the frame cleared to 0
        gs.write_reg(0x01, 0);
        gs.write_reg(0x05, xyz(0, 0, 0));
        gs.write_reg(0x05, xyz(64 * 16, 32 * 16, 0));
        send(upload(ps2sim::kPsmCT32, kTex, 1, 0, 0, 8, 8, texel));
    }
    void send(const Packet &p) { ASSERT_TRUE(gs.packet(p.bytes())); }
    void tex0(const Tex0 &t) { gs.write_reg(0x06, t.word()); }
    // A sprite in whole pixels with its UV in texels.
    void sprite(int x0, int y0, int x1, int y1, double u0, double v0, double u1, double v1,
                uint64_t c = rgba(0x80, 0x80, 0x80, 0x80), uint64_t bits = 0) {
        gs.write_reg(0x00, 6 | 1 << 4 | 1 << 8 | bits);
        gs.write_reg(0x01, c | uint64_t(0x3F800000) << 32);
        gs.write_reg(0x03, uint64_t(u0 * 16) | uint64_t(v0 * 16) << 16);
        gs.write_reg(0x05, xyz(x0 * 16, y0 * 16, 0));
        gs.write_reg(0x03, uint64_t(u1 * 16) | uint64_t(v1 * 16) << 16);
        gs.write_reg(0x05, xyz(x1 * 16, y1 * 16, 0));
    }
    uint32_t px(int x, int y) { return gs.read_pixel(ps2sim::kPsmCT32, 0, 1, x, y); }
};

uint32_t chan(uint32_t c, int k) {
    return (c >> (8 * k)) & 0xFF;
}
uint32_t make(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return uint32_t(rgba(int(r), int(g), int(b), int(a)));
}
uint32_t lerp4(uint32_t a, uint32_t b, int w) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int ca = int(chan(a, k)), cb = int(chan(b, k));
        out |= uint32_t(ca + (((cb - ca) * w) >> 4)) << (8 * k);
    }
    return out;
}

// One feature per scene; each lists pixels and the value worked out for them.
TEST_F(Textured, ScenesOfOneFeatureEach) {
    struct Probe {
        int x, y;
        uint32_t want;
    };
    struct Scene {
        const char *name;
        std::function<void(Textured &)> draw;
        std::vector<Probe> probes;
    };
    static constexpr uint32_t grey = 0x80808080;
    const Scene scenes[] = {
        {"nearest 1:1 decal",
         [](Textured &t) {
             t.tex0({});
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8);
         },
         {{0, 0, texel(0, 0)}, {5, 3, texel(5, 3)}, {7, 7, texel(7, 7)}, {8, 0, 0}}},
        {"modulate",
         [](Textured &t) {
             Tex0 x;
             x.tfx = 0;
             t.tex0(x);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8, rgba(0x40, 0x80, 0xFF, 0x80));
         },
         // R halves, G unchanged, B 0x55 * 255 >> 7 = 169, A (At * 0x80) >> 7.
         {{3, 2, make((56 * 0x40) >> 7, 40, 169, 50)}, {6, 1, make(52, 24, 169, 97)}}},
        {"highlight clamps at 255",
         [](Textured &t) {
             Tex0 x;
             x.tfx = 2;
             t.tex0(x);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8, rgba(0xFF, 0xFF, 0xFF, 0xFF));
         },
         {{7, 7, make(255, 255, 255, 255)}}},
        {"highlight adds the vertex alpha",
         [](Textured &t) {
             Tex0 x;
             x.tfx = 2;
             t.tex0(x);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8, rgba(0x80, 0x80, 0x80, 0x20));
         },
         {{7, 1, make(120 + 0x20, 24 + 0x20, 0x55 + 0x20, 113 + 0x20)}}},
        {"highlight2 keeps the texture alpha",
         [](Textured &t) {
             Tex0 x;
             x.tfx = 3;
             t.tex0(x);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8, rgba(0x80, 0x80, 0x80, 0x20));
         },
         {{7, 1, make(120 + 0x20, 24 + 0x20, 0x55 + 0x20, 113)}}},
        {"TCC 0 takes the vertex alpha",
         [](Textured &t) {
             Tex0 x;
             x.tcc = 0;
             t.tex0(x);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8, rgba(1, 2, 3, 0x33));
         },
         {{4, 4, (texel(4, 4) & 0xFFFFFF) | 0x33000000}}},
        {"repeat",
         [](Textured &t) {
             t.tex0({});
             t.sprite(0, 0, 16, 8, 0, 0, 16, 8);
         },
         {{9, 2, texel(1, 2)}, {15, 0, texel(7, 0)}}},
        {"clamp",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x08, 1 | 1 << 2);
             t.sprite(0, 0, 16, 16, 0, 0, 16, 16);
         },
         {{12, 3, texel(7, 3)}, {2, 14, texel(2, 7)}}},
        {"region clamp",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x08, 2 | 2 << 2 | 2 << 4 | 5 << 14 | 1ull << 24 | 3ull << 34);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8);
         },
         {{0, 0, texel(2, 1)}, {4, 2, texel(4, 2)}, {7, 7, texel(5, 3)}}},
        {"region repeat",
         [](Textured &t) {
             t.tex0({});
             // u' = (u & 3) | 4, v' = (v & 1) | 2; MINU 11 is cut to the size: 11 & 7 = 3.
             t.gs.write_reg(0x08, 3 | 3 << 2 | 11 << 4 | 4 << 14 | 1ull << 24 | 2ull << 34);
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8);
         },
         {{1, 0, texel(5, 2)}, {6, 5, texel(6, 3)}}},
        {"bilinear magnification, taps wrapped one by one",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x14, 1 << 5); // MMAG linear
             t.sprite(0, 0, 16, 16, 0, 0, 8, 8);
         },
         // u at pixel x = x / 2: x = 4 -> taps 1 and 2 at 8/16, x = 3 -> tap 1 alone.
         {{3, 3, texel(1, 1)},
          {4, 3, lerp4(texel(1, 1), texel(2, 1), 8)},
          {0, 0, lerp4(lerp4(texel(7, 7), texel(0, 7), 8), lerp4(texel(7, 0), texel(0, 0), 8), 8)}}},
        {"bilinear 1:1 with half a texel offset is exact",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x14, 1 << 5);
             t.sprite(0, 0, 8, 8, 0.5, 0.5, 8.5, 8.5);
         },
         {{2, 5, texel(2, 5)}, {6, 1, texel(6, 1)}}},
        {"fog on a texture",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x3D, 0x10 | 0x20 << 8 | 0x30 << 16);
             t.gs.write_reg(0x00, 6 | 1 << 4 | 1 << 5 | 1 << 8);
             t.gs.write_reg(0x01, grey);
             t.gs.write_reg(0x03, 0);
             t.gs.write_reg(0x04, xyz(0, 0, 0) | 0xFFull << 56);
             t.gs.write_reg(0x03, 128 | 128 << 16);
             t.gs.write_reg(0x04, xyz(128, 128, 0) | 0x40ull << 56); // the second vertex's F
         },
         // C' = FOGCOL + ((C - FOGCOL) 0x40 + 128) >> 8; alpha untouched.
         {{2, 1, make(0x10 + (((40 - 0x10) * 0x40 + 128) >> 8), 0x20 + (((24 - 0x20) * 0x40 + 128) >> 8),
                      0x30 + (((0x55 - 0x30) * 0x40 + 128) >> 8), 33)}}},
        {"fog without a texture, interpolated over a triangle",
         [](Textured &t) {
             t.gs.write_reg(0x3D, 0x00FF00);
             t.gs.write_reg(0x00, 3 | 1 << 5);
             t.gs.write_reg(0x01, rgba(200, 0, 100, 0x80));
             t.gs.write_reg(0x04, xyz(0, 0, 0) | 0ull << 56);
             t.gs.write_reg(0x04, xyz(32 * 16, 0, 0) | 0xFFull << 56);
             t.gs.write_reg(0x04, xyz(0, 32 * 16, 0) | 0ull << 56);
         },
         // F = 255 x / 32 floored: 0 at x = 0 (all fog), 127 at x = 16.
         {{0, 0, make(0, 255, 0, 0x80)},
          {16, 0, make((200 * 127 + 128) >> 8, 255 + ((-255 * 127 + 128) >> 8), (100 * 127 + 128) >> 8, 0x80)}}},
        {"alpha test on the texture alpha",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x47, 1u << 16 | 1u << 17 | 1 | 5 << 1 | 0x40 << 4); // GEQUAL 0x40
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8);
         },
         {{3, 7, 0}, {4, 0, texel(4, 0)}}},
        {"AA1 replaces the texture alpha inside a triangle",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x00, 3 | 1 << 4 | 1 << 7 | 1 << 8); // AA1, no ABE
             t.gs.write_reg(0x01, grey);
             for (auto [x, y] : {std::pair{0, 0}, {16, 0}, {0, 16}}) {
                 t.gs.write_reg(0x03, uint64_t(x * 16) | uint64_t(y * 16) << 16);
                 t.gs.write_reg(0x05, xyz(x * 16, y * 16, 0));
             }
         },
         {{3, 3, (texel(3, 3) & 0xFFFFFF) | 0x80000000}, {6, 2, (texel(6, 2) & 0xFFFFFF) | 0x80000000}}},
        {"blend by the texture alpha",
         [](Textured &t) {
             t.tex0({});
             t.gs.write_reg(0x42, 0 | 1 << 2 | 0 << 4 | 1 << 6); // (Cs - Cd) As >> 7 + Cd
             t.sprite(0, 0, 8, 8, 0, 0, 8, 8, grey, 1 << 6);
         },
         // At of texel (4, 0) = 64: half of the source over black.
         {{4, 0, make(72 / 2, 8 / 2, 0x55 / 2, 64)}}},
    };
    for (const Scene &sc : scenes) {
        SetUp();
        sc.draw(*this);
        for (const Probe &p : sc.probes)
            EXPECT_EQ(px(p.x, p.y), p.want) << sc.name << " at (" << p.x << ", " << p.y << ")";
    }
}

// Palette colour of entry e in the 8-bit tests.
uint32_t pal(int e) {
    return make(uint32_t(e), uint32_t(255 - e), uint32_t(e ^ 0x5A), uint32_t(e / 2));
}
// 16-bit CLUT entry e: R = G = B = e, bit 15 on odd entries.
uint32_t pal16(int e) {
    return uint32_t(e * 0x0421 | (e & 1) << 15);
}
// Where a 256-entry CSM1 table keeps entry e: bits 3 and 4 swapped, 16 to a row.
std::pair<int, int> grid(int e) {
    return {(e & 7) | ((e & 0x10) >> 1), ((e & 8) >> 3) | ((e & 0xE0) >> 4)};
}

TEST(ClutGrid, FirstRowsAsPublished) {
    EXPECT_EQ(grid(16), std::make_pair(8, 0));
    EXPECT_EQ(grid(8), std::make_pair(0, 1));
    EXPECT_EQ(grid(32), std::make_pair(0, 2));
    EXPECT_EQ(grid(55), std::make_pair(15, 2));
}

TEST_F(Textured, IndexedAndExpandedFormats) {
    struct Case {
        const char *name;
        std::function<void(Textured &)> draw;
        std::function<uint32_t(int, int)> want; // over the 16 x 8 pixels drawn
    };
    auto idx8 = [](int x, int y) { return (x * 16 + y * 5) & 255; };
    auto idx4 = [](int x, int y) { return (x + 3 * y) & 15; };
    auto expand = [](uint32_t v, int ta0, int ta1) {
        return make((v & 31) << 3, ((v >> 5) & 31) << 3, ((v >> 10) & 31) << 3,
                    uint32_t((v & 0x8000) ? ta1 : ta0));
    };
    auto draw16x8 = [](Textured &t, Tex0 x) {
        t.tex0(x);
        t.sprite(0, 0, 16, 8, 0, 0, 16, 8);
    };
    const Case cases[] = {
        {"T8 through a CSM1 CT32 table",
         [&](Textured &t) {
             for (int e = 0; e < 256; ++e)
                 t.gs.write_pixel(0, kClut, 1, grid(e).first, grid(e).second, pal(e));
             t.send(upload(ps2sim::kPsmT8, kTex2, 2, 0, 0, 16, 8,
                           [&](int x, int y) { return uint32_t(idx8(x, y)); }));
             Tex0 x;
             x.psm = ps2sim::kPsmT8, x.tbp = kTex2, x.tbw = 2, x.tw = 4;
             draw16x8(t, x);
         },
         [&](int x, int y) { return pal(idx8(x, y)); }},
        {"T4 through a CT16 table at CSA 2, TEXA alphas",
         [&](Textured &t) {
             t.gs.write_reg(0x3B, 0x11 | 0x99ull << 32);
             for (int e = 0; e < 16; ++e) {
                 t.gs.write_pixel(ps2sim::kPsmCT16, kClut, 1, e & 7, e >> 3, pal16(e));
                 t.gs.write_pixel(ps2sim::kPsmCT16, kClut2, 1, e & 7, e >> 3, 0x7FFF);
             }
             t.send(upload(ps2sim::kPsmT4, kTex2, 2, 0, 0, 16, 8,
                           [&](int x, int y) { return uint32_t(idx4(x, y)); }));
             Tex0 x;
             x.psm = ps2sim::kPsmT4, x.tbp = kTex2, x.tbw = 2, x.tw = 4;
             x.cpsm = 2, x.csa = 2;
             t.tex0(x); // loads slots 32-47
             x.cbp = kClut2, x.csa = 0;
             t.tex0(x); // white into slots 0-15
             x.cld = 0, x.csa = 2;
             draw16x8(t, x);
         },
         [&](int x, int y) { return expand(pal16(idx4(x, y)), 0x11, 0x99); }},
        {"T4 through a CSM2 CT16 line (TEXCLUT)",
         [&](Textured &t) {
             for (int e = 0; e < 16; ++e)
                 t.gs.write_pixel(ps2sim::kPsmCT16, kClut2, 2, 16 + e, 2, pal16(15 - e));
             t.gs.write_reg(0x1C, 2 | 1 << 6 | 2 << 12); // CBW 2, COU 1, COV 2
             t.send(upload(ps2sim::kPsmT4, kTex2, 2, 0, 0, 16, 8,
                           [&](int x, int y) { return uint32_t(idx4(x, y)); }));
             Tex0 x;
             x.psm = ps2sim::kPsmT4, x.tbp = kTex2, x.tbw = 2, x.tw = 4;
             x.cbp = kClut2, x.cpsm = 2, x.csm = 1;
             draw16x8(t, x);
         },
         [&](int x, int y) { return expand(pal16(15 - idx4(x, y)), 0, 0x80); }},
        {"T8H, T4HL and T4HH read the top of 32-bit words",
         [&](Textured &t) {
             for (int e = 0; e < 256; ++e)
                 t.gs.write_pixel(0, kClut, 1, grid(e).first, grid(e).second, pal(e));
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 16; ++x)
                     t.gs.write_pixel(0, kTex2, 1, x, y, uint32_t(idx8(x, y)) << 24 | 0x123456);
             Tex0 x;
             x.psm = ps2sim::kPsmT8H, x.tbp = kTex2, x.tw = 4;
             t.tex0(x);
             t.sprite(0, 0, 16, 4, 0, 0, 16, 4);
             for (int e = 0; e < 16; ++e)
                 t.gs.write_pixel(0, kClut2, 1, e & 7, e >> 3, pal(e * 16));
             x.psm = ps2sim::kPsmT4HL, x.cbp = kClut2;
             t.tex0(x);
             t.sprite(0, 4, 16, 6, 0, 4, 16, 6);
             x.psm = ps2sim::kPsmT4HH;
             t.tex0(x);
             t.sprite(0, 6, 16, 8, 0, 6, 16, 8);
         },
         [&](int x, int y) {
             const int i = idx8(x, y);
             return y < 4 ? pal(i) : y < 6 ? pal((i & 15) * 16) : pal((i >> 4) * 16);
         }},
        {"CT24 and AEM: black is transparent, the rest TA0",
         [&](Textured &t) {
             t.gs.write_reg(0x3B, 0x44 | 1 << 15);
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 16; ++x)
                     t.gs.write_pixel(0, kTex2, 1, x, y, x == y ? 0xFF000000 : texel(x & 7, y));
             Tex0 x;
             x.psm = ps2sim::kPsmCT24, x.tbp = kTex2, x.tw = 4;
             draw16x8(t, x);
         },
         [&](int x, int y) { return x == y ? 0u : (texel(x & 7, y) & 0xFFFFFF) | 0x44000000; }},
        {"CT16: bit 15 gives TA1 even on black, AEM clears only 0x0000",
         [&](Textured &t) {
             t.gs.write_reg(0x3B, 0x44 | 1 << 15 | 0x99ull << 32);
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 16; ++x)
                     t.gs.write_pixel(ps2sim::kPsmCT16, kTex2, 1, x, y,
                                      x == 0   ? 0x8000
                                      : x == 1 ? 0
                                               : pal16(x + y));
             Tex0 x;
             x.psm = ps2sim::kPsmCT16, x.tbp = kTex2, x.tw = 4;
             draw16x8(t, x);
         },
         [&](int x, int y) {
             return x == 0 ? 0x99000000u : x == 1 ? 0u : expand(pal16(x + y), 0x44, 0x99);
         }},
        {"Z32 read with the depth layout",
         [&](Textured &t) {
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 16; ++x)
                     t.gs.write_pixel(ps2sim::kPsmZ32, kTex2, 1, x, y, texel(x & 7, y) ^ 0x10);
             Tex0 x;
             x.psm = ps2sim::kPsmZ32, x.tbp = kTex2, x.tw = 4;
             draw16x8(t, x);
         },
         [&](int x, int y) { return texel(x & 7, y) ^ 0x10; }},
    };
    for (const Case &c : cases) {
        SetUp();
        c.draw(*this);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(px(x, y), c.want(x, y)) << c.name << " at (" << x << ", " << y << ")";
    }
}

// Every CLD value, with CBP0/CBP1 carried between writes: each step changes the colour
// at both CLUT addresses, then draws; the picture shows whether the write loaded.
TEST_F(Textured, ClutLoadsFollowCld) {
    struct Step {
        int cld;
        uint32_t cbp;
        bool loads;
        int psm = ps2sim::kPsmT4;
    } steps[] = {
        {1, kClut, true},
        {0, kClut, false},
        {2, kClut, true},
        {4, kClut, false},
        {4, kClut2, true},
        {4, kClut2, false},
        {3, kClut, true},
        {5, kClut, false},
        {5, kClut2, true},
        {6, kClut, false},
        {7, kClut, false},
        {2, kClut, false, ps2sim::kPsmCT32}, // not indexed: no load, CBP0 stays kClut2
        {4, kClut2, false},
    };
    send(upload(ps2sim::kPsmT4, kTex2, 2, 0, 0, 8, 8, [](int, int) { return 0u; }));
    uint32_t shown = 0;
    int n = 0;
    for (const Step &st : steps) {
        ++n;
        const uint32_t colour = make(uint32_t(n), 0, 0, 0x80);
        gs.write_pixel(0, kClut, 1, 0, 0, colour);
        gs.write_pixel(0, kClut2, 1, 0, 0, colour);
        Tex0 x;
        x.psm = st.psm, x.tbp = kTex2, x.tbw = 2, x.cbp = st.cbp, x.cld = st.cld;
        tex0(x);
        x.psm = ps2sim::kPsmT4, x.cld = 0;
        tex0(x);
        sprite(0, 0, 8, 8, 0, 0, 8, 8);
        if (st.loads) shown = colour;
        EXPECT_EQ(px(3, 3), shown) << "step " << n << " CLD " << st.cld;
    }
}

// TEX2 replaces PSM and the CLUT fields of TEX0 and loads like it.
TEST_F(Textured, Tex2ChangesOnlyItsFieldsAndLoads) {
    Tex0 x;
    x.tbp = 77, x.tw = 5, x.th = 6, x.tfx = 2, x.cld = 0;
    tex0(x);
    for (int e = 0; e < 16; ++e)
        gs.write_pixel(0, kClut, 1, e & 7, e >> 3, pal(e));
    Tex0 y;
    y.tbp = 1, y.tw = 1, y.th = 1, y.tfx = 0, y.psm = ps2sim::kPsmT4, y.cbp = kClut, y.csa = 1;
    gs.write_reg(0x16, y.word());
    Tex0 want = x;
    want.psm = ps2sim::kPsmT4, want.cbp = kClut, want.csa = 1, want.cld = 1;
    EXPECT_EQ(gs.reg(0x06), want.word());
    // Loaded into slots 16-31: index 0 with CSA 1 reads entry 0.
    send(upload(ps2sim::kPsmT4, kTex2, 2, 0, 0, 8, 8, [](int x, int) { return uint32_t(x); }));
    want.tbp = kTex2, want.tbw = 2, want.tw = 3, want.th = 3, want.tfx = 1, want.cld = 0;
    tex0(want);
    sprite(0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_EQ(px(5, 2), pal(5));
}

TEST_F(Textured, TrianglesStripsFansLinesAndPerspective) {
    const uint32_t grey = 0x80808080;
    auto vtx = [&](double x, double y, double u, double v, int reg = 0x05) {
        gs.write_reg(0x03, uint64_t(u * 16) | uint64_t(v * 16) << 16);
        gs.write_reg(reg, xyz(int(x * 16), int(y * 16), 0));
    };
    auto every = [&](int x0, int y0, int x1, int y1, const char *what) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ASSERT_EQ(px(x, y), texel(x & 7, y & 7)) << what << " (" << x << ", " << y << ")";
    };
    tex0({});
    gs.write_reg(0x01, grey);
    // A strip and a fan each cover 16 x 16 with u = x, v = y: every pixel its texel.
    gs.write_reg(0x00, 4 | 1 << 4 | 1 << 8);
    vtx(0, 0, 0, 0), vtx(16, 0, 16, 0), vtx(0, 16, 0, 16), vtx(16, 16, 16, 16);
    every(0, 0, 16, 16, "strip");
    gs.write_reg(0x00, 5 | 1 << 4 | 1 << 8);
    vtx(24, 8, 8, 8), vtx(16, 0, 0, 0), vtx(32, 0, 16, 0), vtx(32, 16, 16, 16), vtx(16, 16, 0, 16),
        vtx(16, 0, 0, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            ASSERT_EQ(px(x, y), texel((x - 16) & 7, y & 7)) << "fan (" << x << ", " << y << ")";
    // A line: one texel a pixel along its row.
    gs.write_reg(0x00, 1 | 1 << 4 | 1 << 8);
    vtx(32, 20, 0, 4.5), vtx(40, 20, 8, 4.5);
    for (int x = 32; x < 40; ++x)
        EXPECT_EQ(px(x, 20), texel(x - 32, 4)) << "line x " << x;

    // STQ: Q falls from 1 to 1/4 across the top edge, S/Q reaches 1 at the right corner:
    // u = 8 s / q with s = x / 64, q = 1 - 3 x / 64 (x in pixels), v = 8 t / q, t = y / 16.
    SetUp();
    tex0({});
    gs.write_reg(0x00, 3 | 1 << 4);
    auto stq = [&](int x, int y, float s, float t, float q) {
        gs.write_reg(0x02, uint64_t(std::bit_cast<uint32_t>(s)) |
                               uint64_t(std::bit_cast<uint32_t>(t)) << 32);
        gs.write_reg(0x01, grey | uint64_t(std::bit_cast<uint32_t>(q)) << 32);
        gs.write_reg(0x05, xyz(x * 16, y * 16, 0));
    };
    stq(0, 0, 0, 0, 1), stq(16, 0, 0.25f, 0, 0.25f), stq(0, 16, 0, 1, 1);
    for (auto [x, y] : {std::pair{8, 0}, {12, 0}, {14, 0}, {4, 4}, {2, 9}}) {
        const double s = x / 64.0, t = y / 16.0, q = 1 - 3.0 * x / 64;
        const int u = int(std::floor(8 * s / q)), v = int(std::floor(8 * t / q));
        EXPECT_EQ(px(x, y), texel(u, v)) << "perspective (" << x << ", " << y << ")";
    }
    EXPECT_EQ(texel(1, 0), px(8, 0)); // not the affine texel 4
    // A sprite divides both corners by the second vertex's Q.
    SetUp();
    tex0({});
    gs.write_reg(0x00, 6 | 1 << 4);
    stq(0, 0, 0, 0, 7), stq(8, 8, 2, 2, 2);
    every(0, 0, 8, 8, "STQ sprite");
}

TEST_F(Textured, MipmapLevelsAndLod) {
    auto level1 = [](int x, int y) { return make(200 + uint32_t(x), 100 + uint32_t(y), 7, 0x80); };
    struct Case {
        const char *name;
        uint64_t tex1;
        uint32_t want; // at pixel (5, 3) of a 1:1 sprite
    } cases[] = {
        {"LOD 1 (K 16): level 1", 1 | 1 << 2 | 2 << 6 | 16ull << 32, level1(2, 1)},
        {"LOD 0.5 rounds to level 1", 1 | 1 << 2 | 2 << 6 | 8ull << 32, level1(2, 1)},
        {"LOD 7/16 rounds to level 0", 1 | 1 << 2 | 2 << 6 | 7ull << 32, texel(5, 3)},
        {"LOD 0 takes MMAG", 1 | 1 << 2 | 2 << 6, texel(5, 3)},
        {"negative K takes MMAG", 1 | 1 << 2 | 2 << 6 | 0xFF0ull << 32, texel(5, 3)},
        {"between levels at LOD 0.5", 1 | 1 << 2 | 3 << 6 | 8ull << 32,
         lerp4(texel(5, 3), level1(2, 1), 8)},
        {"MXL 0 ignores MMIN", 1 | 0 << 2 | 2 << 6 | 16ull << 32, texel(5, 3)},
        {"MMIN linear at level 0 without mipmaps", 1 | 1 << 2 | 1 << 6 | 16ull << 32,
         lerp4(lerp4(texel(4, 2), texel(5, 2), 8), lerp4(texel(4, 3), texel(5, 3), 8), 8)},
    };
    for (const Case &c : cases) {
        SetUp();
        send(upload(ps2sim::kPsmCT32, kTex2, 1, 0, 0, 4, 4, level1));
        gs.write_reg(0x34, kTex2 | 1ull << 14); // MIPTBP1_1: level 1
        gs.write_reg(0x14, c.tex1);
        tex0({});
        sprite(0, 0, 8, 8, 0, 0, 8, 8);
        EXPECT_EQ(px(5, 3), c.want) << c.name;
    }
    // LOD from Q: Q = 1/2 gives LOD 1 on an STQ sprite.
    SetUp();
    send(upload(ps2sim::kPsmCT32, kTex2, 1, 0, 0, 4, 4, level1));
    gs.write_reg(0x34, kTex2 | 1ull << 14);
    gs.write_reg(0x14, 1 << 2 | 2 << 6);
    tex0({});
    gs.write_reg(0x00, 6 | 1 << 4);
    for (auto [x, s] : {std::pair{0, 0.0f}, {8, 0.5f}}) {
        gs.write_reg(0x02, uint64_t(std::bit_cast<uint32_t>(s)) |
                               uint64_t(std::bit_cast<uint32_t>(s)) << 32);
        gs.write_reg(0x01, 0x80808080 | uint64_t(std::bit_cast<uint32_t>(0.5f)) << 32);
        gs.write_reg(0x05, xyz(x * 16, x * 16, 0));
    }
    EXPECT_EQ(px(5, 3), level1(2, 1));
}

TEST_F(Textured, MtbaFillsLevelsOneToThreeOnTex0Only) {
    gs.write_reg(0x15, 1 << 9); // TEX1_2.MTBA
    Tex0 x;
    x.tbp = 2000, x.tw = 6, x.th = 6;
    gs.write_reg(0x07, x.word());
    // 64 x 64 CT32 = 64 blocks, then 16 and 4; widths halve but stay at least 1.
    const uint64_t want =
        2064 | 1ull << 14 | 2080ull << 20 | 1ull << 34 | 2084ull << 40 | 1ull << 54;
    EXPECT_EQ(gs.reg(0x35), want);
    x.tw = 8, x.psm = ps2sim::kPsmT8; // 256 x 256 T8: 256 blocks, width 4 -> 2, 1, 1
    gs.write_reg(0x07, x.word());
    EXPECT_EQ(gs.reg(0x35),
              2256 | 2ull << 14 | 2320ull << 20 | 1ull << 34 | 2336ull << 40 | 1ull << 54);
    gs.write_reg(0x35, 0);
    x.tw = 4; // too small: untouched
    gs.write_reg(0x07, x.word());
    x.tw = 6;
    gs.write_reg(0x17, x.word()); // TEX2: never
    EXPECT_EQ(gs.reg(0x35), 0u);
}

// CLUT choices: a 256-entry CT32 table at CSA 2 fills slots 32-255 and index i reads
// group min((i >> 4) + 2, 15); CSM2 loads CT32 lines too; T8 pages follow TBW >> 1.
TEST_F(Textured, ClutAndSmallFormatChoices) {
    for (int e = 0; e < 256; ++e)
        gs.write_pixel(0, kClut, 1, grid(e).first, grid(e).second, pal(e));
    send(upload(ps2sim::kPsmT8, kTex2, 2, 0, 0, 16, 1, [](int x, int) {
        return uint32_t(x == 0 ? 0 : x == 1 ? 0x15 : 0xF5);
    }));
    Tex0 x;
    x.psm = ps2sim::kPsmT8, x.tbp = kTex2, x.tbw = 2, x.tw = 4, x.th = 0, x.csa = 2;
    tex0(x);
    sprite(0, 0, 3, 1, 0, 0, 3, 1);
    EXPECT_EQ(px(0, 0), pal(32));
    EXPECT_EQ(px(1, 0), pal(0x35));
    EXPECT_EQ(px(2, 0), pal(0xF5)); // group 15 + 2 held at 15

    SetUp();
    for (int e = 0; e < 16; ++e)
        gs.write_pixel(0, kClut2, 1, 3 + e, 1, pal(100 + e));
    gs.write_reg(0x1C, 1 | 0 << 6 | 1 << 12); // CBW 1, COU 0, COV 1: the line starts at x 0
    for (int e = 0; e < 3; ++e)
        gs.write_pixel(0, kClut2, 1, e, 1, pal(200 + e));
    send(upload(ps2sim::kPsmT4, kTex2, 2, 0, 0, 8, 1, [](int x, int) { return uint32_t(x); }));
    x = {};
    x.psm = ps2sim::kPsmT4, x.tbp = kTex2, x.tbw = 2, x.th = 0, x.cbp = kClut2, x.csm = 1;
    tex0(x);
    sprite(0, 0, 8, 1, 0, 0, 8, 1);
    EXPECT_EQ(px(1, 0), pal(201));
    EXPECT_EQ(px(4, 0), pal(101));

    EXPECT_EQ(ps2sim::pixel_address(ps2sim::kPsmT8, 0, 3, 0, 64),
              ps2sim::pixel_address(ps2sim::kPsmT8, 0, 2, 0, 64));      // odd TBW: half a page lost
    EXPECT_EQ(ps2sim::pixel_address(ps2sim::kPsmT4, 0, 1, 0, 128), 0u); // TBW 1: no stride
}

// More buffer layouts than the model keeps at once (a texture width each): the frame's own
// layout is never the one given up while a primitive uses it.
TEST_F(Textured, ManyTextureWidthsLeaveTheFrameInPlace) {
    gs.write_reg(0x40, 63ull << 16 | 63ull << 48); // rows 32-63: the frame's second page row
    for (int k = 0; k < 32; ++k) {
        Tex0 x;
        x.tbw = uint32_t(k + 1); // the texels of the first page stay where they are
        tex0(x);
        const int px0 = (k % 8) * 8, py0 = 32 + (k / 8) * 8;
        sprite(px0, py0, px0 + 8, py0 + 8, 0, 0, 8, 8);
    }
    for (int k = 0; k < 32; ++k)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(px((k % 8) * 8 + x, 32 + (k / 8) * 8 + y), texel(x, y))
                    << "sprite " << k << " (" << x << ", " << y << ")";
}

// The texture decisions of choices.h that the scenes above do not already show.
// Sprites sample their columns once and reuse rows; a triangle strip over the same
// rectangle with the same UV samples pixel by pixel and must give the same picture.
TEST_F(Textured, SpritesSampleAsTrianglesOverTheSameRectangle) {
    enum { kCt32, kT8, kT4 };
    struct Case {
        const char *name;
        int psm; // CT32, T8 or T4
        uint64_t tex1, clamp;
        int x0, x1;            // pixels, rows 0-15 (the strip: rows 16-31)
        double u0, v0, u1, v1; // texels
    };
    const uint64_t bilinear = 1 << 5 | 1 << 6;
    const Case cases[] = {
        {"CT32 1:1 from texel 3, repeating", kCt32, 0, 0, 0, 64, 3, 0, 67, 16},
        {"CT32 1:1 from pixel 5, clamped", kCt32, 0, 1 | 1 << 2, 5, 61, 0, 9, 56, 25},
        {"CT32 1:1, region repeat", kCt32, 0, 3 | 3 << 2 | 7 << 4 | 8 << 14 | 15 << 24, 0, 64, 0, 0,
         64, 16},
        {"CT32 2:1 minified", kCt32, 0, 0, 0, 64, 1, 0, 129, 32},
        {"CT32 bilinear magnified, repeating", kCt32, bilinear, 0, 0, 64, 0.5, 0, 32.5, 8},
        {"CT32 bilinear over two page rows", kCt32, bilinear, 0, 0, 64, 2.5, 20, 34.5, 52},
        {"T8 nearest 1:1 from texel 7", kT8, 0, 0, 2, 62, 7, 3, 67, 19},
        {"T8 bilinear magnified, clamped", kT8, bilinear, 1 | 1 << 2, 0, 64, 20, 10, 44, 22},
        {"T8 bilinear 3:2, repeating", kT8, bilinear, 0, 1, 63, 0.25, 0, 93.25, 24},
        {"T4 nearest 1:1 from texel 5", kT4, 0, 0, 1, 63, 5, 2, 67, 18},
        {"T4 bilinear magnified, repeating", kT4, bilinear, 0, 0, 64, 0.5, 1, 24.5, 9},
        {"T4 bilinear 3:2, clamped", kT4, bilinear, 1 | 1 << 2, 3, 59, 1.5, 0, 85.5, 20},
    };
    auto ct32 = [](int x, int y) {
        return make(8 * x, (8 * y) & 255, uint32_t(x ^ y) & 255, (4 * x + y) & 255);
    };
    const uint32_t t8_tex = 1300; // past the CT32 texture's two page rows
    const uint32_t t4_tex = 1344; // past the T8 texture's page
    auto idx8 = [](int x, int y) { return uint32_t(x * 7 + y * 13) & 255; };
    auto idx4 = [](int x, int y) { return uint32_t(x * 5 + y * 3) & 15; };
    for (const Case &c : cases) {
        SetUp();
        send(upload(ps2sim::kPsmCT32, kTex, 2, 0, 0, 32, 64, ct32));
        send(upload(ps2sim::kPsmT8, t8_tex, 2, 0, 0, 32, 16, idx8));
        send(upload(ps2sim::kPsmT4, t4_tex, 2, 0, 0, 32, 16, idx4));
        for (int e = 0; e < 256; ++e)
            gs.write_pixel(0, kClut, 1, grid(e).first, grid(e).second, pal(e));
        Tex0 x;
        x.tw = 5, x.th = c.psm != kCt32 ? 4 : 6, x.tbw = 2;
        if (c.psm == kT8) x.psm = ps2sim::kPsmT8, x.tbp = t8_tex;
        if (c.psm == kT4) x.psm = ps2sim::kPsmT4, x.tbp = t4_tex;
        tex0(x);
        gs.write_reg(0x14, c.tex1);
        gs.write_reg(0x08, c.clamp);
        sprite(c.x0, 0, c.x1, 16, c.u0, c.v0, c.u1, c.v1);
        gs.write_reg(0x00, 4 | 1 << 4 | 1 << 8);
        auto vtx = [&](int vx, int vy, double u, double v) {
            gs.write_reg(0x03, uint64_t(u * 16) | uint64_t(v * 16) << 16);
            gs.write_reg(0x05, xyz(vx * 16, vy * 16, 0));
        };
        vtx(c.x0, 16, c.u0, c.v0), vtx(c.x1, 16, c.u1, c.v0);
        vtx(c.x0, 32, c.u0, c.v1), vtx(c.x1, 32, c.u1, c.v1);
        std::set<uint32_t> seen; // the strip drew a picture, not one colour
        for (int y = 0; y < 16; ++y)
            for (int xx = c.x0; xx < c.x1; ++xx) {
                ASSERT_EQ(px(xx, y), px(xx, y + 16)) << c.name << " (" << xx << ", " << y << ")";
                seen.insert(px(xx, y + 16));
            }
        EXPECT_GT(seen.size(), c.psm == kT4 ? 8u : 16u) << c.name;
    }
}

// A bilinear sprite drawn over its own texture samples each row from the picture as the
// rows before it left it.
TEST_F(Textured, BilinearSpriteOverItsOwnTextureSeesTheRowsItDrew) {
    std::vector<uint32_t> img(64 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            img[64 * y + x] = make(4 * x, 8 * y, uint32_t(x * y) & 255, 0x80);
            gs.write_pixel(ps2sim::kPsmCT32, 0, 1, x, y, img[64 * y + x]);
        }
    Tex0 x;
    x.tbp = 0, x.tw = 6, x.th = 5; // the frame itself
    tex0(x);
    gs.write_reg(0x14, 1 << 5 | 1 << 6);
    sprite(0, 0, 64, 32, 0, 0, 32, 16); // magnified 2x: u = 8 x, v = 8 y sixteenths
    auto at = [&](int tx, int ty) { return img[64 * (ty & 31) + (tx & 63)]; };
    for (int y = 0; y < 32; ++y) {
        uint32_t row[64];
        const int v = 8 * y - 8;
        for (int xx = 0; xx < 64; ++xx) {
            const int u = 8 * xx - 8, tx = u >> 4, ty = v >> 4;
            row[xx] = lerp4(lerp4(at(tx, ty), at(tx + 1, ty), u & 15),
                            lerp4(at(tx, ty + 1), at(tx + 1, ty + 1), u & 15), v & 15);
        }
        std::copy(row, row + 64, img.begin() + 64 * y);
    }
    for (int y = 0; y < 32; ++y)
        for (int xx = 0; xx < 64; ++xx)
            ASSERT_EQ(px(xx, y), img[64 * y + xx]) << "(" << xx << ", " << y << ")";
}

TEST_F(Textured, TextureChoices) {
    // A texture read in the middle of a transfer sees the texels sent so far: half of the
    // rows of a new texture, the old ones below.
    auto fresh = [](int x, int y) { return make(1, uint32_t(x), uint32_t(y), 0x80); };
    send(upload(ps2sim::kPsmCT32, kTex, 1, 0, 0, 8, 8, fresh, true, 128));
    tex0({});
    sprite(0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_EQ(px(3, 3), fresh(3, 3));
    EXPECT_EQ(px(3, 4), texel(3, 4));
    gs.write_reg(0x3F, 0); // TEXFLUSH: nothing cached, nothing changes
    sprite(0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_EQ(px(3, 4), texel(3, 4));

    // TW 11: 1024 texels for REPEAT, so u 1030 reads texel 6.
    SetUp();
    gs.write_pixel(0, kTex2, 16, 6, 0, 0x11223344);
    gs.write_pixel(0, kTex2, 16, 1030 & 1023, 0, 0x11223344);
    Tex0 x;
    x.tbp = kTex2, x.tbw = 16, x.tw = 11;
    tex0(x);
    sprite(0, 0, 1, 1, 1030, 0, 1031, 1);
    EXPECT_EQ(px(0, 0), 0x11223344u);

    // Q = 0 stays 0: S/Q is not a number (0/0) and samples texel 0.
    SetUp();
    tex0({});
    gs.write_reg(0x00, 6 | 1 << 4);
    gs.write_reg(0x01, 0x80808080); // Q = 0
    gs.write_reg(0x02, 0);
    gs.write_reg(0x05, xyz(0, 0, 0));
    gs.write_reg(0x05, xyz(32, 32, 0));
    EXPECT_EQ(px(1, 1), texel(0, 0));

    // No such storage mode: nothing drawn.
    SetUp();
    x = {};
    x.psm = 0x05;
    tex0(x);
    sprite(0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_EQ(px(2, 2), 0u);

    // Fog of 255 keeps 128 over a fog colour of 128.
    SetUp();
    gs.write_reg(0x3D, 0x808080);
    gs.write_reg(0x00, 6 | 1 << 5);
    gs.write_reg(0x01, 0x80808080);
    gs.write_reg(0x04, xyz(0, 0, 0) | 0xFFull << 56);
    gs.write_reg(0x04, xyz(32, 32, 0) | 0xFFull << 56);
    EXPECT_EQ(px(0, 0), 0x80808080u);
}

// Scaled sprites round as the hardware's stepping does: where the scale's size is not a
// power of two and u grows with x, an inner pixel whose u falls exactly on a sixteenth
// gets the sixteenth below (the texel before, at a texel boundary); the first column and
// row, a 1:1 copy, a power-of-two size and a u running against x keep the exact value.
// Bilinear over columns of red 16 i (rows of green 16 j) shows u - 8 (v - 8) sixteenths.
TEST_F(Textured, ScaledSpritesRoundAtTexelBoundariesAsTheHardware) {
    auto ramp = [](int x, int y) { return make(16 * uint32_t(x), 16 * uint32_t(y), 0, 0x80); };
    struct Case {
        const char *name;
        bool stq, vertical, linear;
        int p0, p1;            // window pixels of the first and second vertex on the axis
        double c0, c1;         // their texture coordinate in texels
        std::vector<int> want; // red (green) of pixels 0, 1, ...
    };
    const Case cases[] = {
        {"12 pixels over 8 texels",
         false,
         false,
         true,
         0,
         12,
         1,
         9,
         {8, 18, 29, 39, 50, 61, 71, 82, 93, 103, 114, 125}},
        {"the same with the vertices right to left",
         false,
         false,
         true,
         12,
         0,
         9,
         1,
         {8, 18, 29, 39, 50, 61, 71, 82, 93, 103, 114, 125}},
        {"16 pixels over 8 texels: a power of two",
         false,
         false,
         true,
         0,
         16,
         1,
         9,
         {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128}},
        {"u running against x",
         false,
         false,
         true,
         0,
         12,
         9,
         1,
         {136, 125, 114, 104, 93, 82, 72, 61, 50, 40, 29, 18}},
        {"1:1 over 12 pixels",
         false,
         false,
         true,
         0,
         12,
         1,
         13,
         {8, 24, 40, 56, 72, 88, 104, 120, 136, 152, 168, 184}},
        {"rows: 12 over 8 texels",
         false,
         true,
         true,
         0,
         12,
         1,
         9,
         {8, 18, 29, 39, 50, 61, 71, 82, 93, 103, 114, 125}},
        {"STQ with flat Q",
         true,
         false,
         true,
         0,
         12,
         1,
         9,
         {8, 18, 29, 39, 50, 61, 71, 82, 93, 103, 114, 125}},
        {"nearest: the texel before at each boundary",
         false,
         false,
         false,
         0,
         12,
         0,
         8,
         {0, 0, 16, 16, 32, 48, 48, 64, 80, 80, 96, 112}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        send(upload(ps2sim::kPsmCT32, kTex, 1, 0, 0, 16, 16, ramp));
        Tex0 t;
        t.tw = 4, t.th = 4;
        tex0(t);
        gs.write_reg(0x14, c.linear ? 1 << 5 | 1 << 6 : 0);
        gs.write_reg(0x08, 1 | 1 << 2); // CLAMP
        // The other axis: pixels 0-12 at texel 1 throughout (sixteenth 16: 8 bilinear).
        const int q0 = 0, q1 = 13;
        auto vertex = [&](int p, double coord, int q) {
            const int x = c.vertical ? q : p, y = c.vertical ? p : q;
            const double u = c.vertical ? 1 : coord, v = c.vertical ? coord : 1;
            if (c.stq) {
                const float s = float(u / 16), tt = float(v / 16);
                uint32_t sb, tb;
                std::memcpy(&sb, &s, 4), std::memcpy(&tb, &tt, 4);
                gs.write_reg(0x02, sb | uint64_t(tb) << 32);
            } else {
                gs.write_reg(0x03, uint64_t(u * 16) | uint64_t(v * 16) << 16);
            }
            gs.write_reg(0x05, xyz(x * 16, y * 16, 0));
        };
        gs.write_reg(0x00, 6 | 1 << 4 | (c.stq ? 0 : 1 << 8));
        gs.write_reg(0x01, rgba(0x80, 0x80, 0x80, 0x80) | uint64_t(0x3F800000) << 32);
        vertex(c.p0, c.c0, q0);
        vertex(c.p1, c.c1, q1);
        for (int i = 0; i < int(c.want.size()); ++i) {
            const uint32_t p = c.vertical ? px(5, i) : px(i, 5);
            EXPECT_EQ(int(chan(p, c.vertical ? 1 : 0)), c.want[size_t(i)]) << "pixel " << i;
            EXPECT_EQ(int(chan(p, c.vertical ? 0 : 1)), c.linear ? 8 : 16) << "pixel " << i;
        }
    }
}

// The snapshot keeps the CLUT buffer and the vertex texture attributes; a snapshot of the
// format before textures still loads.
TEST(TextureState, SnapshotKeepsTheClutAndOldSnapshotsLoad) {
    ps2sim::Gs a;
    for (int e = 0; e < 16; ++e)
        a.write_pixel(0, kClut, 1, e & 7, e >> 3, pal(e));
    Tex0 x;
    x.psm = ps2sim::kPsmT4, x.tbp = kTex2, x.tbw = 2;
    a.write_reg(0x06, x.word());
    std::vector<uint8_t> st;
    a.save_state(st);
    for (int e = 0; e < 16; ++e) // memory changes, the loaded CLUT does not
        a.write_pixel(0, kClut, 1, e & 7, e >> 3, 0);
    ps2sim::Gs b;
    ASSERT_TRUE(b.load_state(st));
    x.cld = 0;
    for (ps2sim::Gs *g : {&a, &b}) {
        g->write_reg(0x4C, 1ull << 16);
        g->write_reg(0x40, 63ull << 16 | 31ull << 48);
        g->write_reg(0x1A, 1);
        g->write_reg(0x06, x.word());
        g->write_pixel(ps2sim::kPsmT4, kTex2, 2, 0, 0, 9);
        g->write_reg(0x00, 6 | 1 << 4 | 1 << 8);
        g->write_reg(0x03, 0);
        g->write_reg(0x05, xyz(0, 0, 0));
        g->write_reg(0x05, xyz(16, 16, 0));
        EXPECT_EQ(g->read_pixel(0, 0, 1, 0, 0), pal(9));
    }
    // Version 1, as written before textures: the same up to the transfer record (magic 8,
    // registers 2048, privileged 584, CSR events 4, field 1, queue 48, count 4, Q 4,
    // transfer 48 bytes), no texture state (queue attributes 72, CLUT 1024, CBP0/1 8), then
    // memory; version 2 has the texture state but not what wrote each block (bitmaps of
    // written and unflushed blocks 2 x 2048, each block's last transfer width and mode
    // 2 x 16384, whether a CLUT was loaded 1). They load, with what they lack cleared.
    const long at = 2749, tex = 72 + 1024 + 8, track = 2 * 2048 + 2 * 16384 + 1;
    std::vector<uint8_t> v1(st), v2(st);
    v1.erase(v1.begin() + at, v1.begin() + at + tex + track);
    v1[7] = '1';
    v2.erase(v2.begin() + at + tex, v2.begin() + at + tex + track);
    v2[7] = '2';
    ps2sim::Gs ref;
    ASSERT_TRUE(ref.load_state(st));
    for (const auto *old : {&v1, &v2}) {
        ps2sim::Gs c;
        ASSERT_TRUE(c.load_state(*old)) << (*old)[7];
        EXPECT_EQ(std::memcmp(c.memory(), ref.memory(), 4 << 20), 0);
        EXPECT_EQ(c.reg(0x06), x.word() | 1ull << 61);
        std::vector<uint8_t> again;
        c.save_state(again);
        EXPECT_EQ(again.size(), st.size());
    }
    ps2sim::Gs c;
    st[7] = '2'; // what wrote memory under an older magic: the lengths do not add up
    EXPECT_FALSE(c.load_state(st));
    st[7] = '1';
    EXPECT_FALSE(c.load_state(st));
}

} // namespace

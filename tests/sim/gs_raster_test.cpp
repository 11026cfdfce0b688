// Rasteriser: small scenes with hand-computed pixels. A 64 x 32 PSMCT32 frame at page 0,
// a PSMZ24 depth buffer at page 8, no offset, the whole frame as scissor.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge_walk.h"
#include "gs_testing.h"

namespace {

using gstest::rgba;
using gstest::xyz;

constexpr int kZbp = 8;
constexpr uint32_t kBg = 0x00000000;

class Raster : public testing::Test {
  protected:
    ps2sim::Gs gs;

    void SetUp() override {
        frame(ps2sim::kPsmCT32);
        gs.write_reg(0x4E, kZbp | uint64_t(1) << 24); // ZBUF_1: Z24
        gs.write_reg(0x18, 0);                        // XYOFFSET_1
        scissor(0, 63, 0, 31);
        gs.write_reg(0x1A, 1); // PRMODECONT: attributes from PRIM
        gs.write_reg(0x46, 1); // COLCLAMP
        gs.write_reg(0x42, 0); // ALPHA_1
        gs.write_reg(0x4A, 0); // FBA_1
        ztest(1);
        sprite(0, 0, 64, 32, kBg, 0);
    }
    void frame(int psm, uint32_t fbmsk = 0) {
        gs.write_reg(0x4C, 0 | uint64_t(1) << 16 | uint64_t(psm) << 24 | uint64_t(fbmsk) << 32);
    }
    void scissor(int x0, int x1, int y0, int y1) {
        gs.write_reg(0x40,
                     uint64_t(x0) | uint64_t(x1) << 16 | uint64_t(y0) << 32 | uint64_t(y1) << 48);
    }
    // TEST_1 with ZTE on and the given ZTST, plus extra bits.
    void ztest(int ztst, uint64_t extra = 0) {
        gs.write_reg(0x47, 1u << 16 | uint64_t(ztst) << 17 | extra);
    }
    // A primitive from vertices in pixels (x16 inside), each with its colour.
    struct V {
        double x, y;
        uint32_t z;
        uint64_t c;
    };
    void prim(uint64_t p, std::initializer_list<V> vs) {
        gs.write_reg(0x00, p);
        for (const V &v : vs) {
            gs.write_reg(0x01, v.c);
            gs.write_reg(0x05, xyz(int(v.x * 16), int(v.y * 16), v.z));
        }
    }
    void sprite(double x0, double y0, double x1, double y1, uint64_t c, uint32_t z = 0,
                uint64_t bits = 0) {
        prim(6 | bits, {{x0, y0, z, c}, {x1, y1, z, c}});
    }
    uint32_t px(int x, int y) { return gs.read_pixel(ps2sim::kPsmCT32, 0, 1, x, y); }
    uint32_t zb(int x, int y) { return gs.read_pixel(ps2sim::kPsmZ24, kZbp * 32, 1, x, y); }
    // The set of pixels of the 64 x 32 frame that differ from the background.
    std::vector<std::pair<int, int>> drawn() {
        std::vector<std::pair<int, int>> v;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                if (px(x, y) != kBg) v.push_back({x, y});
        return v;
    }
    static std::vector<std::pair<int, int>> rect(int x0, int y0, int x1, int y1) {
        std::vector<std::pair<int, int>> v;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                v.push_back({x, y});
        return v;
    }
};

TEST_F(Raster, SpriteRightAndBottomEdgesAreExclusive) {
    struct Case {
        double x0, y0, x1, y1;
        int ex0, ey0, ex1, ey1; // expected [ex0, ex1) x [ey0, ey1)
    } cases[] = {
        {1, 1, 4, 3, 1, 1, 4, 3},
        {4, 3, 1, 1, 1, 1, 4, 3},           // corners in either order
        {1.5, 1.25, 3.5, 2.5, 2, 2, 4, 3},  // fractions: ceil on both ends
        {1.0625, 1, 1.9375, 5, 2, 1, 2, 5}, // no pixel centre inside: nothing
    };
    for (const Case &c : cases) {
        SetUp();
        sprite(0, 0, 64, 32, kBg);
        sprite(c.x0, c.y0, c.x1, c.y1, rgba(255, 0, 0, 0x80));
        EXPECT_EQ(drawn(), rect(c.ex0, c.ey0, c.ex1, c.ey1)) << c.x0 << "," << c.y0;
    }
}

// Additive blending counts how often each pixel is drawn.
TEST_F(Raster, SharedEdgesAreDrawnExactlyOnce) {
    gs.write_reg(0x42, 0 | 2 << 2 | 2 << 4 | 1 << 6 | uint64_t(0x80) << 32); // Cs*1 + Cd
    const uint64_t one = rgba(1, 0, 0, 0x80);
    struct Case {
        const char *name;
        std::vector<std::vector<V>> tris;
    } cases[] = {
        {"diagonal /",
         {{{0, 0, 0, one}, {8, 0, 0, one}, {0, 8, 0, one}},
          {{8, 0, 0, one}, {8, 8, 0, one}, {0, 8, 0, one}}}},
        {"diagonal \\",
         {{{0, 0, 0, one}, {8, 8, 0, one}, {0, 8, 0, one}},
          {{0, 0, 0, one}, {8, 0, 0, one}, {8, 8, 0, one}}}},
        {"fan of four",
         {{{4, 4, 0, one}, {0, 0, 0, one}, {8, 0, 0, one}},
          {{4, 4, 0, one}, {8, 0, 0, one}, {8, 8, 0, one}},
          {{4, 4, 0, one}, {8, 8, 0, one}, {0, 8, 0, one}},
          {{4, 4, 0, one}, {0, 8, 0, one}, {0, 0, 0, one}}}},
    };
    for (const Case &c : cases) {
        SetUp();
        gs.write_reg(0x42, 0 | 2 << 2 | 2 << 4 | 1 << 6 | uint64_t(0x80) << 32);
        sprite(0, 0, 64, 32, kBg);
        for (const auto &t : c.tris)
            prim(3 | 1 << 6, {t[0], t[1], t[2]});
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(px(x, y) & 0xFF, (x < 8 && y < 8) ? 1u : 0u)
                    << c.name << " pixel (" << x << ", " << y << ")";
    }
}

TEST_F(Raster, ScissorBoundsAreInclusive) {
    scissor(2, 5, 1, 3);
    sprite(0, 0, 64, 32, rgba(9, 9, 9, 9));
    EXPECT_EQ(drawn(), rect(2, 1, 6, 4));
}

TEST_F(Raster, DepthGreaterAgainstGequal) {
    struct Case {
        int ztst;
        uint32_t z;
        bool drawn;
    } cases[] = {{2, 100, true}, {3, 100, false}, {3, 101, true}, {2, 99, false}, {1, 0, true}};
    for (const Case &c : cases) {
        SetUp();
        sprite(0, 0, 8, 8, kBg, 100);
        ztest(c.ztst);
        sprite(0, 0, 8, 8, rgba(1, 2, 3, 4), c.z);
        EXPECT_EQ(px(3, 3) == rgba(1, 2, 3, 4), c.drawn) << "ZTST " << c.ztst << " z " << c.z;
        EXPECT_EQ(zb(3, 3), c.drawn ? c.z : 100u) << "ZTST " << c.ztst << " z " << c.z;
    }
}

TEST_F(Raster, DepthSaturatesPerFormat) {
    struct Case {
        int zpsm;
        uint32_t stored; // raw 32-bit word after the write, upper byte preset to 0xAB
    } cases[] = {{0, 0x12345678}, {1, 0xABFFFFFF}};
    for (const Case &c : cases) {
        SetUp();
        gs.write_reg(0x4E, kZbp | uint64_t(c.zpsm) << 24);
        gs.write_pixel(ps2sim::kPsmZ32, kZbp * 32, 1, 2, 2, 0xAB000000);
        sprite(2, 2, 3, 3, rgba(1, 1, 1, 1), 0x12345678);
        EXPECT_EQ(gs.read_pixel(ps2sim::kPsmZ32, kZbp * 32, 1, 2, 2), c.stored) << c.zpsm;
    }
    SetUp();
    gs.write_reg(0x4E, kZbp | uint64_t(2) << 24); // Z16
    gs.write_pixel(ps2sim::kPsmZ16, kZbp * 32, 1, 2, 2, 0x1234);
    sprite(2, 2, 3, 3, rgba(1, 1, 1, 1), 0x12345678);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmZ16, kZbp * 32, 1, 2, 2), 0xFFFFu);
    // A saturated Z is not greater than a full buffer: the pixel stays.
    SetUp();
    sprite(0, 0, 8, 8, kBg, 0xFFFFFF);
    ztest(3);
    sprite(0, 0, 8, 8, rgba(5, 5, 5, 5), 0x2000000);
    EXPECT_EQ(px(1, 1), kBg);
}

TEST_F(Raster, GouraudReproducesVertexColoursAndMidpoints) {
    const V v0{0, 0, 0, rgba(10, 20, 30, 40)}, v1{16, 0, 0, rgba(250, 120, 0, 128)},
        v2{0, 16, 0, rgba(0, 200, 100, 0)};
    prim(3 | 1 << 3, {v0, v1, v2});
    EXPECT_EQ(px(0, 0), rgba(10, 20, 30, 40));  // top-left vertex: inside
    EXPECT_EQ(px(8, 0), rgba(130, 70, 15, 84)); // middle of the top edge
    EXPECT_EQ(px(0, 8), rgba(5, 110, 65, 20));  // middle of the left edge
    EXPECT_EQ(px(16, 0), kBg);                  // right vertex: outside
    // Flat shading takes the last vertex.
    SetUp();
    prim(3, {v0, v1, v2});
    EXPECT_EQ(px(0, 0), rgba(0, 200, 100, 0));
    EXPECT_EQ(px(8, 0), rgba(0, 200, 100, 0));
    // A sprite takes colour and depth from its second vertex, whatever IIP says.
    SetUp();
    prim(6 | 1 << 3, {{0, 0, 7, rgba(1, 1, 1, 1)}, {2, 2, 9, rgba(2, 2, 2, 2)}});
    EXPECT_EQ(px(0, 0), rgba(2, 2, 2, 2));
    EXPECT_EQ(zb(0, 0), 9u);
}

TEST_F(Raster, DitherAddsTheMatrixEntryInSixteenBitBuffers) {
    frame(ps2sim::kPsmCT16);
    gs.write_reg(0x45, 1);
    gs.write_reg(0x44, 0x6071243571603524ull); // rows {-4,2,-3,3} {0,-2,1,-1} ...
    sprite(0, 0, 4, 2, rgba(0x80, 0x80, 0x80, 0x80));
    auto h = [&](int x, int y) { return gs.read_pixel(ps2sim::kPsmCT16, 0, 1, x, y); };
    EXPECT_EQ(h(0, 0), 0x8000u | 15 | 15 << 5 | 15 << 10); // 0x80 - 4 = 0x7C -> 15
    EXPECT_EQ(h(1, 0), 0x8000u | 16 | 16 << 5 | 16 << 10); // 0x80 + 2 -> 16
    EXPECT_EQ(h(1, 1), 0x8000u | 15 | 15 << 5 | 15 << 10); // 0x80 - 2 -> 15
    // Without DTHE the same colour packs to 16.
    gs.write_reg(0x45, 0);
    sprite(0, 0, 4, 2, rgba(0x80, 0x80, 0x80, 0x80));
    EXPECT_EQ(h(0, 0), 0x8000u | 16 | 16 << 5 | 16 << 10);
}

TEST_F(Raster, BlendFormula) {
    struct Case {
        int a, b, c, d, fix;
        int cs, as, cd, ad;
        bool clamp, pabe;
        int want;
    } cases[] = {
        {0, 1, 0, 1, 0, 200, 0x40, 100, 0, true, false, 150}, // Cd + (Cs-Cd)*As
        {0, 1, 0, 1, 0, 50, 0x40, 100, 0, true, false, 75},
        {0, 1, 0, 1, 0, 51, 0x40, 100, 0, true, false, 75},    // >> 7 rounds down
        {0, 2, 2, 1, 0xFF, 200, 0, 100, 0, true, false, 255},  // clamped
        {0, 2, 2, 1, 0xFF, 200, 0, 100, 0, false, false, 242}, // 498 wraps
        {1, 0, 1, 0, 0, 10, 0, 90, 0x80, true, false, 90},     // C = Ad
        {1, 0, 1, 0, 0, 10, 0, 90, 0x40, true, false, 50},
        {0, 1, 0, 1, 0, 200, 0x40, 100, 0, true, true, 200},      // PABE: As < 0x80 unblended
        {0, 1, 0, 2, 0, 200, 0x100 - 1, 100, 0, true, true, 199}, // (100*255)>>7
    };
    for (const Case &c : cases) {
        SetUp();
        gs.write_reg(0x46, c.clamp);
        gs.write_reg(0x49, c.pabe);
        sprite(0, 0, 1, 1, rgba(c.cd, c.cd, c.cd, c.ad));
        gs.write_reg(0x42, uint64_t(c.a | c.b << 2 | c.c << 4 | c.d << 6) | uint64_t(c.fix) << 32);
        sprite(0, 0, 1, 1, rgba(c.cs, 0, 0, c.as), 0, 1 << 6);
        EXPECT_EQ(int(px(0, 0) & 0xFF), c.want) << c.a << c.b << c.c << c.d << " Cs " << c.cs;
        EXPECT_EQ(int(px(0, 0) >> 24), c.as); // alpha is the source alpha
    }
}

// A depth mode drawn to as a frame stores what the colour mode of its size stores, and a
// blend reads it back the same way (C = Ad: the destination's alpha as well).
TEST_F(Raster, ADepthModeFrameBlendsAsTheColourModeOfItsSize) {
    using namespace ps2sim;
    const std::pair<int, int> pairs[] = {
        {kPsmZ32, kPsmCT32}, {kPsmZ24, kPsmCT24}, {kPsmZ16, kPsmCT16}, {kPsmZ16S, kPsmCT16S}};
    for (auto [z, ct] : pairs) {
        uint32_t out[2];
        for (int k = 0; k < 2; ++k) {
            const int psm = k ? z : ct;
            SetUp();
            frame(psm);
            sprite(0, 0, 1, 1, rgba(0x90, 0x48, 0x20, 0x40));
            gs.write_reg(0x42, 0 | 1 << 2 | 1 << 4 | 1 << 6); // (Cs - Cd) * Ad >> 7 + Cd
            sprite(0, 0, 1, 1, rgba(0x10, 0xF0, 0x88, 0x80), 0, 1 << 6);
            out[k] = gs.read_pixel(psm, 0, 1, 0, 0);
        }
        EXPECT_EQ(out[1], out[0]) << "psm " << z;
    }
}

TEST_F(Raster, FrameMaskFbaAndTwentyFourBitTopByte) {
    sprite(0, 0, 2, 1, 0x11223344);
    frame(ps2sim::kPsmCT32, 0xFF00FF00);
    sprite(0, 0, 1, 1, 0xAABBCCDD);
    EXPECT_EQ(px(0, 0), 0x11BB33DDu);
    frame(ps2sim::kPsmCT32);
    gs.write_reg(0x4A, 1);
    sprite(1, 0, 2, 1, 0x01020304);
    EXPECT_EQ(px(1, 0), 0x81020304u);
    gs.write_reg(0x4A, 0);
    sprite(0, 1, 1, 2, 0x77000000);
    frame(ps2sim::kPsmCT24);
    sprite(0, 1, 1, 2, 0x00445566);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmCT32, 0, 1, 0, 1), 0x77445566u);
}

TEST_F(Raster, AlphaTestFailModes) {
    struct Case {
        int afail;
        uint32_t pixel;
        uint32_t z;
    } cases[] = {
        {0, 0x80111111, 5}, // KEEP
        {1, 0x40AAAAAA, 5}, // FB_ONLY
        {2, 0x80111111, 9}, // ZB_ONLY
        {3, 0x80AAAAAA, 5}, // RGB_ONLY on PSMCT32: alpha and Z kept
    };
    for (const Case &c : cases) {
        SetUp();
        sprite(0, 0, 1, 1, 0x80111111, 5);
        ztest(1, 1 | 5 << 1 | 0x80 << 4 | uint64_t(c.afail) << 12); // ATE, GEQUAL 0x80
        sprite(0, 0, 1, 1, 0x40AAAAAA, 9);
        EXPECT_EQ(px(0, 0), c.pixel) << "AFAIL " << c.afail;
        EXPECT_EQ(zb(0, 0), c.z) << "AFAIL " << c.afail;
    }
    // RGB_ONLY on a 16-bit buffer acts as FB_ONLY (alpha written).
    SetUp();
    frame(ps2sim::kPsmCT16);
    sprite(0, 0, 1, 1, 0x80000000);
    ztest(1, 1 | 5 << 1 | 0x80 << 4 | uint64_t(3) << 12);
    sprite(0, 0, 1, 1, 0x40F8F8F8);
    EXPECT_EQ(gs.read_pixel(ps2sim::kPsmCT16, 0, 1, 0, 0), 0x7FFFu);
}

TEST_F(Raster, DestinationAlphaTest) {
    sprite(0, 0, 1, 1, 0x80000000);
    sprite(1, 0, 2, 1, 0x7F000000);
    ztest(1, 1u << 14); // DATE, DATM 0: pass where the stored MSB is 0
    sprite(0, 0, 2, 1, 0x00123456);
    EXPECT_EQ(px(0, 0), 0x80000000u);
    EXPECT_EQ(px(1, 0), 0x00123456u);
    // On PSMCT24 the primitive is dropped.
    frame(ps2sim::kPsmCT24);
    sprite(0, 0, 2, 1, 0x00ABCDEF);
    EXPECT_EQ(px(1, 0), 0x00123456u);
}

// AA1 on a triangle whose right edge is the vertical x = 10.25: the pixel just outside
// (x = 11) has its centre 0.75 from the edge, coverage 0.25, alpha 0x20.
TEST_F(Raster, Aa1EdgePixelsCarryCoverageAndDoNotWriteDepth) {
    struct Case {
        uint64_t alpha_reg;
        int want_r;
    } cases[] = {
        {0, 200},                           // ALPHA_1 as after reset: Cs
        {0 | 1 << 2 | 0 << 4 | 1 << 6, 50}, // Cd + (Cs - Cd) * cov
    };
    for (const Case &c : cases) {
        SetUp();
        gs.write_reg(0x42, c.alpha_reg);
        const uint64_t col = rgba(200, 200, 200, 0x80);
        prim(3 | 1 << 7, {{2, 0, 0x100, col}, {10.25, 0, 0x100, col}, {10.25, 16, 0x100, col}});
        EXPECT_EQ(px(11, 8), uint32_t(c.want_r) * 0x010101u | 0x20000000u);
        EXPECT_EQ(zb(11, 8), 0u);
        EXPECT_EQ(px(10, 8), 0x80C8C8C8u); // interior: alpha 0x80, depth written
        EXPECT_EQ(zb(10, 8), 0x100u);
        // Every pixel outside the interior was drawn without a depth write.
        for (auto [x, y] : drawn())
            if ((px(x, y) >> 24) < 0x80) {
                EXPECT_EQ(zb(x, y), 0u) << x << "," << y;
            }
    }
    // With ABE the coverage replaces only an alpha of exactly 0x80.
    SetUp();
    const uint64_t half = rgba(200, 200, 200, 0x40);
    prim(3 | 1 << 7 | 1 << 6, {{2, 0, 0, half}, {10.25, 0, 0, half}, {10.25, 16, 0, half}});
    EXPECT_EQ(px(11, 8) >> 24, 0x40u);
}

// An AA1 line at y = 1.25 covers row 1 by 0.75 (alpha 96) and row 2 by 0.25 (alpha 32),
// and writes no depth.
TEST_F(Raster, Aa1LinePixelsShareTheCoverage) {
    prim(1 | 1 << 7, {{1, 1.25, 0x50, rgba(9, 9, 9, 0x80)}, {9, 1.25, 0x50, rgba(9, 9, 9, 0x80)}});
    for (int x = 1; x < 9; ++x) {
        EXPECT_EQ(px(x, 1), 0x60090909u) << x;
        EXPECT_EQ(px(x, 2), 0x20090909u) << x;
        EXPECT_EQ(zb(x, 1), 0u) << x;
        EXPECT_EQ(zb(x, 2), 0u) << x;
    }
    EXPECT_EQ(px(9, 1), kBg);
}

TEST_F(Raster, PointsRoundToNearestAndLinesStopBeforeTheLastPixel) {
    prim(0, {{2.5, 3.5, 0, 0x01}, {5.4375, 1.4375, 0, 0x02}});
    EXPECT_EQ(px(3, 4), 0x01u);
    EXPECT_EQ(px(5, 1), 0x02u);
    SetUp();
    prim(1, {{1, 1, 0, 0x07}, {5, 1, 0, 0x07}});
    EXPECT_EQ(drawn(), rect(1, 1, 5, 2));
    SetUp();
    prim(1, {{1, 1, 0, 0x07}, {4, 7, 0, 0x07}}); // y-major: x = 1 + (y - 1) / 2, rounded
    EXPECT_EQ(drawn(),
              (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}, {4, 6}}));
}

TEST_F(Raster, DepthTestOffNeitherTestsNorWrites) {
    sprite(0, 0, 1, 1, 0x1, 50);
    gs.write_reg(0x47, 0); // ZTE 0
    sprite(0, 0, 1, 1, 0x2, 7);
    EXPECT_EQ(px(0, 0), 0x2u);
    EXPECT_EQ(zb(0, 0), 50u);
    ztest(0); // NEVER: nothing at all
    sprite(0, 0, 1, 1, 0x3, 70);
    EXPECT_EQ(px(0, 0), 0x2u);
}

// Primitives under unchanged registers reuse the drawing environment; when the buffer
// layouts it holds were replaced in between (here by scan-outs of sixteen other buffer
// widths), the second triangle still lands where it does with nothing in between (the
// frame and depth buffers fill pages 0 and 8, which SetUp clears).
TEST_F(Raster, ARepeatedEnvironmentOutlivesItsLayouts) {
    const std::initializer_list<V> first = {{1, 1, 0x100, rgba(200, 10, 10, 0x80)},
                                            {40, 3, 0x100, rgba(10, 200, 10, 0x80)},
                                            {5, 30, 0x100, rgba(10, 10, 200, 0x80)}};
    const std::initializer_list<V> second = {{60, 2, 0x200, rgba(90, 90, 9, 0x80)},
                                             {63, 31, 0x200, rgba(9, 90, 90, 0x80)},
                                             {20, 25, 0x200, rgba(90, 9, 90, 0x80)}};
    ztest(2);
    prim(3 | 1 << 3, first);
    gs.write_priv(0x00, 2 | 1 << 2); // EN2
    gs.write_priv(0x0A, uint64_t(2) | uint64_t(1) << 23 | uint64_t(15) << 32 | uint64_t(3) << 44);
    for (int fbw = 2; fbw < 18; ++fbw) {
        gs.write_priv(0x09, uint64_t(20) | uint64_t(fbw) << 9);
        gs.vblank();
        ASSERT_GT(gs.frame().width, 0);
    }
    prim(3 | 1 << 3, second);
    const std::vector<uint8_t> got(gs.memory(), gs.memory() + 72 * 1024);
    SetUp();
    ztest(2);
    prim(3 | 1 << 3, first);
    prim(3 | 1 << 3, second);
    const std::vector<uint8_t> want(gs.memory(), gs.memory() + 72 * 1024);
    ASSERT_EQ(got, want);
}

TEST_F(Raster, OffsetContextsAndPrmode) {
    gs.write_reg(0x18, uint64_t(100 * 16) | uint64_t(200 * 16) << 32);
    sprite(101, 202, 102, 203, 0x5);
    EXPECT_EQ(px(1, 2), 0x5u);
    // Context 2: its own frame (page 4), offset and scissor.
    gs.write_reg(0x4D, 4 | uint64_t(1) << 16);
    gs.write_reg(0x19, 0);
    gs.write_reg(0x41, uint64_t(63) << 16 | uint64_t(31) << 48);
    gs.write_reg(0x48, 1u << 16 | 1u << 17);
    sprite(0, 0, 1, 1, 0x6, 0, 1 << 9);
    EXPECT_EQ(gs.read_pixel(0, 4 * 32, 1, 0, 0), 0x6u);
    EXPECT_EQ(px(0, 0), kBg);
    // AC = 0: attributes (here CTXT) from PRMODE; PRIM gives only the type.
    gs.write_reg(0x1A, 0);
    gs.write_reg(0x1B, 1 << 9);
    sprite(1, 0, 2, 1, 0x7);
    EXPECT_EQ(gs.read_pixel(0, 4 * 32, 1, 1, 0), 0x7u);
}

} // namespace

namespace {

// The fast spans (no blend, depth test only) and the general pipeline give the same
// pixels: a blend of Cs - Cd at 1.0 plus Cd is Cs again but takes the general path.
TEST_F(Raster, FastAndGeneralPathsAgree) {
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int zpsm : {0, 1}) {
        for (int t = 0; t < 40; ++t) {
            std::vector<V> vs;
            for (int i = 0; i < 3; ++i)
                vs.push_back({rnd(64 * 16) / 16.0, rnd(32 * 16) / 16.0, rnd(0x1000000),
                              rgba(int(rnd(256)), int(rnd(256)), int(rnd(256)), int(rnd(256)))});
            std::vector<uint32_t> pix[2], z[2];
            for (int pass = 0; pass < 2; ++pass) {
                SetUp();
                gs.write_reg(0x4E, kZbp | uint64_t(zpsm) << 24);
                sprite(0, 0, 64, 32, kBg, 0x400000);
                ztest(int(2 + t % 2));
                gs.write_reg(0x42, 0 | 1 << 2 | 2 << 4 | 1 << 6 | uint64_t(0x80) << 32);
                prim(3 | 1 << 3 | (pass ? 1 << 6 : 0), {vs[0], vs[1], vs[2]});
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 64; ++x) {
                        pix[pass].push_back(px(x, y));
                        z[pass].push_back(gs.read_pixel(ps2sim::kPsmZ32, kZbp * 32, 1, x, y));
                    }
            }
            ASSERT_EQ(pix[0], pix[1]) << "triangle " << t << " Z format " << zpsm;
            ASSERT_EQ(z[0], z[1]) << "triangle " << t << " Z format " << zpsm;
        }
    }
}

} // namespace

namespace {

// The fast paths (set-up, row loop, spans, AA1 edge pixels) against the general walk and
// pipeline, over whole local memory: the same triangle drawn once with ALPHA A = B = D = Cs (a
// blend that is no blend: the fast paths) and once with Cd + (Cs - Cd) * FIX 0x80 under ABE (the
// same colour through every general stage). Fixtures first, then a bounded random sweep.
struct PathCase {
    int fpsm, zpsm, ztst; // ztst 0: depth test off
    bool zmsk;
    uint32_t fbmsk;
    int mode; // 0 plain, 1 AA1, 2 AA1 with ABE
    bool iip;
    int sc[4];           // scissor x0, x1, y0, y1
    int v[3][2];         // vertices in sixteenths of a pixel
    bool shared = false; // the depth buffer is the frame's own memory
    bool fba = false;
};

// How a case is drawn: by the fast paths as they are, by them with small triangles walked
// row by row, or by the general walk and pipeline.
enum class Path { kFast, kRows, kGeneral };

class FastPaths : public testing::Test {
  protected:
    static constexpr int kZbpPaths = 8;
    uint32_t seed = 2024;
    uint32_t rnd(uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    }
    // Local memory after the case is drawn over stored values of fill (the same in both
    // runs), by the fast paths or the general one.
    ps2sim::Gs gs_fast, gs_rows, gs_general; // every case rewrites what the others touched
    std::vector<uint8_t> run(const PathCase &c, Path path, uint32_t fill, const uint64_t *cols,
                             const uint32_t *zs) {
        const bool general = path == Path::kGeneral;
        ps2sim::Gs &gs = general ? gs_general : path == Path::kRows ? gs_rows : gs_fast;
        uint32_t st = fill;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                st = st * 1664525u + 1013904223u;
                gs.write_pixel(c.fpsm, 0, 1, x, y, st);
                st = st * 1664525u + 1013904223u;
                gs.write_pixel(c.zpsm, c.shared ? 0 : kZbpPaths * 32, 1, x, y, st);
            }
        gs.write_reg(0x4C,
                     0 | uint64_t(1) << 16 | uint64_t(c.fpsm) << 24 | uint64_t(c.fbmsk) << 32);
        gs.write_reg(0x4E, (c.shared ? 0 : kZbpPaths) | uint64_t(c.zpsm & 0xF) << 24 |
                               uint64_t(c.zmsk) << 32);
        gs.write_reg(0x18, 0);
        gs.write_reg(0x40, uint64_t(c.sc[0]) | uint64_t(c.sc[1]) << 16 | uint64_t(c.sc[2]) << 32 |
                               uint64_t(c.sc[3]) << 48);
        gs.write_reg(0x1A, 1);
        gs.write_reg(0x46, 1);
        gs.write_reg(0x47, c.ztst ? (1u << 16 | uint64_t(c.ztst) << 17) : 0);
        gs.write_reg(0x42, general ? (0 | 1 << 2 | 2 << 4 | 1 << 6 | uint64_t(0x80) << 32) : 0);
        gs.write_reg(0x4A, c.fba);
        uint64_t prim = 3 | (c.iip ? 1 << 3 : 0);
        if (c.mode >= 1) prim |= 1 << 7;
        // AA1 blends without ABE; ABE with AA1 changes the alpha, so only mode 2 has it.
        if (c.mode == 2 || (general && c.mode == 0)) prim |= 1 << 6;
        gs.write_reg(0x00, prim);
        ps2sim::gs::g_fast_rows = !general; // the general run walks the rows the general way
        ps2sim::gs::g_small_triangles = path == Path::kFast;
        for (int i = 0; i < 3; ++i) {
            gs.write_reg(0x01, cols[i]);
            gs.write_reg(0x05, xyz(c.v[i][0], c.v[i][1], zs[i]));
        }
        ps2sim::gs::g_fast_rows = true;
        ps2sim::gs::g_small_triangles = true;
        const uint8_t *m = gs.memory();
        return {m, m + 128 * 1024}; // both buffers: pages 0 to 15
    }
    void check(const PathCase &c, const std::string &what) {
        const uint32_t fill = rnd(1u << 30);
        uint64_t cols[3];
        uint32_t zs[3];
        for (int i = 0; i < 3; ++i) {
            cols[i] =
                rgba(int(rnd(256)), int(rnd(256)), int(rnd(256)), int(rnd(2) ? 0x80 : rnd(256)));
            zs[i] = rnd(2) ? rnd(0x1000000) : rnd(4) * 0x3FFFFFFFu + rnd(2);
        }
        // Every run first: each model keeps what earlier cases left beyond the buffers.
        const std::vector<uint8_t> general = run(c, Path::kGeneral, fill, cols, zs);
        const std::vector<uint8_t> runs[2] = {run(c, Path::kFast, fill, cols, zs),
                                              run(c, Path::kRows, fill, cols, zs)};
        for (Path path : {Path::kFast, Path::kRows}) {
            const std::vector<uint8_t> &fast = runs[path == Path::kFast ? 0 : 1];
            const auto diff = std::mismatch(fast.begin(), fast.end(), general.begin());
            ASSERT_TRUE(diff.first == fast.end())
                << what << (path == Path::kFast ? "" : " (row by row)") << ": byte "
                << (diff.first - fast.begin()) << " fast " << int(*diff.first) << " general "
                << int(*diff.second) << " (frame psm " << c.fpsm << ", z psm " << c.zpsm
                << ", ztst " << c.ztst << ", mode " << c.mode << ") " << c.v[0][0] << ","
                << c.v[0][1] << " " << c.v[1][0] << "," << c.v[1][1] << " " << c.v[2][0] << ","
                << c.v[2][1] << " sc " << c.sc[0] << " " << c.sc[1] << " " << c.sc[2] << " "
                << c.sc[3] << " iip " << c.iip << " fbmsk " << c.fbmsk << " fba " << c.fba;
        }
    }
};

TEST_F(FastPaths, AgreeWithTheGeneralPipeline) {
    const PathCase fixtures[] = {
        // Right edge on a pixel column; long thin; wide and flat; the corners outside.
        {0x00, 0x31, 2, false, 0, 1, true, {0, 63, 0, 31}, {{32, 0}, {164, 0}, {164, 256}}},
        {0x00, 0x30, 3, false, 0, 1, true, {0, 63, 0, 31}, {{8, 8}, {1000, 40}, {20, 500}}},
        {0x01, 0x32, 2, true, 0, 2, true, {0, 63, 0, 31}, {{0, 100}, {1023, 130}, {500, 140}}},
        {0x00, 0x31, 1, false, 0x00FF00F0, 1, false, {5, 40, 3, 20}, {{0, 0}, {900, 0}, {0, 480}}},
        // Off the scissor; huge; degenerate (collinear, repeated vertex).
        {0x00, 0x31, 2, false, 0, 1, true, {10, 20, 10, 20}, {{400, 0}, {900, 100}, {600, 150}}},
        {0x00, 0x31, 2, false, 0, 1, true, {0, 63, 0, 31}, {{0, 0}, {65535, 16}, {16, 65535}}},
        {0x00, 0x31, 2, false, 0, 1, true, {0, 63, 0, 31}, {{0, 0}, {160, 160}, {320, 320}}},
        {0x00, 0x30, 0, false, 0, 1, true, {0, 63, 0, 31}, {{40, 40}, {40, 40}, {400, 300}}},
        // Rows drawn in pairs: two rows with no 8-pixel group in common (9-11 and 43-59);
        // a scissor from an odd row to an even one; a single row.
        {0x00, 0x31, 2, false, 0, 0, true, {0, 63, 0, 31}, {{0, 28}, {960, 48}, {960, 56}}},
        {0x01, 0x32, 3, false, 0, 0, true, {1, 62, 3, 28}, {{4, 0}, {1000, 30}, {90, 500}}},
        {0x00, 0x31, 2, false, 0, 0, true, {0, 63, 0, 31}, {{8, 72}, {900, 76}, {500, 90}}},
        // Depth in the frame's own memory: a depth-mode frame over its own depth buffer (each
        // pixel's depth is its colour word; the colour is the last thing written), and a
        // colour frame whose depth lands in other pixels' words.
        {0x30, 0x30, 1, false, 0, 0, true, {0, 63, 0, 31}, {{8, 8}, {1000, 40}, {20, 500}}, true},
        {0x30, 0x31, 1, false, 0, 0, true, {0, 63, 0, 31}, {{8, 8}, {1000, 40}, {20, 500}}},
        {0x31,
         0x31,
         3,
         false,
         0xFF,
         0,
         true,
         {0, 63, 0, 31},
         {{0, 28}, {960, 48}, {960, 56}},
         true},
        {0x30, 0x30, 2, false, 0, 1, false, {0, 63, 0, 31}, {{4, 0}, {1000, 30}, {90, 500}}, true},
        {0x00, 0x30, 1, false, 0, 0, true, {0, 63, 0, 31}, {{8, 8}, {1000, 40}, {20, 500}}, true},
        {0x01, 0x31, 2, false, 0, 0, false, {0, 63, 0, 31}, {{4, 0}, {1000, 30}, {90, 500}}, true},
    };
    for (size_t i = 0; i < std::size(fixtures); ++i)
        check(fixtures[i], "fixture " + std::to_string(i));
    const int fpsms[] = {0x00, 0x01}, zpsms[] = {0x30, 0x31, 0x32, 0x3A};
    for (int t = 0; t < 240; ++t) {
        PathCase c{};
        c.fpsm = fpsms[rnd(2)];
        c.zpsm = zpsms[rnd(4)];
        c.ztst = int(rnd(4));
        c.zmsk = rnd(4) == 0;
        c.fbmsk = rnd(4) == 0 ? rnd(1u << 30) * 4 : 0;
        c.mode = int(rnd(3));
        c.iip = rnd(4) != 0;
        const int x0 = int(rnd(64)), y0 = int(rnd(32));
        c.sc[0] = rnd(2) ? 0 : x0, c.sc[1] = rnd(2) ? 63 : x0 + int(rnd(64 - x0));
        c.sc[2] = rnd(2) ? 0 : y0, c.sc[3] = rnd(2) ? 31 : y0 + int(rnd(32 - y0));
        const int span = rnd(4) == 0 ? 4096 * 16 : rnd(2) ? 80 * 16 : 12 * 16;
        for (auto &v : c.v)
            v[0] = int(rnd(uint32_t(span))), v[1] = int(rnd(uint32_t(span)));
        if (rnd(8) == 0) c.v[2][0] = c.v[1][0], c.v[2][1] = c.v[1][1]; // degenerate
        if (rnd(8) == 0) c.shared = true, c.fpsm = rnd(2) ? c.zpsm : c.fpsm;
        check(c, "random triangle " + std::to_string(t));
    }
}

// Small triangles (legs of 1 to 40 pixels at any sixteenth) through the fast set-up and
// the one-pass small-triangle writer, and through the fast row loop and spans, against the
// general row loop and the general pipeline: every depth format and test, depth writes on
// and off, flat and Gouraud, AA1 with and without ABE, frame masks, FBA, scissor cuts,
// depths beyond the buffer's range and large enough to leave the 64-bit set-up.
TEST_F(FastPaths, SmallTrianglesAgreeWithTheGeneralWalk) {
    seed = 77;
    // A depth-mode frame over its own depth buffer under a frame mask, the depth written:
    // the kept bits are the word's before the depth write. Narrow (a pixel at a time) and
    // wider (by lines), starting on odd and even rows.
    const PathCase fixtures[] = {
        {0x30,
         0x30,
         1,
         false,
         0xFF00FF00,
         0,
         true,
         {0, 63, 0, 31},
         {{40, 24}, {130, 40}, {60, 110}},
         true},
        {0x31,
         0x31,
         2,
         false,
         0x00FFF000,
         1,
         true,
         {0, 63, 0, 31},
         {{24, 40}, {400, 60}, {60, 300}},
         true},
        {0x30,
         0x30,
         3,
         false,
         0x0F0F0F0F,
         0,
         false,
         {0, 63, 0, 31},
         {{50, 8}, {90, 20}, {20, 90}},
         true},
        {0x31,
         0x31,
         1,
         false,
         0x00F0F0F0,
         0,
         true,
         {3, 60, 1, 30},
         {{16, 16}, {336, 16}, {16, 336}},
         true},
    };
    for (size_t i = 0; i < std::size(fixtures); ++i)
        check(fixtures[i], "fixture " + std::to_string(i));
    const int fpsms[] = {0x00, 0x01}, zpsms[] = {0x30, 0x31, 0x32, 0x3A};
    for (int t = 0; t < 600; ++t) {
        PathCase c{};
        c.fba = rnd(5) == 0;
        c.fpsm = fpsms[rnd(2)];
        c.zpsm = zpsms[rnd(4)];
        c.ztst = int(rnd(4));
        c.zmsk = rnd(4) == 0;
        c.fbmsk = rnd(6) == 0 ? rnd(1u << 30) * 4 : 0;
        c.mode = rnd(4) == 0 ? int(1 + rnd(2)) : 0;
        c.iip = rnd(4) != 0;
        c.sc[0] = 0, c.sc[1] = 63, c.sc[2] = 0, c.sc[3] = 31;
        if (rnd(3) == 0) {
            c.sc[0] = int(rnd(40)), c.sc[1] = c.sc[0] + int(rnd(64 - c.sc[0]));
            c.sc[2] = int(rnd(20)), c.sc[3] = c.sc[2] + int(rnd(32 - c.sc[2]));
        }
        const int size = 16 * int(1 + rnd(40));
        const int x = int(rnd(56 * 16)) - 8 * 16, y = int(rnd(28 * 16)) - 4 * 16;
        for (auto &v : c.v)
            v[0] = x + int(rnd(uint32_t(size))), v[1] = y + int(rnd(uint32_t(size)));
        if (rnd(3) == 0) { // a right triangle on whole pixels, as models have
            c.v[0][0] = x & ~15, c.v[0][1] = y & ~15;
            c.v[1][0] = c.v[0][0] + size, c.v[1][1] = c.v[0][1];
            c.v[2][0] = c.v[0][0], c.v[2][1] = c.v[0][1] + size;
        }
        for (auto &v : c.v) // the offset keeps vertices at or above 0
            v[0] = std::max(v[0], 0), v[1] = std::max(v[1], 0);
        if (rnd(8) == 0) c.shared = true, c.fpsm = rnd(2) ? c.zpsm : c.fpsm;
        check(c, "small triangle " + std::to_string(t));
    }
}

} // namespace

namespace {

// A flat sprite writes exactly its pixels, through the page, block and pixel paths alike:
// the whole of local memory is compared with the expectation built pixel by pixel.
TEST(SpriteFill, WritesExactlyItsPixelsInEveryFormat) {
    struct Case {
        int fpsm, zpsm;
        int x0, y0, x1, y1;
    } cases[] = {
        {0x00, 0x31, 0, 0, 128, 64},  {0x00, 0x30, 3, 5, 125, 70},   {0x01, 0x31, 64, 32, 128, 97},
        {0x02, 0x32, 0, 0, 128, 128}, {0x0A, 0x3A, 1, 63, 127, 129}, {0x00, 0x32, 0, 0, 128, 64},
        {0x02, 0x31, 7, 0, 128, 64},
    };
    for (const Case &c : cases) {
        ps2sim::Gs gs;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 2048; ++x)
                gs.write_pixel(0, 0, 32, x, y, uint32_t(x * 7919 + y * 104729) | 0x01010101);
        std::vector<uint32_t> want(1u << 20);
        std::memcpy(want.data(), gs.memory(), 4u << 20);
        const uint32_t colour = 0x80C0A0E0, z = 0x00ABCDEF;
        auto expect = [&](int psm, uint32_t bp, int x, int y, uint32_t v) {
            const uint32_t a = ps2sim::pixel_address(psm, bp, 2, uint32_t(x), uint32_t(y));
            if (psm & 2) {
                uint16_t *h = reinterpret_cast<uint16_t *>(want.data());
                h[a] = uint16_t(v);
            } else if (psm == 0x01 || psm == 0x31) {
                want[a] = (want[a] & 0xFF000000u) | (v & 0xFFFFFF);
            } else {
                want[a] = v;
            }
        };
        const uint32_t c16 = (0xE0 >> 3) | (0xA0 >> 3) << 5 | (0xC0 >> 3) << 10 | 0x8000;
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) {
                expect(c.fpsm, 0, x, y, (c.fpsm & 2) ? c16 : colour);
                expect(c.zpsm, 64 * 32, x, y, (c.zpsm & 2) ? 0xFFFF : z); // saturated
            }
        gs.write_reg(0x4C, 0 | uint64_t(2) << 16 | uint64_t(c.fpsm) << 24);
        gs.write_reg(0x4E, 64 | uint64_t(c.zpsm & 0xF) << 24);
        gs.write_reg(0x40, uint64_t(2047) << 16 | uint64_t(2047) << 48);
        gs.write_reg(0x47, 1u << 16 | 1u << 17);
        gs.write_reg(0x1A, 1);
        gs.write_reg(0x00, 6);
        gs.write_reg(0x01, colour);
        gs.write_reg(0x05, xyz(c.x0 * 16, c.y0 * 16, z));
        gs.write_reg(0x05, xyz(c.x1 * 16, c.y1 * 16, z));
        const uint32_t *mem = reinterpret_cast<const uint32_t *>(gs.memory());
        size_t bad = 0, first = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (mem[i] != want[i] && bad++ == 0) first = i;
        EXPECT_EQ(bad, 0u) << "frame " << c.fpsm << " depth " << c.zpsm << ": first word " << first;
    }
}

} // namespace

namespace {

// After a reset COLCLAMP is 0: an overflowing blend wraps.
TEST(Choices, BlendWrapsAfterReset) {
    ps2sim::Gs gs;
    gs.write_reg(0x4C, uint64_t(1) << 16);
    gs.write_reg(0x40, uint64_t(63) << 16 | uint64_t(31) << 48);
    gs.write_reg(0x1A, 1);
    gs.write_reg(0x00, 6);
    gs.write_reg(0x01, rgba(200, 0, 0, 0x80));
    gs.write_reg(0x05, xyz(0, 0, 0));
    gs.write_reg(0x05, xyz(16, 16, 0));
    gs.write_reg(0x42, 0 | 2 << 2 | 2 << 4 | 1 << 6 | uint64_t(0x80) << 32); // Cs + Cd
    gs.write_reg(0x00, 6 | 1 << 6);
    gs.write_reg(0x05, xyz(0, 0, 0));
    gs.write_reg(0x05, xyz(16, 16, 0));
    EXPECT_EQ(gs.read_pixel(0, 0, 1, 0, 0) & 0xFF, (200u + 200u) & 0xFF);
}

} // namespace

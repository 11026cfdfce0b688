// Scan-out: read rectangles, the merge of both circuits over BGCOLOR, formats, interlace.
#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "gs_state.h"
#include "gs_testing.h"

namespace {

// DISPLAY with MAGH 1 (two VCK a pixel), MAGV 0.
uint64_t display(int dx, int dy, int w, int h) {
    // Packs a DISPLAY value. DX is in VCK, so it is twice the pixel position. DW is 2w - 1 VCK and
    // DH is h - 1 lines. Example: display(100, 20, 32, 16) gives DX 200, DY 20, DW 63 and DH 15.
    return uint64_t(dx * 2) | uint64_t(dy) << 12 | uint64_t(1) << 23 | uint64_t(2 * w - 1) << 32 |
           uint64_t(h - 1) << 44;
}
// Packs a DISPFB value: FBP in the low bits, FBW from bit 9, PSM from bit 15, DBX from bit 32 and
// DBY from bit 43. FBW counts 64-pixel units, as paint's width 2 for a 128-pixel buffer shows.
uint64_t dispfb(int fbp, int fbw, int psm, int dbx, int dby) {
    return uint64_t(fbp) | uint64_t(fbw) << 9 | uint64_t(psm) << 15 | uint64_t(dbx) << 32 |
           uint64_t(dby) << 43;
}
// The frame holds three bytes per pixel, row after row. The first byte comes back in the low byte,
// so the result compares directly with a pixel's low 24 bits.
uint32_t rgb_at(const ps2sim::Frame &f, int x, int y) {
    const uint8_t *p = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

class Scanout : public testing::Test {
  protected:
    ps2sim::Gs gs;
    // A recognisable picture in a 128-pixel-wide PSMCT32 buffer at page p.
    void paint(int p, uint32_t salt) {
        // Each pixel carries x in its first byte and y in its second, so any misplaced read gives
        // a wrong value. The salt lands above them, and the mask clears bit 31. The base block p *
        // 32 puts the buffer at page p.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                gs.write_pixel(0, uint32_t(p * 32), 2, x, y,
                               (uint32_t(x) | uint32_t(y) << 8 | salt) & 0x7FFFFFFF);
    }
};

// With only circuit 2 on, the frame is the size of its display rectangle. It does not depend on
// where DISPLAY places it, since DX 100 still gives a 32-wide frame. Each frame pixel must be the
// buffer pixel offset by (DBX, DBY).
TEST_F(Scanout, OneCircuitShowsItsReadRectangle) {
    paint(0, 0x00400000);
    gs.write_priv(0x00, 2 | 1 << 2); // EN2
    // Three read offsets: the origin, a block-aligned pair and an odd pair. Each runs through the
    // same registers and blank.
    for (auto [dbx, dby] : {std::pair{0, 0}, {8, 16}, {3, 5}}) {
        gs.write_priv(0x09, dispfb(0, 2, 0, dbx, dby));
        gs.write_priv(0x0A, display(100, 20, 32, 16));
        gs.vblank();
        const ps2sim::Frame &f = gs.frame();
        ASSERT_EQ(f.width, 32);
        ASSERT_EQ(f.height, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(rgb_at(f, x, y), gs.read_pixel(0, 0, 2, x + dbx, y + dby) & 0xFFFFFF)
                    << dbx << "," << dby << " (" << x << ", " << y << ")";
    }
}

// FBW 32 is a 2048-pixel-wide buffer. Reading 8 pixels from DBX 2044 covers x 2044 to 2051, which
// wraps to 2044 to 2047 and then 0 to 3. So column 3 shows 0xAA from x 2047, and column 4 shows
// 0xBB from x 0.
TEST_F(Scanout, ReadCoordinatesWrapAt2048) {
    gs.write_pixel(0, 0, 32, 2047, 0, 0x0000AA);
    gs.write_pixel(0, 0, 32, 0, 0, 0x0000BB);
    gs.write_priv(0x00, 2 | 1 << 2);
    gs.write_priv(0x09, dispfb(0, 32, 0, 2044, 0));
    gs.write_priv(0x0A, display(0, 0, 8, 2)); // DH 0 would switch the circuit off
    gs.vblank();
    ASSERT_EQ(gs.frame().width, 8);
    EXPECT_EQ(rgb_at(gs.frame(), 3, 0), 0xAAu);
    EXPECT_EQ(rgb_at(gs.frame(), 4, 0), 0xBBu);
}

// The frame spans the union of both display rectangles. Circuit 1 at (4, 2) and circuit 2 at (0,
// 0), both 8 x 4, give a 12 x 6 frame. The four probes cover each kind of pixel: circuit 2 only,
// both, and neither at two places.
TEST_F(Scanout, CircuitOneBlendsOverCircuitTwoAndBackground) {
    // Circuit 2: grey 100 at (0, 0) 8 x 4; circuit 1: 200 with alpha A1 at (4, 0) 8 x 4.
    struct Case {
        uint64_t pmode_extra;
        uint32_t a1;
        uint32_t want; // overlap
    } cases[] = {
        {1 << 5 | 0x80 << 8, 0x00, 150},       // MMOD 1, ALP 0x80: (200*128 + 100*127 + 127) / 255
        {0, 0x40, 150},                        // MMOD 0: a = 2 * 0x40
        {0, 0x80, 200},                        // a = min(256, 255): circuit 1 only
        {1 << 5 | 0x80 << 8 | 1 << 7, 0, 125}, // SLBG: over BGCOLOR 50 instead
    };
    for (const Case &c : cases) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // Circuit 2's buffer is at block 0 and circuit 1's at block 32, the next page.
                // Both are 64 wide, and circuit 1's alpha is in the top byte of each pixel.
                gs.write_pixel(0, 0, 1, x, y, 0x646464);
                gs.write_pixel(0, 32, 1, x, y, 0xC8C8C8 | c.a1 << 24);
            }
        gs.write_priv(0x09, dispfb(0, 1, 0, 0, 0));
        gs.write_priv(0x0A, display(0, 0, 8, 4));
        gs.write_priv(0x07, dispfb(1, 1, 0, 0, 0));
        // Circuit 1 is placed at (4, 2), so it covers x 4 to 11 and y 2 to 5. That placement is
        // what makes (10, 0) and (1, 5) fall outside both circuits.
        gs.write_priv(0x08, display(4, 2, 8, 4));
        gs.write_priv(0x0E, 0x323232);
        // 3 turns on EN1 and EN2, and 1 << 2 is the CRTMD bit that every PMODE write here sets.
        // The case adds MMOD (bit 5), SLBG (bit 7) and ALP (from bit 8).
        gs.write_priv(0x00, 3 | 1 << 2 | c.pmode_extra);
        gs.vblank();
        const ps2sim::Frame &f = gs.frame();
        ASSERT_EQ(f.width, 12);
        ASSERT_EQ(f.height, 6);
        // With SLBG set, circuit 2's pixels are replaced by BGCOLOR, even where circuit 1 does not
        // cover them.
        const bool slbg = c.pmode_extra & (1 << 7);
        EXPECT_EQ(rgb_at(f, 1, 1), slbg ? 0x323232u : 0x646464u); // circuit 2 only
        EXPECT_EQ(rgb_at(f, 5, 2), c.want * 0x010101u);           // both
        EXPECT_EQ(rgb_at(f, 10, 0), 0x323232u);                   // neither: BGCOLOR
        EXPECT_EQ(rgb_at(f, 1, 5), 0x323232u);
    }
}

// A PSMCT16 pixel holding red 31, green 16 and blue 1 in 5-bit fields scans out as each field
// shifted left by 3, with no low bits filled. That gives 0xF8, 0x80 and 0x08.
TEST_F(Scanout, SixteenAndTwentyFourBitBuffers) {
    gs.write_pixel(ps2sim::kPsmCT16, 0, 1, 0, 0, 0x1F | 0x10 << 5 | 0x01 << 10);
    gs.write_priv(0x00, 2 | 1 << 2);
    gs.write_priv(0x09, dispfb(0, 1, ps2sim::kPsmCT16, 0, 0));
    gs.write_priv(0x0A, display(0, 0, 2, 2));
    gs.vblank();
    EXPECT_EQ(rgb_at(gs.frame(), 0, 0), 0xF8u | 0x80u << 8 | 0x08u << 16);
    // PSMCT24 reads as alpha 0x80: MMOD 0 shows circuit 1 at full strength.
    gs.write_pixel(0, 32, 1, 0, 0, 0x00123456);
    gs.write_priv(0x07, dispfb(1, 1, ps2sim::kPsmCT24, 0, 0));
    gs.write_priv(0x08, display(0, 0, 2, 2));
    gs.write_priv(0x00, 3 | 1 << 2);
    gs.vblank();
    EXPECT_EQ(rgb_at(gs.frame(), 0, 0), 0x123456u);
}

TEST_F(Scanout, InterlacedFrameModeShowsEachLineTwice) {
    for (int y = 0; y < 4; ++y)
        gs.write_pixel(0, 0, 1, 0, y, uint32_t(10 * (y + 1)));
    gs.write_priv(0x02, 3); // INT, FFMD
    gs.write_priv(0x00, 2 | 1 << 2);
    gs.write_priv(0x09, dispfb(0, 1, 0, 0, 0));
    gs.write_priv(0x0A, display(0, 0, 1, 8));
    gs.vblank();
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(rgb_at(gs.frame(), 0, y), uint32_t(10 * (y / 2 + 1)));
}

// With neither EN bit set, the frame keeps the size from DISPLAY2 (4 x 2) but is all black.
// BGCOLOR is not shown, and neither is the white pixel in the buffer.
TEST_F(Scanout, OutputOffIsBlackOfTheDescribedSize) {
    gs.write_pixel(0, 0, 1, 0, 0, 0xFFFFFF);
    gs.write_priv(0x0A, display(0, 0, 4, 2));
    gs.write_priv(0x0E, 0x123456);
    gs.write_priv(0x00, 1 << 2);
    gs.vblank();
    EXPECT_EQ(gs.frame().width, 4);
    EXPECT_EQ(gs.frame().height, 2);
    EXPECT_EQ(rgb_at(gs.frame(), 0, 0), 0u);
}

// The merge's division-free form equals the exact rounded division for every top, under
// and factor.
TEST(ScanoutMerge, ChannelEqualsTheRoundedDivision) {
    // Exhaustive over 2^24 triples of top channel, under channel and factor. It compares against
    // the exact rounded form (t * a + u * (255 - a) + 127) / 255.
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t t = 0; t < 256; ++t)
            for (uint32_t u = 0; u < 256; ++u)
                ASSERT_EQ(ps2sim::gs::merge_channel_of(t, u, a),
                          (t * a + u * (255 - a) + 127) / 255)
                    << t << " " << u << " " << a;
}

// The wide merge of eight pixels equals the rounded division for every top, under and
// factor: one factor (ALP) or each pixel's own from its alpha, over circuit 2's pixels or
// the background colour alone; pixel alphas mixed within a group, and groups whose
// factors are all 255 or all 0.
TEST(ScanoutMerge, EightPixelsEqualTheRoundedDivision) {
    // merge8_of reads eight top and eight under pixels and writes 24 bytes, three per pixel.
    uint32_t top[8], under[8];
    uint8_t rgb[24];
    bool ok = true;
    // A factor of -1 means each pixel's own factor, taken from its alpha. With plain set, only
    // under[0] is the under colour for all eight pixels, as when merging over the background
    // colour alone.
    const auto check = [&](int factor, bool plain) {
        ps2sim::gs::merge8_of(top, under, factor, plain, rgb);
        for (int k = 0; k < 8; ++k) {
            // A pixel's own factor is twice its alpha, clamped to 255. For example, alpha 0x40
            // gives 128 and alpha 0x90 gives 255.
            const uint32_t a = factor >= 0 ? uint32_t(factor) : std::min(2 * (top[k] >> 24), 255u);
            const uint32_t u = plain ? under[0] : under[k];
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t tc = (top[k] >> (8 * ch)) & 0xFF, uc = (u >> (8 * ch)) & 0xFF;
                // Each failing channel is reported, but ok only stops the loop after the whole
                // group has been checked.
                if (rgb[3 * k + ch] != (tc * a + uc * (255 - a) + 127) / 255) {
                    ADD_FAILURE() << "top " << tc << " under " << uc << " factor " << a << " plain "
                                  << plain << ": " << int(rgb[3 * k + ch]);
                    ok = false;
                }
            }
        }
    };
    // Channel c of pixel k: v + 3k + c (mod 256), so that 11 groups cover every value.
    const auto channels = [](uint32_t v, int k, uint32_t alpha) {
        uint32_t p = alpha << 24;
        for (int ch = 0; ch < 3; ++ch)
            p |= ((v + uint32_t(3 * k + ch)) & 0xFF) << (8 * ch);
        return p;
    };
    for (int a = 0; a < 256; ++a)
        for (uint32_t t = 0; t < 256; ++t)
            for (uint32_t u = 0; u < 256; u += 24) {
                // One factor, and each pixel's own: alphas a + 37k mixed, and a throughout.
                for (int k = 0; k < 8; ++k) {
                    // Alphas a + 37k, taken mod 256, give eight different alphas within a group.
                    // Each pixel's own factor then differs within one merge.
                    top[k] = t * 0x010101u | (uint32_t(a + 37 * k) & 0xFF) << 24;
                    under[k] = channels(u, k, 0);
                }
                check(a, false);
                check(-1, false);
                // Every pixel now has alpha a. So every factor in the group is 255 when a >= 128,
                // and every factor is 0 when a is 0.
                for (uint32_t &p : top)
                    p = (p & 0xFFFFFF) | uint32_t(a) << 24;
                check(-1, false);
                // Over the background colour alone: the top's channels vary instead.
                for (int k = 0; k < 8; ++k) {
                    // Here the under colour is one grey for the whole group. The top pixels carry
                    // the varied channels, so the top still covers all values.
                    top[k] = channels(u, k, uint32_t(a + 37 * k) & 0xFF);
                    under[k] = t * 0x010101u;
                }
                check(a, true);
                check(-1, true);
                for (uint32_t &p : top)
                    p = (p & 0xFFFFFF) | uint32_t(a) << 24;
                check(-1, true);
                // Stops after the first group with a failure, so one bad path does not print
                // millions of failures.
                if (!ok) return;
            }
}

// DISPLAY for a circuit placed at (px, py) pixels, w x h pixels, magh VCK a pixel and magv
// lines a pixel; dx_extra and dw_extra add VCK the division by magh drops.
uint64_t display_mag(int px, int py, int w, int h, int magh, int magv, int dx_extra = 0,
                     int dw_extra = 0) {
    // Like display, but with any magnification. DX is px * magh + dx_extra, DY is py * magv, and
    // DW and DH are w * magh - 1 + dw_extra and h * magv - 1. Example: w 30, magh 4 and dw_extra 2
    // give DW 121, which is 122 VCK: 30 pixels plus 2 VCK.
    return uint64_t(px * magh + dx_extra) | uint64_t(py * magv) << 12 | uint64_t(magh - 1) << 23 |
           uint64_t(magv - 1) << 27 | uint64_t(w * magh - 1 + dw_extra) << 32 |
           uint64_t(h * magv - 1) << 44;
}

// Every picture the block-wise scan-out makes equals the pixel-at-a-time reference through
// the layout tables with the exact division, over memory of random words (random alphas),
// some of it in pending fills.
TEST(ScanoutPaths, EqualThePixelAtATimeReference) {
    using namespace ps2sim;
    constexpr int C24 = kPsmCT24, C16 = kPsmCT16, C16S = kPsmCT16S;
    constexpr uint64_t EN1 = 1, EN2 = 2, MMOD = 1 << 5, SLBG = 1 << 7;
    // A circuit's DISPFB fields, then its DISPLAY placement, size and magnification. When h is 0,
    // a DISPLAY of 0 is written for it.
    struct Circ {
        int fbp = 0, fbw = 10, psm = 0, dbx = 0, dby = 0;
        int px = 0, py = 0, w = 0, h = 0, magh = 2, magv = 1, dx_extra = 0, dw_extra = 0;
    };
    struct Case {
        const char *what;
        uint64_t pmode; // without CRTMD
        Circ c1, c2;
        // SMODE2 for the case: 3 is frame mode with lines halved, 1 is field mode.
        uint64_t smode2 = 0;
    } cases[] = {
        {"copy: circuit 2 alone, block aligned", EN2, {}, {0, 10, 0, 8, 16, 0, 0, 640, 448}},
        {"circuit 2 alone, odd offsets and size", EN2, {}, {3, 10, 0, 3, 5, 0, 0, 37, 13}},
        {"circuit 2 CT24, aligned", EN2, {}, {3, 10, C24, 0, 0, 0, 0, 64, 16}},
        {"circuit 2 CT24, odd", EN2, {}, {3, 10, C24, 7, 1, 0, 0, 61, 9}},
        {"circuit 2 CT16", EN2, {}, {5, 10, C16, 5, 3, 0, 0, 100, 20}},
        {"circuit 2 CT16S", EN2, {}, {6, 4, C16S, 17, 9, 0, 0, 131, 11}},
        {"circuit 2 CT16 aligned", EN2, {}, {6, 4, C16, 16, 8, 0, 0, 128, 16}},
        {"read rectangle wraps at 2048", EN2, {}, {0, 32, 0, 2040, 2044, 0, 0, 24, 9}},
        {"CT16 read rectangle wraps", EN2, {}, {0, 32, C16, 2037, 2045, 0, 0, 29, 6}},
        {"frame mode: lines halved", EN2, {}, {2, 10, 0, 0, 0, 0, 0, 64, 15}, 3},
        {"frame mode, CT16, odd start", EN2, {}, {2, 10, C16, 9, 3, 0, 0, 50, 17}, 3},
        {"field mode: lines not halved", EN2, {}, {2, 10, 0, 0, 0, 0, 0, 64, 15}, 1},
        {"circuit 2 placed off the origin", EN2, {}, {2, 10, 0, 0, 0, 5, 7, 40, 8}},
        {"circuit 1 alone, ALP FF", EN1 | MMOD | 0xFF << 8, {1, 10, 0, 0, 0, 0, 0, 64, 16}, {}},
        {"circuit 1 alone, ALP 0", EN1 | MMOD, {1, 10, 0, 0, 0, 0, 0, 64, 16}, {}},
        {"circuit 1 alone, ALP 80", EN1 | MMOD | 0x80 << 8, {1, 10, 0, 3, 1, 0, 0, 45, 7}, {}},
        {"circuit 1 alone, ALP 01", EN1 | MMOD | 0x01 << 8, {1, 10, 0, 0, 0, 0, 0, 33, 5}, {}},
        {"circuit 1 alone, pixel alpha", EN1, {1, 10, 0, 1, 2, 0, 0, 66, 9}, {}},
        {"circuit 1 CT16 pixel alpha", EN1, {4, 10, C16, 1, 2, 0, 0, 66, 9}, {}},
        {"circuit 1 CT24 pixel alpha", EN1, {4, 10, C24, 1, 2, 0, 0, 66, 9}, {}},
        {"merged, ALP 60",
         EN1 | EN2 | MMOD | 0x60 << 8,
         {1, 10, 0, 0, 0, 0, 0, 64, 16},
         {2, 10, 0, 0, 0, 0, 0, 64, 16}},
        {"merged, pixel alpha",
         EN1 | EN2,
         {1, 10, 0, 0, 0, 0, 0, 64, 16},
         {2, 10, 0, 0, 0, 0, 0, 64, 16}},
        {"merged, ALP FF over a wider circuit 2",
         EN1 | EN2 | MMOD | 0xFF << 8,
         {1, 10, 0, 1, 1, 9, 3, 30, 10},
         {2, 10, 0, 5, 6, 0, 0, 60, 20}},
        {"merged, overlapping in part",
         EN1 | EN2,
         {1, 10, 0, 3, 0, 5, 3, 50, 20},
         {2, 10, 0, 0, 7, 0, 0, 40, 30}},
        {"merged, apart: background between",
         EN1 | EN2 | MMOD | 0x33 << 8,
         {1, 10, 0, 0, 0, 50, 30, 20, 10},
         {2, 10, 0, 0, 0, 0, 0, 20, 10}},
        {"merged, circuit 1 around circuit 2",
         EN1 | EN2,
         {1, 10, 0, 0, 0, 0, 0, 80, 40},
         {2, 10, 0, 0, 0, 10, 10, 30, 12}},
        {"merged, CT16S over CT24",
         EN1 | EN2,
         {5, 10, C16S, 3, 1, 2, 1, 70, 12},
         {3, 10, C24, 1, 0, 0, 0, 72, 14}},
        {"merged, CT24 over CT16",
         EN1 | EN2,
         {3, 10, C24, 0, 0, 0, 0, 48, 8},
         {5, 10, C16, 0, 0, 4, 0, 48, 8}},
        {"merged, CT32 over CT16S, ALP",
         EN1 | EN2 | MMOD | 0xC0 << 8,
         {1, 10, 0, 0, 0, 0, 0, 48, 8},
         {5, 10, C16S, 11, 0, 0, 0, 48, 8}},
        {"merged over BGCOLOR (SLBG)",
         EN1 | EN2 | SLBG,
         {1, 10, 0, 0, 0, 4, 4, 40, 10},
         {2, 10, 0, 0, 0, 0, 0, 48, 16}},
        {"merged over BGCOLOR, ALP FF",
         EN1 | EN2 | SLBG | MMOD | 0xFF << 8,
         {1, 10, 0, 0, 0, 4, 4, 40, 10},
         {2, 10, 0, 0, 0, 0, 0, 48, 16}},
        {"circuit 1 with circuit 2 described but off",
         EN1 | MMOD | 0x90 << 8,
         {1, 10, 0, 0, 0, 3, 0, 20, 6},
         {2, 10, 0, 0, 0, 0, 0, 48, 16}},
        {"merged, frame mode",
         EN1 | EN2,
         {1, 10, 0, 0, 1, 0, 0, 64, 15},
         {2, 10, C16, 0, 0, 0, 0, 64, 16},
         3},
        {"MAGH 4, MAGV 2, with remainders",
         EN1 | EN2,
         {1, 10, 0, 0, 0, 2, 1, 30, 10, 4, 2, 3, 2},
         {2, 10, 0, 0, 0, 0, 0, 40, 12, 4, 2, 1, 3}},
        {"MAGH 1 and 3",
         EN1 | EN2 | MMOD | 0x20 << 8,
         {1, 10, 0, 0, 0, 1, 0, 30, 10, 1},
         {2, 10, 0, 0, 0, 0, 0, 40, 12, 3, 1, 2}},
        {"circuit 1 narrower than a pixel",
         EN1 | EN2,
         {1, 10, 0, 0, 0, 0, 0, 0, 4, 4, 1, 0, 2},
         {2, 10, 0, 0, 0, 0, 0, 16, 4}},
        {"640 x 480, merged",
         EN1 | EN2,
         {1, 10, 0, 0, 0, 0, 0, 640, 480},
         {200, 10, 0, 0, 0, 0, 0, 640, 480}},
        // Bands whose buffer rows are a block row, read block-wise; columns 64-127 of the
        // first 32 rows of each buffer are a fill of alpha 0x80, 128-191 one of alpha 0.
        {"block-wise: CT16 over CT24, circuit 2's block rows under circuit 1's",
         EN1 | EN2,
         {40, 10, C16, 0, 8, 0, 0, 192, 16},
         {100, 10, C24, 0, 16, 0, 0, 192, 16}},
        {"block-wise: CT16 over CT24, cut ends",
         EN1 | EN2,
         {40, 10, C16, 5, 8, 0, 0, 200, 16},
         {100, 10, C24, 5, 16, 0, 0, 200, 16}},
        {"block-wise: CT16 over CT24, circuit 2 misaligned",
         EN1 | EN2,
         {40, 10, C16, 5, 8, 0, 0, 200, 16},
         {100, 10, C24, 3, 16, 0, 0, 200, 16}},
        {"block-wise: CT16 alone, ALP",
         EN1 | MMOD | 0x90 << 8,
         {40, 10, C16, 5, 8, 0, 0, 100, 16},
         {}},
        {"block-wise: CT16 over BGCOLOR, pixel alpha",
         EN1 | EN2 | SLBG,
         {40, 10, C16, 0, 0, 0, 0, 64, 8},
         {100, 10, 0, 0, 0, 0, 0, 48, 16}},
        {"block-wise: CT24 over CT32, ALP",
         EN1 | EN2 | MMOD | 0x70 << 8,
         {40, 10, C24, 0, 8, 0, 0, 96, 16},
         {100, 10, 0, 8, 0, 0, 0, 96, 16}},
        {"block-wise: CT24 over CT32 misaligned, ALP",
         EN1 | EN2 | MMOD | 0x70 << 8,
         {40, 10, C24, 0, 8, 0, 0, 96, 16},
         {100, 10, 0, 3, 0, 0, 0, 96, 16}},
        {"block-wise: inside a wider circuit 2, ALP",
         EN1 | EN2 | MMOD | 0x40 << 8,
         {40, 10, 0, 0, 0, 16, 8, 300, 40},
         {100, 10, 0, 0, 0, 0, 0, 360, 56}},
        {"block-wise: inside a wider circuit 2, pixel alpha",
         EN1 | EN2,
         {40, 10, 0, 0, 0, 16, 8, 300, 40},
         {100, 10, 0, 0, 0, 0, 0, 360, 56}},
        {"block-wise: inside a wider circuit 2 misaligned, pixel alpha",
         EN1 | EN2,
         {40, 10, 0, 0, 0, 16, 8, 300, 40},
         {100, 10, 0, 3, 0, 0, 0, 360, 56}},
        {"block-wise: over a CT16 circuit 2, pixel alpha",
         EN1 | EN2,
         {40, 10, 0, 0, 0, 16, 8, 300, 40},
         {100, 10, C16, 16, 0, 0, 0, 360, 56}},
        {"block-wise: over BGCOLOR, pixel alpha",
         EN1 | EN2 | SLBG,
         {40, 10, 0, 61, 0, 8, 8, 300, 40},
         {100, 10, 0, 0, 0, 0, 0, 48, 16}},
        {"block-wise: over BGCOLOR, a wider picture, pixel alpha",
         EN1 | EN2 | SLBG,
         {40, 10, 0, 64, 0, 8, 8, 200, 40},
         {100, 10, 0, 0, 0, 0, 0, 360, 16}},
        {"block-wise: over BGCOLOR, ALP",
         EN1 | MMOD | 0x33 << 8,
         {40, 10, 0, 56, 8, 0, 0, 300, 8},
         {}},
        {"block-wise: circuit 2 CT16S, cut ends", EN2, {}, {100, 10, C16S, 5, 8, 0, 0, 100, 16}},
        {"block-wise: circuit 1 alone, ALP FF, cut ends",
         EN1 | MMOD | 0xFF << 8,
         {40, 10, 0, 3, 16, 0, 0, 77, 24},
         {}},
        {"output off", 0, {1, 10, 0, 0, 0, 0, 0, 64, 16}, {2, 10, 0, 0, 0, 0, 0, 32, 8}},
    };
    Gs gs;
    Gs::State &s = gs.state();
    // A fixed seed, so every run fills memory with the same words and a failure can be repeated.
    std::mt19937 rng(7);
    const auto dispfb_of = [](const Circ &c) {
        return uint64_t(c.fbp) | uint64_t(c.fbw) << 9 | uint64_t(c.psm) << 15 |
               uint64_t(c.dbx) << 32 | uint64_t(c.dby) << 43;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Random words again: the fills of the cases before would leave pages of one value,
        // whatever order their pixels were read in.
        s.pending.settle_all(s.mem);
        for (uint32_t &w : s.mem)
            w = rng();
        // A few pages of each buffer pending, one of them a fill keeping some bits.
        for (const Circ *ci : {&c.c1, &c.c2}) {
            const uint32_t page = uint32_t(ci->fbp) + 1;
            s.pending.fill(s.mem, page, 0x80402010, 0);
            s.pending.fill(s.mem, page + 3, 0x00C0FFEE, 0xFF000000);
            s.pending.fill(s.mem, page + 1, 0x00563412, 0);
        }
        gs.write_priv(0x02, c.smode2);
        gs.write_priv(0x00, c.pmode | 1 << 2);
        gs.write_priv(0x07, dispfb_of(c.c1));
        gs.write_priv(0x09, dispfb_of(c.c2));
        // DISPLAY1 takes circuit 1's placement and DISPLAY2 circuit 2's. A default Circ with h 0
        // writes 0.
        for (const auto &[reg, ci] : {std::pair{0x08, &c.c1}, std::pair{0x0A, &c.c2}})
            gs.write_priv(reg, ci->h == 0 ? 0
                                          : display_mag(ci->px, ci->py, ci->w, ci->h, ci->magh,
                                                        ci->magv, ci->dx_extra, ci->dw_extra));
        gs.write_priv(0x0E, 0x5A3C1E);
        gs.vblank();
        // A copy, kept apart from s.frame, which the reference fills next from the same state.
        const Frame fast = gs.frame();
        // The reference scans the same registers and memory one pixel at a time. Both pictures
        // come from identical input.
        ps2sim::gs::scan_out_reference(s);
        const Frame &want = s.frame;
        ASSERT_EQ(fast.width, want.width);
        ASSERT_EQ(fast.height, want.height);
        size_t diff = 0, first = 0;
        for (size_t i = 0; i < want.rgb.size(); ++i)
            if (fast.rgb[i] != want.rgb[i] && diff++ == 0) first = i / 3;
        // std::max(width, 1) keeps the modulo and division defined when the frame is 0 wide.
        EXPECT_EQ(diff, 0u) << "first at (" << first % size_t(std::max(want.width, 1)) << ", "
                            << first / size_t(std::max(want.width, 1)) << ")";
    }
}

// The picture of a blank is scanned out when it is asked for, or before the first write
// that could change it: asked late, it must be the picture of its blank all the same.
// Two GS take the same steps; one is asked at every blank, the other only after what
// follows the blank. Buffers: 64 x 32 PSMCT32 pages, 0 shown, 1 drawn into.
class LazyPicture : public testing::Test {
  protected:
    ps2sim::Gs eager, lazy;
    // Each step runs on both GS in the same order, so their states stay equal. Only the timing of
    // frame() differs.
    void both(const std::function<void(ps2sim::Gs &)> &f) { f(eager), f(lazy); }
    // Draws an opaque sprite from (8, 4) to (40, 20) into page fbp. XYZ2 positions count
    // sixteenths of a pixel, hence the * 16. With zte set, the depth test passes always, and depth
    // 0x123456 is written into page zbp.
    static void sprite(ps2sim::Gs &g, int fbp, int zbp, bool zte, uint64_t colour) {
        g.write_reg(0x4C, uint64_t(fbp) | uint64_t(1) << 16); // FRAME_1: CT32
        g.write_reg(0x4E, uint64_t(zbp) | uint64_t(1) << 24); // ZBUF_1: Z24
        // With zte false, TEST_1 is 0, and the sprite leaves page zbp untouched.
        g.write_reg(0x47, zte ? 1u << 16 | 1u << 17 : 0);     // TEST_1: ALWAYS
        g.write_reg(0x00, 6);                                 // PRIM: sprite
        g.write_reg(0x01, colour);
        g.write_reg(0x05, gstest::xyz(8 * 16, 4 * 16, 0x123456));
        g.write_reg(0x01, colour);
        g.write_reg(0x05, gstest::xyz(40 * 16, 20 * 16, 0x123456));
    }
    void SetUp() override {
        both([](ps2sim::Gs &g) {
            // A zero offset and a scissor of 64 x 32, so sprite coordinates are buffer pixels in
            // page-sized buffers.
            g.write_reg(0x18, 0);                                       // XYOFFSET_1
            g.write_reg(0x40, uint64_t(63) << 16 | uint64_t(31) << 48); // SCISSOR_1
            g.write_reg(0x1A, 1);                                       // PRMODECONT
            // The shown page 0 gets a gradient: red x * 4, green y << 3 and blue 0x30. It differs
            // from every colour the steps draw.
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x)
                    g.write_pixel(0, 0, 1, x, y, uint32_t(x * 4 | y << 11 | 0x300000));
            g.write_priv(0x00, 2 | 1 << 2); // EN2
            g.write_priv(0x09, dispfb(0, 1, 0, 0, 0));
            g.write_priv(0x0A, display(0, 0, 64, 32));
        });
    }
};

TEST_F(LazyPicture, IsThePictureOfItsBlank) {
    using ps2sim::Gs;
    struct Case {
        const char *what;
        bool shows_later; // the step changes what the next blank shows
        std::function<void(Gs &)> step;
    } cases[] = {
        {"drawing into the back buffer", false, [](Gs &g) { sprite(g, 1, 2, true, 0xFF); }},
        {"drawing into the shown buffer", true, [](Gs &g) { sprite(g, 0, 2, true, 0xFF00); }},
        {"depth written into the shown buffer", true, [](Gs &g) { sprite(g, 1, 0, true, 0xFF); }},
        {"depth aimed at it but the test off", false, [](Gs &g) { sprite(g, 1, 0, false, 0xFF); }},
        {"flip and background change", true,
         [](Gs &g) {
             // Shows page 1, sets BGCOLOR and clears both EN bits. Circuit 2 with page 1 and the
             // new BGCOLOR only show up when EN is set again.
             g.write_priv(0x09, dispfb(1, 1, 0, 0, 0));
             g.write_priv(0x0E, 0x102030);
             g.write_priv(0x00, 1 << 2 | 1 << 7); // EN off: black
         }},
        {"host-to-local transfer into it", true,
         [](Gs &g) {
             g.packet(
                 gstest::image_packet(0, 0, 1, 4, 4, 4, 1, std::vector<uint8_t>(16, 0x77)).bytes());
         }},
        {"local-to-local copy into it", true,
         [](Gs &g) {
             // BITBLTBUF from block 32 (page 1) to block 0 (the shown page), both 64 wide. TRXREG
             // asks for 16 x 8 pixels, and TRXDIR 2 starts the copy.
             g.write_reg(0x50,
                         uint64_t(32) | uint64_t(1) << 16 | uint64_t(0) << 32 | uint64_t(1) << 48);
             g.write_reg(0x51, 0);
             g.write_reg(0x52, 16 | uint64_t(8) << 32);
             g.write_reg(0x53, 2);
         }},
        {"a pixel written", true, [](Gs &g) { g.write_pixel(0, 0, 1, 1, 1, 0xABCDEF); }},
        {"GS reset", true, [](Gs &g) { g.write_priv(0x40, 1 << 9); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs SetUp again, so both GS return to the same shown picture and display registers
        // before each case.
        SetUp();
        // Page 1 gets a sprite, so a flip to it, or a copy from it, changes what is shown.
        both([](Gs &g) { sprite(g, 1, 2, true, 0x4080C0); }); // back buffer differs from shown
        eager.vblank();
        const ps2sim::Frame want = eager.frame();
        // The lazy GS passes the same blank but is not asked for its picture until after the step.
        lazy.vblank();
        c.step(eager);
        c.step(lazy);
        // A second blank not asked for: the last one's picture is the one wanted.
        if (!c.shows_later) lazy.vblank();
        // Whether or not a second blank followed, the picture must be the blank's own. It must not
        // show what the step wrote afterwards.
        const ps2sim::Frame got = lazy.frame();
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got.rgb == want.rgb);
        eager.vblank();
        lazy.vblank();
        // eager shows a new picture at the next blank exactly when the case says the step changes
        // it, and lazy must agree.
        EXPECT_EQ(eager.frame().rgb != want.rgb, c.shows_later);
        EXPECT_TRUE(lazy.frame().rgb == eager.frame().rgb);
    }
}

TEST(Png, RoundTripIsExact) {
    // 5 x 3 pixels need 45 bytes. i * 37 wraps in uint8_t, giving varied values over the whole
    // byte range.
    ps2sim::Frame f{5, 3, {}};
    for (int i = 0; i < 45; ++i)
        f.rgb.push_back(uint8_t(i * 37));
    const std::string path = testing::TempDir() + "gs_roundtrip.png";
    std::string err;
    ASSERT_TRUE(ps2sim::write_png(f, path, &err)) << err;
    ps2sim::Frame g;
    ASSERT_TRUE(ps2sim::read_png(path, g, &err)) << err;
    EXPECT_EQ(g.width, 5);
    EXPECT_EQ(g.height, 3);
    EXPECT_EQ(g.rgb, f.rgb);
    // An empty frame cannot be written.
    EXPECT_FALSE(ps2sim::write_png(ps2sim::Frame{}, path, &err));
    // A failed read must fail, and its error text must name the path.
    EXPECT_FALSE(ps2sim::read_png("/nonexistent/x.png", g, &err));
    EXPECT_NE(err.find("/nonexistent/x.png"), std::string::npos);
}

} // namespace

namespace {

TEST(PngFrames, PatternNamesEveryKthFrameOrKeepsTheLast) {
    ps2sim::PngFrames p;
    std::string err;
    // One %d conversion, with a width, names the frame by its number, and %% stands for a literal
    // %. So frame 7 becomes f0007_%.png.
    ASSERT_TRUE(p.open("out/f%04d_%%.png", 2, &err)) << err;
    EXPECT_EQ(p.name(7), "out/f0007_%.png");
    // Rejected patterns: two conversions, %s, %x and a trailing %.
    for (const char *bad : {"a%d%d.png", "a%s.png", "a%x.png", "a%"})
        EXPECT_FALSE(p.open(bad, 1, &err)) << bad;
    const std::string dir = testing::TempDir();
    // With k 2 and frames 0 to 3 given, frame 2 is written and frame 3 is not.
    ASSERT_TRUE(p.open(dir + "gs_seq%d.png", 2, &err));
    ps2sim::Frame f{2, 2, std::vector<uint8_t>(12, 0x40)};
    for (uint64_t n = 0; n < 4; ++n)
        ASSERT_TRUE(p.frame(f, n, &err)) << err;
    ps2sim::Frame g;
    EXPECT_TRUE(ps2sim::read_png(dir + "gs_seq2.png", g));
    EXPECT_FALSE(ps2sim::read_png(dir + "gs_seq3.png", g));
    // A pattern with no conversion keeps only the last frame. After finish, the file holds the
    // third frame, filled with 3.
    ASSERT_TRUE(p.open(dir + "gs_last.png", 1, &err));
    for (uint8_t v : {1, 2, 3}) {
        f.rgb.assign(12, v);
        ASSERT_TRUE(p.frame(f, v, &err));
    }
    ASSERT_TRUE(p.finish(&err)) << err;
    ASSERT_TRUE(ps2sim::read_png(dir + "gs_last.png", g));
    EXPECT_EQ(g.rgb, std::vector<uint8_t>(12, 3));
}

} // namespace

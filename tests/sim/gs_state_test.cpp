// GIF unpacker, general and privileged registers, vertex queue, events and resets. The
// null rasteriser keeps these to packets and state.
#include <gtest/gtest.h>

#include "gs_testing.h"
#include "ps2sim/gs_watch.h"

namespace {

using gstest::ad_packet;
using gstest::Packet;
using gstest::xyz;

class GsState : public testing::Test {
  protected:
    ps2sim::Gs gs{false};
};

TEST_F(GsState, PackedDescriptorsReachTheirRegisters) {
    Packet p;
    // Descriptors in order: PRIM, ST, RGBAQ, UV, FOG, TEX0_1, A+D, NOP.
    p.tag(1, true, 0, 8,
          0x0 | 0x2 << 4 | 0x1 << 8 | 0x3 << 12 | 0xA << 16 | 0x6 << 20 | 0xEull << 24 |
              0xFull << 28);
    p.qw(0x7FF | 0x800, 0);                             // PRIM keeps bits 0-10
    p.qw(0x11111111 | 0x22222222ull << 32, 0x40000000); // S, T; Q = 2.0
    p.qw(0x12 | 0x34ull << 32, 0x56 | 0x78ull << 32);   // R G / B A
    p.qw(0x3FFF | 0x1234ull << 32, 0);                  // U, V
    p.qw(0, 0xABull << 36);                             // F at bits 100-107
    p.qw(0x123456789ull, 0xFFFF);                       // TEX0_1 low 64 bits
    p.qw(0x55, 0x45);                                   // A+D: DTHE
    p.qw(~0ull, ~0ull);                                 // NOP
    ASSERT_TRUE(gs.packet(p.bytes()));
    EXPECT_EQ(gs.reg(0x00), 0x7FFu);
    EXPECT_EQ(gs.reg(0x02), 0x2222222211111111u);
    EXPECT_EQ(gs.reg(0x01), 0x4000000078563412u); // Q from the ST before it
    EXPECT_EQ(gs.reg(0x03), 0x12343FFFu);
    EXPECT_EQ(gs.reg(0x0A), 0xABull << 56);
    EXPECT_EQ(gs.reg(0x06), 0x123456789u);
    EXPECT_EQ(gs.reg(0x45), 0x55u);
}

TEST_F(GsState, QIsOneAgainAtEveryTag) {
    Packet p;
    p.tag(1, false, 0, 1, 0x2).qw(0, 0x40400000); // ST with Q = 3.0
    p.tag(1, true, 0, 1, 0x1).qw(1, 0);           // RGBAQ in the next tag
    ASSERT_TRUE(gs.packet(p.bytes()));
    EXPECT_EQ(gs.reg(0x01) >> 32, 0x3F800000u);
}

TEST_F(GsState, XyzDescriptorsAndTheNoDrawBit) {
    gs.write_reg(0x00, 0); // points
    Packet p;
    p.tag(4, true, 0, 1, 0x4);
    p.qw(0x10 | 0x20ull << 32, 0);            // XYZF2 draws
    p.qw(0x100 | 0x200ull << 32, 1ull << 47); // ADC: XYZF3
    p.qw(0x100 | 0x200ull << 32, 0xABCDEFull << 4 | 0x5Aull << 36);
    p.qw(0x10 | 0x20ull << 32, 1ull << 47);
    ASSERT_TRUE(gs.packet(p.bytes()));
    EXPECT_EQ(gs.primitives(), 2u);
    EXPECT_EQ(gs.reg(0x04), xyz(0x100, 0x200, 0xABCDEF) | 0x5Aull << 56);
    EXPECT_EQ(gs.reg(0x0C), xyz(0x10, 0x20, 0));
    Packet q;
    q.tag(2, true, 0, 2, 0x5 | 0xD << 4).qw(1, 0).qw(2, 0).qw(3, 0xFFFFFFFF).qw(4, 0x12345678);
    ASSERT_TRUE(gs.packet(q.bytes()));
    EXPECT_EQ(gs.primitives(), 4u);
    EXPECT_EQ(gs.reg(0x05), xyz(3, 0, 0xFFFFFFFF));
    EXPECT_EQ(gs.reg(0x0D), xyz(4, 0, 0x12345678));
}

TEST_F(GsState, PreWritesPrimBeforeTheData) {
    Packet p;
    p.tag(1, true, 0, 1, 0x4, true, 0x6).qw(0, 0).tag(0, true, 0, 1, 0, true, 0x3);
    EXPECT_FALSE(gs.packet(p.bytes())); // data after the EOP tag
    EXPECT_EQ(gs.reg(0x00), 0x6u);      // the empty tag's PRE is ignored as well
}

TEST_F(GsState, ReglistWritesWordsAndSkipsPadding) {
    Packet p;
    p.tag(3, true, 1, 1, 0x1).qw(0x11, 0x22).qw(0x33, 0xDEAD); // 3 words, one of padding
    ASSERT_TRUE(gs.packet(p.bytes()));
    EXPECT_EQ(gs.reg(0x01), 0x33u);
    Packet q;
    q.tag(1, true, 1, 2, 0x0 | 0x5 << 4).qw(3, xyz(16, 16, 9)); // PRIM triangle, XYZ2
    ASSERT_TRUE(gs.packet(q.bytes()));
    EXPECT_EQ(gs.reg(0x05), xyz(16, 16, 9));
}

// Lists of vertices (A+D writes, PACKED RGBAQ and XYZ2 pairs with and without the ADC
// bit, a list that runs past the packet's end) draw what they draw whether or not a
// watcher sees each register write, and leave the same registers and queue.
TEST(VertexLists, TheSameWatchedAndUnwatched) {
    Packet p;
    const uint64_t setup[][2] = {{0x4C, 0 | 1ull << 16},
                                 {0x4E, 8 | 1ull << 24},
                                 {0x18, 0},
                                 {0x40, 63ull << 16 | 31ull << 48},
                                 {0x1A, 1},
                                 {0x47, 1ull << 16 | 2ull << 17},
                                 {0x00, 3 | 1 << 3}};
    p.tag(std::size(setup) + 9, false, 0, 1, 0xE);
    for (const auto &r : setup)
        p.ad(int(r[0]), r[1]);
    p.ad(0x01, 0x80102030).ad(0x05, xyz(16, 16, 500)).ad(0x01, 0x80FF0000);
    p.ad(0x0D, xyz(400, 40, 600)).ad(0x05, xyz(500, 20, 700)).ad(0x01, 0x8000FF00);
    p.ad(0x05, xyz(60, 300, 800)).ad(0x45, 0).ad(0x05, xyz(700, 400, 900));
    // RGBAQ, XYZ2 pairs (descriptors beyond NREG ignored); the third vertex without a kick.
    p.tag(4, false, 0, 2, 0xFF51, true, 4 | 1 << 3);
    for (int i = 0; i < 4; ++i) {
        p.qw(uint64_t(40 * i) | uint64_t(200 - 30 * i) << 32, 0x80ull << 32 | uint64_t(9 * i));
        p.qw(uint64_t(100 + 150 * i) | uint64_t(50 + 90 * (i & 1) + 60 * i) << 32,
             uint64_t(1000 + i) | (i == 2 ? 1ull << 47 : 0));
    }
    // Runs past the end: the first pair is taken, then the packet is refused.
    p.tag(3, true, 0, 2, 0x51);
    p.qw(0xFF, 0x80ull << 32).qw(800 | 200ull << 32, 5000);
    p.qw(0x10, 0x80ull << 32).qw(900 | 450ull << 32, 6000);
    struct Quiet : ps2sim::GsWatcher {
    } quiet;
    ps2sim::Gs plain, watched;
    watched.set_watcher(&quiet);
    EXPECT_FALSE(plain.packet(p.bytes(16)));
    EXPECT_FALSE(watched.packet(p.bytes(16)));
    EXPECT_EQ(plain.primitives(), watched.primitives());
    EXPECT_EQ(plain.primitives(), 3u); // the list, the strip before and after its ADC vertex
    for (int a = 0; a < 0x64; ++a)
        EXPECT_EQ(plain.reg(a), watched.reg(a)) << "register " << a;
    // The queue: one more vertex completes a triangle from the two before it in each.
    for (ps2sim::Gs *gs : {&plain, &watched})
        gs->write_reg(0x05, xyz(20, 480, 4000));
    EXPECT_EQ(plain.primitives(), watched.primitives());
    ASSERT_EQ(0, std::memcmp(plain.memory(), watched.memory(), 4u << 20));
    size_t drawn = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            drawn += plain.read_pixel(0, 0, 1, x, y) != 0;
    EXPECT_GT(drawn, 150u);
}

Packet three_points() {
    Packet p;
    p.tag(4, true, 0, 1, 0xE).ad(0x00, 0).ad(0x05, 0).ad(0x05, 0).ad(0x05, 0);
    return p;
}

TEST(PacketLength, LengthMustMatchTheTags) {
    struct Case {
        const char *name;
        size_t cut;
        size_t extra; // trailing quadwords
        bool ok;
        uint64_t prims;
    } cases[] = {
        {"exact", 0, 0, true, 3},
        {"last vertex missing", 16, 0, false, 2},
        {"half a quadword", 8, 0, false, 2},
        {"data after EOP", 0, 1, false, 3},
    };
    for (const Case &c : cases) {
        ps2sim::Gs gs(false);
        Packet p = three_points();
        for (size_t i = 0; i < c.extra; ++i)
            p.ad(0x05, 0);
        EXPECT_EQ(gs.packet(p.bytes(c.cut)), c.ok) << c.name;
        EXPECT_EQ(gs.primitives(), c.prims) << c.name;
    }
}

TEST(VertexQueue, PrimitivesPerKick) {
    struct Case {
        int prim;
        int kicks;
        uint64_t drawn;
    } cases[] = {
        {0, 5, 5}, {1, 5, 2}, {2, 5, 4}, {3, 7, 2}, {4, 5, 3}, {5, 5, 3}, {6, 5, 2}, {7, 5, 0},
    };
    for (const Case &c : cases) {
        ps2sim::Gs gs(false);
        gs.write_reg(0x00, uint64_t(c.prim));
        for (int i = 0; i < c.kicks; ++i)
            gs.write_reg(0x05, xyz(i * 16, i * 32, 0));
        EXPECT_EQ(gs.primitives(), c.drawn) << "PRIM " << c.prim;
    }
}

TEST(VertexQueue, Xyz3AdvancesWithoutDrawingAndPrimEmptiesTheQueue) {
    ps2sim::Gs gs(false);
    gs.write_reg(0x00, 4); // strip
    gs.write_reg(0x0D, 0);
    gs.write_reg(0x0D, 0);
    gs.write_reg(0x0D, 0); // completes a triangle, not drawn
    gs.write_reg(0x05, 0); // draws with the last two
    EXPECT_EQ(gs.primitives(), 1u);
    gs.write_reg(0x00, 3);
    gs.write_reg(0x05, 0);
    gs.write_reg(0x05, 0);
    gs.write_reg(0x00, 3); // the two queued vertices are dropped
    gs.write_reg(0x05, 0);
    EXPECT_EQ(gs.primitives(), 1u);
    gs.write_reg(0x05, 0);
    gs.write_reg(0x05, 0);
    EXPECT_EQ(gs.primitives(), 2u);
}

TEST_F(GsState, FinishSignalLabelAndCsr) {
    EXPECT_EQ(gs.take_events(), 0u);
    ASSERT_TRUE(gs.packet(ad_packet({{0x61, 0}}).bytes()));
    EXPECT_EQ(gs.take_events(), unsigned(ps2sim::kEventFinish));
    EXPECT_EQ(gs.take_events(), 0u);
    gs.write_priv(0x48, 0xAAAA0000'0000FFFFull);
    ASSERT_TRUE(gs.packet(
        ad_packet({{0x60, 0x000000F0'00001234ull}, {0x62, 0xFFFF0000'56780000ull}}).bytes()));
    EXPECT_EQ(gs.read_priv(0x48), 0x56780000'0000FF3Full);
    const uint64_t csr = gs.read_priv(0x40);
    EXPECT_EQ(csr & 3, 3u);               // SIGNAL and FINISH
    EXPECT_EQ((csr >> 16) & 0xFF, 0x1Bu); // REV
    EXPECT_EQ((csr >> 24) & 0xFF, 0x55u); // ID
    EXPECT_EQ((csr >> 13) & 1, 1u);       // FIELD held at 1 in progressive modes
    gs.write_priv(0x40, 0x2);             // writing 1 clears FINISH only
    EXPECT_EQ(gs.read_priv(0x40) & 3, 1u);
    gs.vblank();
    EXPECT_EQ(gs.take_events(), unsigned(ps2sim::kEventVBlank));
    EXPECT_EQ(gs.read_priv(0x40) & 8, 8u); // VSINT
}

TEST_F(GsState, FieldTogglesInInterlacedModes) {
    gs.write_priv(0x02, 1); // SMODE2.INT
    const uint64_t f0 = (gs.read_priv(0x40) >> 13) & 1;
    gs.vblank();
    const uint64_t f1 = (gs.read_priv(0x40) >> 13) & 1;
    gs.vblank();
    EXPECT_NE(f0, f1);
    EXPECT_EQ((gs.read_priv(0x40) >> 13) & 1, f0);
}

TEST_F(GsState, ResetsClearWhatTheySay) {
    gs.write_priv(0x00, 0x66);
    gs.write_priv(0x41, 0x1234);
    gs.write_reg(0x4C, 0x12345);
    gs.write_reg(0x00, 3);
    gs.write_reg(0x05, 0);
    gs.write_reg(0x05, 0);
    ASSERT_TRUE(gs.packet(ad_packet({{0x61, 0}}).bytes()));
    gs.reset(false); // drawing state only
    EXPECT_EQ(gs.reg(0x4C), 0u);
    EXPECT_EQ(gs.read_priv(0x00), 0x66u);
    EXPECT_EQ(gs.read_priv(0x40) & 2, 2u);
    gs.write_reg(0x00, 3);
    gs.write_reg(0x05, 0);
    EXPECT_EQ(gs.primitives(), 0u); // the queue was emptied
    gs.reset(true);
    EXPECT_EQ(gs.read_priv(0x00), 0u);
    EXPECT_EQ(gs.read_priv(0x41), 0x7F00u);
    EXPECT_EQ(gs.read_priv(0x40) & 0x1F, 0u);
    EXPECT_EQ(gs.take_events(), 0u);
    gs.write_priv(0x00, 0x66);
    gs.write_priv(0x40, 1u << 9); // CSR.RESET
    EXPECT_EQ(gs.read_priv(0x00), 0u);
}

TEST(Registers, NamesAndDecodedDescriptions) {
    EXPECT_STREQ(ps2sim::Gs::reg_name(0x4C), "FRAME_1");
    EXPECT_STREQ(ps2sim::Gs::reg_name(0x61), "FINISH");
    EXPECT_EQ(ps2sim::Gs::reg_name(0x7F), nullptr);
    EXPECT_EQ(ps2sim::Gs::describe(0x4C, 150 | 10ull << 16),
              "FRAME_1: FBP=150 FBW=10 PSM=CT32 FBMSK=0");
    EXPECT_EQ(ps2sim::Gs::describe(0x4E, 300 | 1ull << 24), "ZBUF_1: ZBP=300 PSM=Z24");
    EXPECT_EQ(ps2sim::Gs::describe(0x00, 0x8B), "PRIM: PRIM=TRIANGLE IIP=1 AA1=1");
    EXPECT_EQ(ps2sim::Gs::describe(0x06, 0x2000 | 2ull << 14 | 0x13ull << 20 | 7ull << 26 |
                                             6ull << 30 | 1ull << 34 | 0x300ull << 37 | 1ull << 61),
              "TEX0_1: TBP0=8192 TBW=2 PSM=T8 TW=7 TH=6 TCC=1 TFX=0 CBP=768 CPSM=CT32 CSA=0 CLD=1");
    EXPECT_STREQ(ps2sim::Gs::priv_name(0x0A), "DISPLAY2");
    EXPECT_STREQ(ps2sim::Gs::priv_name(0x40), "CSR");
}

// IMAGE data into each storage mode, then read back through the layout.
TEST(HostToLocal, ImageFillsTheRectangleInEveryMode) {
    struct Case {
        int psm;
        int bytes;
        uint32_t mask;
    } cases[] = {{0x00, 4, 0xFFFFFFFF}, {0x01, 3, 0xFFFFFF}, {0x02, 2, 0xFFFF}, {0x0A, 2, 0xFFFF},
                 {0x30, 4, 0xFFFFFFFF}, {0x31, 3, 0xFFFFFF}, {0x32, 2, 0xFFFF}, {0x3A, 2, 0xFFFF}};
    for (const Case &c : cases) {
        ps2sim::Gs gs(false);
        const int w = 8, h = 4, x0 = 2040, y0 = 3; // runs past x 2047: wraps to 0
        std::vector<uint8_t> data(size_t(w * h * c.bytes));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + 1);
        const Packet p = gstest::image_packet(c.psm, 64, 2, x0, y0, w, h, data);
        ASSERT_TRUE(gs.packet(p.bytes())) << c.psm;
        for (int i = 0; i < w * h; ++i) {
            uint32_t want = 0;
            std::memcpy(&want, &data[size_t(i * c.bytes)], size_t(c.bytes));
            const int x = (x0 + i % w) & 2047, y = y0 + i / w;
            EXPECT_EQ(gs.read_pixel(c.psm, 64, 2, x, y) & c.mask, want) << c.psm << " pixel " << i;
        }
    }
}

TEST(HostToLocal, HwregFeedsTheTransferAndTheTransferEnds) {
    ps2sim::Gs gs(false);
    gs.write_reg(0x50, uint64_t(1) << 48); // DBP 0, DBW 1, CT32
    gs.write_reg(0x51, 0);
    gs.write_reg(0x52, 1 | uint64_t(1) << 32);
    gs.write_reg(0x53, 0);
    gs.write_reg(0x54, 0x22222222'11111111ull); // one pixel wanted, the second is dropped
    gs.write_reg(0x54, 0x33333333'33333333ull);
    EXPECT_EQ(gs.read_pixel(0, 0, 1, 0, 0), 0x11111111u);
    EXPECT_EQ(gs.read_pixel(0, 0, 1, 1, 0), 0u);
}

} // namespace

namespace {

// The decisions of choices.h that are about state rather than pixels.
TEST(Choices, ResetLeavesDrawingRegistersZeroAndMemoryAlone) {
    ps2sim::Gs gs(false);
    for (int r : {0x1A, 0x42, 0x44, 0x46})
        gs.write_reg(r, 0x55);
    gs.write_pixel(0, 0, 1, 3, 3, 0xDEADBEEF);
    gs.reset(true);
    for (int r : {0x1A, 0x42, 0x44, 0x46})
        EXPECT_EQ(gs.reg(r), 0u) << ps2sim::Gs::reg_name(r);
    EXPECT_EQ(gs.read_pixel(0, 0, 1, 3, 3), 0xDEADBEEFu);
}

TEST(Choices, SecondSignalIsAppliedAndImrMasksNoEvent) {
    ps2sim::Gs gs(false);
    ASSERT_EQ(gs.read_priv(0x41), 0x7F00u); // every interrupt masked after reset
    ASSERT_TRUE(gs.packet(
        ad_packet({{0x60, 0xFFFFFFFF'00000001ull}, {0x60, 0xFFFFFFFF'00000002ull}, {0x61, 0}})
            .bytes()));
    EXPECT_EQ(gs.read_priv(0x48) & 0xFFFFFFFF, 2u);
    EXPECT_EQ(gs.take_events(), unsigned(ps2sim::kEventFinish));
}

} // namespace

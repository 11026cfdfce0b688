// The warnings about textures, transfers and the drawing area: each mistake as a short
// run of packets warns once with words that name what to mend, and the same run done
// right warns about nothing.
#include <gtest/gtest.h>

#include "gs_testing.h"
#include "ps2sim/gs_watch.h"

namespace {

using ps2sim::Warning;
using Packets = std::vector<gstest::Packet>;

constexpr int kOfx = 1728, kOfy = 1808;
constexpr uint32_t kTex = 10000, kClut = 12000, kNowhere = 14000; // blocks past the frame

gstest::Packet environment(bool offset = true) {
    return gstest::ad_packet({{0x4C, 10ull << 16}, // FRAME_1 page 0, 640 wide
                              {0x18, offset ? uint64_t(kOfx) * 16 | uint64_t(kOfy) * 16 << 32 : 0},
                              {0x40, 639ull << 16 | 479ull << 48}, // SCISSOR_1
                              {0x1A, 1}}); // PRMODECONT: attributes from PRIM
}

uint64_t tex0(uint32_t tbp, uint32_t tbw, int psm, int tw, int th, uint32_t cbp = 0, int cld = 0) {
    return uint64_t(tbp) | uint64_t(tbw) << 14 | uint64_t(psm) << 20 | uint64_t(tw) << 26 |
           uint64_t(th) << 30 | uint64_t(cbp) << 37 | uint64_t(cld) << 61;
}

// A 16 x 16 texture (or any w x h) of one byte value, as IMAGE data of its mode.
gstest::Packet upload(int psm, uint32_t bp, uint32_t bw, int w, int h, int extra_bytes = 0) {
    const int bits = psm == ps2sim::kPsmT8 ? 8 : 32;
    std::vector<uint8_t> data(size_t(w * h * bits / 8 + extra_bytes), 0x40);
    return gstest::image_packet(psm, bp, bw, 0, 0, w, h, std::move(data));
}

gstest::Packet texflush() {
    return gstest::ad_packet({{0x3F, 0}});
}

// A textured sprite with TEX0_1 t over window pixels (10,10)-(10 + w, 10 + h), UV 0 to
// (w, h) texels.
gstest::Packet sprite(uint64_t t, int w = 16, int h = 16) {
    return gstest::ad_packet({{0x06, t},
                              {0x00, 6 | 0x10 | 0x100}, // SPRITE TME FST
                              {0x03, 0},
                              {0x05, gstest::xyz((kOfx + 10) * 16, (kOfy + 10) * 16, 0)},
                              {0x03, uint64_t(w * 16) | uint64_t(h * 16) << 16},
                              {0x05, gstest::xyz((kOfx + 10 + w) * 16, (kOfy + 10 + h) * 16, 0)}});
}

// A plain sprite at window pixels (x, y) to (x + 16, y + 16), as written (no offset).
gstest::Packet plain(int x, int y) {
    return gstest::ad_packet({{0x00, 6},
                              {0x05, gstest::xyz(x * 16, y * 16, 0)},
                              {0x05, gstest::xyz((x + 16) * 16, (y + 16) * 16, 0)}});
}

struct Watched {
    std::vector<std::string> sunk; // "kind: what"
    long total = 0;
};

// The packets after an unwatched environment; a vertical blank ends the run.
Watched run(const Packets &ps, bool offset = true) {
    ps2sim::Gs gs(false);
    ps2sim::Warnings w;
    Watched r;
    w.set_sink([&](const char *kind, const std::string &what) {
        r.sunk.push_back(std::string(kind) + ": " + what);
    });
    gs.set_watcher(&w);
    gs.packet(environment(offset).bytes());
    for (const gstest::Packet &p : ps)
        gs.packet(p.bytes());
    gs.vblank();
    r.total = w.total();
    return r;
}

struct MistakeCase {
    const char *name;
    Packets wrong, right;
    Warning kind;
    const char *where; // the place: packet and quadword of the cause, its register
    const char *words; // in the warning
};

TEST(Warnings, EachMistakeWarnsOnceAndTheSameDoneRightNotAtAll) {
    using ps2sim::kPsmCT32;
    using ps2sim::kPsmT8;
    const uint64_t ct32 = tex0(kTex, 1, kPsmCT32, 4, 4);
    gstest::Packet zero = gstest::ad_packet(
        {{0x50, uint64_t(kTex) << 32 | 1ull << 48}, {0x51, 0}, {0x52, 0 | 16ull << 32}, {0x53, 0}});
    gstest::Packet short_upload = upload(kPsmCT32, kTex, 1, 16, 16, -16);
    const MistakeCase cases[] = {
        {"a texture drawn from its upload with no TEXFLUSH",
         {upload(kPsmCT32, kTex, 1, 16, 16), sprite(ct32)},
         {upload(kPsmCT32, kTex, 1, 16, 16), texflush(), sprite(ct32)},
         Warning::texflush,
         "frame 0, packet 2, quadword 6 (XYZ2): the texture at TBP0=10000 (PSM=CT32, TBW=1, "
         "texels (0,0)-(15,15))",
         "no TEXFLUSH since"},
        {"a texture read with TBW 4 after an upload with DBW 2",
         {upload(kPsmCT32, kTex, 2, 128, 64), texflush(),
          sprite(tex0(kTex, 4, kPsmCT32, 7, 6), 128, 64)},
         {upload(kPsmCT32, kTex, 2, 128, 64), texflush(),
          sprite(tex0(kTex, 2, kPsmCT32, 7, 6), 128, 64)},
         Warning::tbw,
         "frame 0, packet 3, quadword 6 (XYZ2): the texture at TBP0=10000",
         "is read with TEX0 TBW=4, but the transfer that wrote its texels used BITBLTBUF DBW=2"},
        {"a texture read from memory nothing wrote",
         {upload(kPsmCT32, kTex, 1, 16, 16), texflush(), sprite(tex0(kNowhere, 1, kPsmCT32, 4, 4))},
         {upload(kPsmCT32, kTex, 1, 16, 16), texflush(), sprite(ct32)},
         Warning::never_written,
         "frame 0, packet 3, quadword 6 (XYZ2): the texture at TBP0=14000",
         "reads local memory never written (no transfer, drawing or clear)"},
        {"a CLUT loaded from memory nothing wrote",
         {upload(kPsmT8, kTex, 1, 16, 16), texflush(),
          sprite(tex0(kTex, 1, kPsmT8, 4, 4, kNowhere, 1))},
         {upload(kPsmT8, kTex, 1, 16, 16), upload(kPsmCT32, kClut, 1, 16, 16), texflush(),
          sprite(tex0(kTex, 1, kPsmT8, 4, 4, kClut, 1))},
         Warning::never_written,
         "frame 0, packet 3, quadword 1 (TEX0_1): the CLUT at CBP=14000 (CPSM=CT32, CSM1)",
         "is loaded from local memory never written"},
        {"an indexed texture with no CLUT ever loaded",
         {upload(kPsmT8, kTex, 1, 16, 16), upload(kPsmCT32, kClut, 1, 16, 16), texflush(),
          sprite(tex0(kTex, 1, kPsmT8, 4, 4, kClut, 0))},
         {upload(kPsmT8, kTex, 1, 16, 16), upload(kPsmCT32, kClut, 1, 16, 16), texflush(),
          sprite(tex0(kTex, 1, kPsmT8, 4, 4, kClut, 1))},
         Warning::no_clut,
         "frame 0, packet 4, quadword 6 (XYZ2): an indexed texture (TEX0 PSM=T8)",
         "no CLUT was ever loaded"},
        {"a transfer of width 0",
         {zero},
         {upload(kPsmCT32, kTex, 1, 16, 16)},
         Warning::transfer_size,
         "frame 0, packet 1, quadword 4 (TRXDIR): a transfer of TRXREG RRW=0 RRH=16",
         "no pixels"},
        {"IMAGE data a quadword longer than the transfer",
         {upload(kPsmCT32, kTex, 1, 16, 16, 16)},
         {upload(kPsmCT32, kTex, 1, 16, 16)},
         Warning::transfer_size,
         "frame 0, packet 1, quadword 70 (IMAGE): 1 quadwords of IMAGE data left over",
         "took its TRXREG size"},
        {"IMAGE data a quadword short, then another transfer",
         {short_upload, upload(kPsmCT32, kClut, 1, 16, 16)},
         {upload(kPsmCT32, kTex, 1, 16, 16), upload(kPsmCT32, kClut, 1, 16, 16)},
         Warning::transfer_size,
         "frame 0, packet 2, quadword 4 (TRXDIR): a new TRXDIR while the host-to-local transfer "
         "of 16x16 pixels still waits for 4 of them",
         "its IMAGE data was short"},
        {"IMAGE data a quadword short at the end of the frame",
         {short_upload},
         {upload(kPsmCT32, kTex, 1, 16, 16)},
         Warning::transfer_size,
         "frame 0, packet 1, quadword 6 (IMAGE): ",
         "the frame ends while the host-to-local transfer of 16x16 pixels still waits for 4"},
    };
    for (const MistakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Watched wrong = run(c.wrong);
        ASSERT_EQ(wrong.sunk.size(), 1u) << ::testing::PrintToString(wrong.sunk);
        const std::string &w = wrong.sunk[0];
        EXPECT_EQ(w.rfind(std::string(ps2sim::Warnings::name(c.kind)) + ": " + c.where, 0), 0u)
            << w;
        EXPECT_NE(w.find(c.words), std::string::npos) << w;
        const Watched right = run(c.right);
        EXPECT_EQ(right.total, 0) << ::testing::PrintToString(right.sunk);
    }
}

TEST(Warnings, AMistakeRepeatedWarnsOnceUntilTheNextTransferOrFlush) {
    const uint64_t t = tex0(kTex, 1, ps2sim::kPsmCT32, 4, 4);
    const gstest::Packet up = upload(ps2sim::kPsmCT32, kTex, 1, 16, 16);
    EXPECT_EQ(run({up, sprite(t), sprite(t), sprite(t, 8, 8)}).total, 1);
    EXPECT_EQ(run({up, sprite(t), up, sprite(t)}).total, 2);
    // A flush and a new upload bring the mistake back.
    EXPECT_EQ(run({up, sprite(t), texflush(), sprite(t), up, sprite(t)}).total, 2);
}

TEST(Warnings, TexelsOutsideWhatTheSpriteSamplesDoNotCount) {
    using ps2sim::kPsmCT32;
    // A 64 x 64 texture of which only the top-left 16 x 16 was uploaded, sampled there:
    // the rest of it was never written but is never read.
    const gstest::Packet up = upload(kPsmCT32, kTex, 1, 16, 16);
    EXPECT_EQ(run({up, texflush(), sprite(tex0(kTex, 1, kPsmCT32, 6, 6))}).total, 0);
    const Watched beyond = run({up, texflush(), sprite(tex0(kTex, 1, kPsmCT32, 6, 6), 32, 32)});
    ASSERT_EQ(beyond.sunk.size(), 1u);
    EXPECT_NE(beyond.sunk[0].find("never-written: "), std::string::npos) << beyond.sunk[0];
    EXPECT_NE(beyond.sunk[0].find("texel (16,0) the first"), std::string::npos) << beyond.sunk[0];
    // Drawing counts as writing: a texture drawn first, then sampled.
    gstest::Packet draw =
        gstest::ad_packet({{0x4C, uint64_t(kTex / 32) | 1ull << 16},
                           {0x00, 6},
                           {0x05, gstest::xyz(kOfx * 16, kOfy * 16, 0)},
                           {0x05, gstest::xyz((kOfx + 64) * 16, (kOfy + 64) * 16, 0)},
                           {0x4C, 10ull << 16}});
    EXPECT_EQ(run({draw, sprite(tex0(kTex, 1, kPsmCT32, 6, 6), 64, 64)}).total, 0);
}

TEST(Warnings, OutsideTheDrawingAreaOnlyForAMissingOffsetOrAFrameWithNothingInside) {
    // A mesh crossing the screen's edge: one primitive inside, one beyond the right edge.
    EXPECT_EQ(run({plain(kOfx + 100, kOfy + 100), plain(kOfx + 700, kOfy + 100)}).total, 0);
    // XYOFFSET 0 with window coordinates: a primitive far to the right, which the usual
    // offset would not bring in either, is part of the picture.
    EXPECT_EQ(run({plain(100, 100), plain(3000, 100)}, false).total, 0);
    // Coordinates around 2048 with XYOFFSET 0: each such primitive.
    const Watched unset = run({plain(2000, 2000), plain(2040, 2040)}, false);
    ASSERT_EQ(unset.sunk.size(), 2u);
    EXPECT_EQ(unset.sunk[0], "outside-drawing-area: frame 0, packet 1, quadword 3 (XYZ2): a "
                             "primitive at window pixels (2000,2000)-(2016,2016), outside the "
                             "drawing area (0,0)-(639,479) while XYOFFSET is 0; is XYOFFSET set?");
    // The offset set but every primitive of the frame off the screen: once, at its end.
    const Watched lost = run({plain(kOfx - 100, kOfy - 100), plain(kOfx + 900, kOfy)});
    ASSERT_EQ(lost.sunk.size(), 1u);
    EXPECT_EQ(lost.sunk[0], "outside-drawing-area: frame 0: none of its 2 primitives has a pixel "
                            "in the drawing area (0,0)-(639,479); the first lies at window pixels "
                            "(-100,-100)-(-84,-84)");
}

} // namespace

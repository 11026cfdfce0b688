// Register values and their decoded texts (one decoder: the text of the dump and the
// trace, the JSON of dump --json), and each kind of warning from a small packet.
#include <gtest/gtest.h>

#include "gs_testing.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_watch.h"

namespace {

// One register write and the text its decoding must give. priv selects decode_priv over
// decode_reg, because privileged and ordinary addresses overlap (0x00 is PMODE in one bank and
// PRIM in the other).
struct TextCase {
    bool priv;
    int addr;
    uint64_t value;
    const char *text;
};

// The cases cover enum fields, fixed-point coordinates, lone flags and masks. An address with no
// register shows as REG_xx or PRIV_xx followed by the raw value in hex.
TEST(Decode, RegisterValuesReadAsTheManualNamesThem) {
    // Coordinates carry four fraction bits. XYZ2 0x10008 has X = 0x0008 / 16 = 0.5 and Y = 0x0001
    // / 16 = 0.0625. XYOFFSET_1 0x6C00 gives 27648 / 16 = 1728.0.
    const TextCase cases[] = {
        {false, 0x00, 0x8B, "PRIM: PRIM=TRIANGLE IIP=1 AA1=1"},
        {false, 0x00, 0x246, "PRIM: PRIM=SPRITE ABE=1 CTXT=1"},
        {false, 0x04, 0x000000017C008000, "XYZF2: X=2048.0 Y=1984.0 Z=1 F=0"},
        {false, 0x05, 0x0000000000010008, "XYZ2: X=0.5 Y=0.0625 Z=0"},
        {false, 0x01, 0x3F80000080801010, "RGBAQ: R=16 G=16 B=128 A=128 Q=1"},
        {false, 0x18, 0x0000710000006C00, "XYOFFSET_1: OFX=1728.0 OFY=1808.0"},
        {false, 0x4C, 0xFF000000000A0096, "FRAME_1: FBP=150 FBW=10 PSM=CT32 FBMSK=0xff000000"},
        {false, 0x4E, 0x10100012C, "ZBUF_1: ZBP=300 PSM=Z24 ZMSK=1"},
        {false, 0x47, 0x70000, "TEST_1: ATST=NEVER AREF=0 AFAIL=0 ZTE=1 ZTST=GREATER"},
        {false, 0x42, 0x0000008000000044, "ALPHA_1: A=0 B=1 C=0 D=1 FIX=128"},
        {false, 0x50, 0x0004200000000000,
         "BITBLTBUF: SBP=0 SBW=0 SPSM=CT32 DBP=8192 DBW=4 DPSM=CT32"},
        {false, 0x53, 3, "TRXDIR: XDIR=OFF"},
        {false, 0x45, 0, "DTHE: DTHE=0"}, // a flag alone shows even when 0
        {false, 0x61, 0, "FINISH: 0x0"},
        {false, 0x7F, 0x1234, "REG_7F: 0x1234"},
        {true, 0x09, 0x0000000000001400 | 150, "DISPFB2: FBP=150 FBW=10 PSM=CT32 DBX=0 DBY=0"},
        {true, 0x00, 0x0000000000006602 | 0x80 << 8, "PMODE: EN2=1 CRTMD=0 ALP=230"},
        {true, 0x0E, 0x302010, "BGCOLOR: R=16 G=32 B=48"},
        {true, 0x30, 5, "PRIV_30: 0x5"},
    };
    for (const TextCase &c : cases) {
        const ps2sim::Decoded d =
            c.priv ? ps2sim::decode_priv(c.addr, c.value) : ps2sim::decode_reg(c.addr, c.value);
        EXPECT_EQ(ps2sim::decoded_text(d, c.addr, c.priv), c.text);
    }
}

// The JSON lists every field, including the zero ones that the text leaves out (TME, FGE, ABE, FST
// and CTXT of PRIM 0x8B). Enums appear as names and coordinates as pixel values. A register with
// no known fields gets an empty object.
TEST(Decode, JsonHasEveryFieldWithNamesAndPixels) {
    EXPECT_EQ(ps2sim::decoded_json(ps2sim::decode_reg(0x00, 0x8B), 0x00),
              "{\"reg\":\"PRIM\",\"value\":\"0x8b\",\"fields\":{\"PRIM\":\"TRIANGLE\",\"IIP\":1,"
              "\"TME\":0,\"FGE\":0,"
              "\"ABE\":0,\"AA1\":1,\"FST\":0,\"CTXT\":0}}");
    // The low 16 bits are 0x8008 = 32776, and 32776 / 16 = 2048.5. Only this fraction
    // distinguishes it from the text case above.
    EXPECT_EQ(ps2sim::decoded_json(ps2sim::decode_reg(0x04, 0x000000017C008008), 0x04),
              "{\"reg\":\"XYZF2\",\"value\":\"0x17c008008\",\"fields\":{\"X\":2048.5,\"Y\":1984.0,"
              "\"Z\":1,\"F\":0}}");
    EXPECT_EQ(ps2sim::decoded_json(ps2sim::decode_reg(0x7F, 1), 0x7F),
              "{\"reg\":\"REG_7F\",\"value\":\"0x1\",\"fields\":{}}");
}

// The warnings of one packet (with a drawing environment of 640 x 480 set up first).
struct WarnCase {
    const char *name;
    gstest::Packet packet;
    // Warning::count is not a kind here. With it, the case passes only if the packet raises no
    // warning at all.
    ps2sim::Warning kind; // Warning::count: none
    // This is compared as a prefix of the sunk message, after the kind's name and ": ".
    const char *where;    // the start of the first example
};

// The offset puts drawing coordinate (1728, 1808) at pixel (0, 0). A sprite from 2000 to 2100
// therefore lies on screen, and one from 0 to 64 lies left of it.
gstest::Packet environment() {
    return gstest::ad_packet({{0x4C, 10ull << 16},                       // FRAME_1 page 0, 640 wide
                              {0x18, 1728ull * 16 | 1808ull * 16 << 32}, // XYOFFSET_1
                              {0x40, 639ull << 16 | 479ull << 48}});     // SCISSOR_1
}

TEST(Warnings, EachKindFromASmallPacket) {
    using ps2sim::Warning;
    // The last tag has EOP, so the quadword appended after it is reported at quadword 2.
    gstest::Packet tail = gstest::ad_packet({{0x61, 0}});
    tail.qw(0, 0); // a quadword after the tag with EOP
    gstest::Packet no_eop;
    // This single A+D tag leaves EOP unset, so the packet ends without a last tag and the warning
    // points at quadword 0.
    no_eop.tag(1, false, 0, 1, 0xE).ad(0x61, 0);
    gstest::Packet image;
    // This is one IMAGE quadword with no TRXDIR written before it.
    image.tag(1, true, 2, 0, 0).qw(0x11, 0x22);
    // This is a 4 x 1 CT32 host-to-local upload: 4 pixels of 4 bytes are exactly the one IMAGE
    // quadword that follows, so it must raise nothing.
    gstest::Packet upload = gstest::ad_packet(
        {{0x50, 0x0001000000000000}, {0x51, 0}, {0x52, 4 | 1ull << 32}, {0x53, 0}});
    upload.w[0] &= ~(uint64_t(1) << 15); // not the last tag
    upload.tag(1, true, 2, 0, 0).qw(0x11, 0x22);
    gstest::Packet reglist_then_ad;
    // A REGLIST tag is followed by an A+D tag. The write to 0x7F is still found, at quadword 3
    // (tag, data, tag, A+D), so the register decoding after REGLIST stays in step.
    reglist_then_ad.tag(1, false, 1, 2, 0x10).qw(6, 0x3F800000); // PRIM, RGBAQ
    reglist_then_ad.tag(1, true, 0, 1, 0xE).ad(0x7F, 5);
    const WarnCase cases[] = {
        {"undefined register", gstest::ad_packet({{0x7F, 1}}), Warning::undefined_register,
         "frame 0, packet 0, quadword 1 (REG_7F): write to REG_7F: 0x1"},
        {"image without transfer", image, Warning::image_without_transfer,
         "frame 0, packet 0, quadword 1 (IMAGE): 1 quadwords of IMAGE data with no host-to-local "
         "transfer"},
        {"data after EOP", tail, Warning::data_after_eop,
         "frame 0, packet 0, quadword 2: 1 quadwords after"},
        {"no EOP", no_eop, Warning::no_eop,
         "frame 0, packet 0, quadword 0 (GIF tag): the packet's last tag"},
        {"A+D after a REGLIST tag", reglist_then_ad, Warning::undefined_register,
         "frame 0, packet 0, quadword 3 (REG_7F): write to REG_7F: 0x5"},
        {"a sprite left of the screen, which a mesh crossing its edge has",
         gstest::ad_packet(
             {{0x00, 6}, {0x05, gstest::xyz(0, 0, 0)}, {0x05, gstest::xyz(64 * 16, 64 * 16, 0)}}),
         Warning::count, ""},
        {"an upload and a sprite on the screen", upload, Warning::count, ""},
        {"a sprite on the screen",
         gstest::ad_packet({{0x00, 6},
                            {0x05, gstest::xyz(2000 * 16, 2000 * 16, 0)},
                            {0x05, gstest::xyz(2100 * 16, 2100 * 16, 0)}}),
         Warning::count, ""},
    };
    for (const WarnCase &c : cases) {
        SCOPED_TRACE(c.name);
        ps2sim::Gs gs(false);
        ps2sim::Warnings w;
        std::vector<std::string> sunk;
        gs.packet(environment().bytes());
        gs.vblank(); // unwatched: the warnings' frame 0 starts here
        w.set_sink([&](const char *kind, const std::string &what) {
            sunk.push_back(std::string(kind) + ": " + what);
        });
        // The watcher is attached only after the environment and the first vblank, so their writes
        // count toward nothing.
        gs.set_watcher(&w);
        gs.packet(c.packet.bytes());
        if (c.kind == Warning::count) {
            EXPECT_EQ(w.total(), 0) << w.report();
            continue;
        }
        EXPECT_EQ(w.total(), 1) << w.report();
        EXPECT_EQ(w.count(c.kind), 1);
        ASSERT_EQ(sunk.size(), 1u);
        // rfind(prefix, 0) == 0 tests only the start, so the message may run on past the example.
        EXPECT_EQ(sunk[0].rfind(std::string(ps2sim::Warnings::name(c.kind)) + ": " + c.where, 0),
                  0u)
            << sunk[0];
    }
}

// The three undefined writes span two frames and two packets, yet make one line counting 3 that
// keeps the first example in full. FINISH raises nothing. The note is stamped with frame 1 because
// one vblank has passed.
TEST(Warnings, TheReportCountsEachKindAndKeepsItsFirstExample) {
    ps2sim::Gs gs(false);
    ps2sim::Warnings w;
    gs.set_watcher(&w);
    gs.packet(gstest::ad_packet({{0x7F, 1}}).bytes());
    gs.vblank();
    gs.packet(gstest::ad_packet({{0x61, 0}}).bytes());
    gs.packet(gstest::ad_packet({{0x7E, 2}, {0x7D, 3}}).bytes());
    w.note(ps2sim::Warning::switch_refused, "a switch to console 2 was refused");
    EXPECT_EQ(w.report(), "ps2sim: warning: undefined-register, 3 times; the first: frame 0, "
                          "packet 0, quadword 1 (REG_7F): write to "
                          "REG_7F: 0x1, an address no register has\n"
                          "ps2sim: warning: switch-refused, 1 time; the first: frame 1: a switch "
                          "to console 2 was refused\n");
}

} // namespace

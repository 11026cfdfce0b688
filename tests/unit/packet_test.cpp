// The packet helpers: register values against words worked out by hand from the
// registers' bit ranges, packets quadword by quadword, overflow, and sending.
#include <cerrno>
#include <cstring>
#include <vector>

#include "ps2gs_packet.h"
#include "ps2math.h"
#include "testing.h"

// The C99 helper in the other test file, reached through C linkage; it returns ps2_gs_packet_end's
// quadword count, or -1 when init refuses the storage.
extern "C" int packet_header_c99_sprite(uint64_t *storage, unsigned qwords);

namespace {

// One builder result paired with the word worked out by hand; `what` labels the case when they
// differ.
struct ValueCase {
    const char *what;
    uint64_t got, want;
};

// Worked example: PRIM triangle gives 0x8B as type 3 in bits 0-2, IIP at 0x8 and AA1 at 0x80. XYZ2
// (2048, 1984) z 1 gives x 2048*16 = 0x8000 in the low half, y 1984*16 = 0x7C00 at bit 16, and z
// at bit 32. The rounding case shows 0.53*16 = 8.48 becoming 8 and (1/32)*16 = 0.5 becoming 1.
TEST(PacketValues, BuildersPlaceEveryFieldWhereTheRegisterHasIt) {
    // The last case shows a page as 32 blocks: 450*32 = 14400. FRAME's FBW is in 64-pixel units,
    // so 640 wide is 10 at bit 16 and gives 0xA0096.
    const ValueCase cases[] = {
        {"PRIM triangle, Gouraud, antialiased",
         ps2_gs_make_prim(PS2_GS_PRIM_TRI, PS2_GS_PRIM_IIP | PS2_GS_PRIM_AA1), 0x8B},
        {"PRIM sprite, blended, context 2",
         ps2_gs_make_prim(PS2_GS_PRIM_SPRITE, PS2_GS_PRIM_ABE | PS2_GS_PRIM_CTXT), 0x246},
        {"RGBAQ the demo's clear colour", ps2_gs_make_rgbaq(0x10, 0x10, 0x80, 0x80, 1.0f),
         0x3F80000080801010},
        {"XYZ2 (2048, 1984) z 1", ps2_gs_make_xyz2(2048.0f, 1984.0f, 1), 0x000000017C008000},
        {"XYZ2 rounds to sixteenths", ps2_gs_make_xyz2(0.53f, 1.0f / 32, 0), 0x0000000000010008},
        {"XYZF2 z and fog", ps2_gs_make_xyzf2(2048.5f, 0.0f, 0x1FFFFFF, 0x80), 0x80FFFFFF00008008},
        {"UV (8, 16.5)", ps2_gs_make_uv(8.0f, 16.5f), 0x01080080},
        {"ST (0.5, 1.0)", ps2_gs_make_st(0.5f, 1.0f), 0x3F8000003F000000},
        {"ALPHA (Cs - Cd) * As + Cd, FIX 128",
         ps2_gs_make_alpha(PS2_GS_BLEND_CS, PS2_GS_BLEND_CD, PS2_GS_BLEND_AS, PS2_GS_BLEND_CD,
                           0x80),
         0x0000008000000044},
        {"TEST depth greater", ps2_gs_make_test(0, 0, 0, 0, 0, 0, 1, PS2_GS_ZGREATER), 0x70000},
        {"TEST alpha greater than 0x20, keep frame", ps2_gs_make_test(1, 6, 0x20, 1, 0, 0, 0, 0),
         0x120D},
        {"TEX0 256 x 256 CT32 at block 0x2000, alpha, decal",
         ps2_gs_make_tex0(0x2000, 4, PS2_GS_PSMCT32, 8, 8, 1, 1), 0xE20012000},
        {"TEX1 linear both ways", ps2_gs_make_tex1(0, 0, 1, 1, 0, 0, 0), 0x60},
        {"CLAMP clamp both ways", ps2_gs_make_clamp(1, 1, 0, 0, 0, 0), 0x5},
        {"FRAME page 150, 640 wide", ps2_gs_make_frame(150, 10, PS2_GS_PSMCT32, 0), 0xA0096},
        {"FRAME masked alpha", ps2_gs_make_frame(0, 10, PS2_GS_PSMCT32, 0xFF000000u),
         0xFF000000000A0000},
        {"ZBUF page 300, Z24 by its full number", ps2_gs_make_zbuf(300, PS2_GS_PSMZ24, 0),
         0x100012C},
        {"ZBUF not written", ps2_gs_make_zbuf(0, PS2_GS_PSMZ16, 1), 0x102000000},
        {"SCISSOR 640 x 480", ps2_gs_make_scissor(0, 639, 0, 479), 0x01DF0000027F0000},
        {"XYOFFSET (1728, 1808)", ps2_gs_make_xyoffset(1728.0f, 1808.0f), 0x0000710000006C00},
        {"BITBLTBUF to block 0x2000, 256 wide",
         ps2_gs_make_bitbltbuf(0, 0, 0, 0x2000, 4, PS2_GS_PSMCT32), 0x0004200000000000},
        {"TRXPOS to (10, 20)", ps2_gs_make_trxpos(0, 0, 10, 20, 0), 0x0014000A00000000},
        {"TRXREG 64 x 32", ps2_gs_make_trxreg(64, 32), 0x0000002000000040},
        {"TRXDIR host to local", ps2_gs_make_trxdir(0), 0},
        {"TEX0 128 x 64 T8, CT32 CSM1 table at block 0x2A60, loaded",
         ps2_gs_make_tex0_clut(0x2A40, 2, PS2_GS_PSMT8, 7, 6, 1, PS2_GS_TFX_MODULATE, 0x2A60,
                               PS2_GS_PSMCT32, PS2_GS_CSM1, 0, PS2_GS_CLD_LOAD),
         0x20054C059D30AA40},
        {"TEX0 T4 decal, CT16 CSM2 table from entry 48, loaded on a new CBP0",
         ps2_gs_make_tex0_clut(0, 1, PS2_GS_PSMT4, 3, 3, 0, PS2_GS_TFX_DECAL, 0x3FFF,
                               PS2_GS_PSMCT16, PS2_GS_CSM2, 3, PS2_GS_CLD_NEW_CBP0),
         0x8397FFE8CD404000},
        {"TEX0 CLUT fields cut to their widths",
         ps2_gs_make_tex0_clut(0, 0, 0, 0, 0, 0, 0, 0x4001, 0x12, 2, 0x21, 9), 0x2110002000000000},
        {"TEXCLUT 256 wide, from (32, 10)", ps2_gs_make_texclut(4, 2, 10), 0xA084},
        {"XYZ2 from sixteenths, off the left edge", ps2_gs_make_xyz2_16(-16, 0x8010, 0xFFFFFFFF),
         0xFFFFFFFF8010FFF0},
        {"XYZF2 from sixteenths, 24-bit depth", ps2_gs_make_xyzf2_16(27648, 28928, 0x1234567, 0xAB),
         0xAB23456771006C00},
        {"ST (0.5, 2) at 1/W 0.25", ps2_gs_make_st_divw(0.5f, 2.0f, 0.25f), 0x3F0000003E000000},
        {"page 450 is block 14400", ps2_gs_page_block(450), 14400},
    };
    // Each case is checked, so one run reports every mismatch, with the wrong word printed in hex.
    for (const ValueCase &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what << ": got 0x" << std::hex << c.got;
}

// Storage with canaries behind it: a helper that writes past its size shows.
struct Store {
    // 64 quadwords of room plus two canary quadwords. It is 16-aligned because init refuses
    // storage that is not on a quadword boundary.
    alignas(16) uint64_t w[2 * 64 + 4];
    // Every word starts as the canary pattern, so any word a helper writes is detectable.
    explicit Store() {
        for (uint64_t &x : w)
            x = 0xDEADBEEFDEADBEEF;
    }
    // `qwords` is how many quadwords the test allows written; every word from 2*qwords to the end
    // must still hold the canary.
    bool canaries_intact(unsigned qwords) const {
        for (unsigned i = 2 * qwords; i < sizeof w / 8; ++i)
            if (w[i] != 0xDEADBEEFDEADBEEF) return false;
        return true;
    }
};

// The EOP bit of a GIFtag's low word, set only on the packet's final tag.
constexpr uint64_t kEop = uint64_t(1) << 15;
// NREG 1 sits in bits 60-63 and FLG is 0. With the register word 0xE (A+D), each loop is one
// data/register pair.
constexpr uint64_t kAdTag = uint64_t(1) << 60; // PACKED, NREG 1

// begin opens a tag and each ad counts into its NLOOP. end patches in the count and EOP, then
// returns tag + 2 writes = 3 quadwords.
TEST(Packet, AnAdTagCountsItsWritesAndEndsTheTransfer) {
    Store s;
    ps2_gs_packet p;
    ASSERT_EQ(ps2_gs_packet_init(&p, s.w, 8), 0);
    ASSERT_EQ(ps2_gs_packet_begin(&p), 0);
    ASSERT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 0x8B), 0);
    ASSERT_EQ(ps2_gs_packet_ad(&p, PS2_GS_ALPHA_1, 0x44), 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), 3);
    // Layout: tag low word, register descriptor 0xE, then each write as its data word followed by
    // its register address.
    const uint64_t want[] = {kAdTag | kEop | 2, 0xE, 0x8B, PS2_GS_PRIM, 0x44, PS2_GS_ALPHA_1};
    EXPECT_EQ(std::vector<uint64_t>(s.w, s.w + 6), std::vector<uint64_t>(want, want + 6));
    EXPECT_TRUE(s.canaries_intact(3));
}

// The first ad, with no open tag, gets its own NLOOP-1 tag at quadword 0. begin then opens a
// second tag at quadword 2 (w[4]), so four quadwords in all, and only that later tag gets EOP.
TEST(Packet, OnlyTheLastTagEndsTheTransfer) {
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 8);
    ps2_gs_packet_ad(&p, PS2_GS_FINISH, 0); // opens a tag by itself
    ps2_gs_packet_begin(&p);
    ps2_gs_packet_ad(&p, PS2_GS_LABEL, 1);
    EXPECT_EQ(ps2_gs_packet_end(&p), 4);
    EXPECT_EQ(s.w[0], kAdTag | 1);
    EXPECT_EQ(s.w[4], kAdTag | kEop | 1);
    // Cleared, the packet is built again from the start of its storage.
    ps2_gs_packet_clear(&p);
    ps2_gs_packet_ad(&p, PS2_GS_FINISH, 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), 2);
    EXPECT_EQ(s.w[0], kAdTag | kEop | 1);
}

// Three quadwords hold the tag and two writes; the third write has no room. Once overflow is set,
// end, begin and image all return -1.
TEST(Packet, WhatDoesNotFitIsRefusedAndNothingIsWrittenPastTheStorage) {
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 3);
    EXPECT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 1), 0);
    EXPECT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 2), 0);
    EXPECT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 3), -1);
    EXPECT_EQ(p.overflow, 1);
    EXPECT_EQ(ps2_gs_packet_end(&p), -1);
    EXPECT_EQ(ps2_gs_packet_begin(&p), -1); // stays refused until cleared
    EXPECT_TRUE(s.canaries_intact(3));
    // 64 zero bytes are exactly a 4 x 4 CT32 image. It is refused because the packet has
    // overflowed, not because of its size.
    const uint8_t pixels[64] = {};
    EXPECT_EQ(ps2_gs_packet_image(&p, pixels, 0, 1, PS2_GS_PSMCT32, 0, 0, 4, 4), -1);
    EXPECT_TRUE(s.canaries_intact(3));
}

// s.w + 1 lies 8 bytes past a 16-aligned base. After a refused init, ad on the packet also fails.
// A zero-quadword storage is refused too, and neither call touches the storage.
TEST(Packet, StorageThatIsNotAlignedIsRefused) {
    Store s;
    ps2_gs_packet p;
    EXPECT_EQ(ps2_gs_packet_init(&p, s.w + 1, 4), -1);
    EXPECT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 1), -1);
    EXPECT_EQ(ps2_gs_packet_init(&p, s.w, 0), -1);
    EXPECT_EQ(s.w[0], 0xDEADBEEFDEADBEEF);
}

// The sprite from C: PRIM data 0x46 is sprite 6 | ABE 0x40, and XYZ2 holds 2048*16 = 0x8000 for
// both x and y. w[2] and w[4] are the two data words after the tag.
TEST(Packet, TheHeaderBuildsAPacketFromC) {
    Store s;
    EXPECT_EQ(packet_header_c99_sprite(s.w, 8), 3);
    EXPECT_EQ(s.w[2], 0x46u);
    EXPECT_EQ(s.w[4], 0x0000000080008000u);
}

// 4 x 2 CT32 pixels are 32 bytes, 2 quadwords. The total of 10 is 5 set-up (tag and four A+D
// writes), 1 IMAGE tag, 2 data and 2 for TEXFLUSH.
TEST(PacketImage, SetsUpTheTransferThenSendsTheDataThenFlushes) {
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 16);
    uint8_t px[4 * 2 * 4];
    for (unsigned i = 0; i < sizeof px; ++i)
        px[i] = uint8_t(i + 1);
    // BITBLTBUF gets DBP 0x2000 at bit 32, DBW 1 at bit 48 and CT32's 0 at bit 56. TRXPOS puts x 8
    // at bit 32 and y 16 at bit 48. TRXREG holds 4 and 2.
    ASSERT_EQ(ps2_gs_packet_image(&p, px, 0x2000, 1, PS2_GS_PSMCT32, 8, 16, 4, 2), 0);
    ASSERT_EQ(ps2_gs_packet_end(&p), 10);
    // The IMAGE tag has FLG in bits 58-59 and NLOOP 2, with no EOP, and its high word zero.
    const uint64_t head[] = {kAdTag | 4,
                             0xE,
                             0x0001200000000000,
                             PS2_GS_BITBLTBUF,
                             0x0010000800000000,
                             PS2_GS_TRXPOS,
                             0x0000000200000004,
                             PS2_GS_TRXREG,
                             0,
                             PS2_GS_TRXDIR,
                             uint64_t(PS2_GIFTAG_FLG_IMAGE) << 58 | 2,
                             0};
    EXPECT_EQ(std::vector<uint64_t>(s.w, s.w + 12), std::vector<uint64_t>(head, head + 12));
    // The pixel bytes follow verbatim from quadword 6 (w[12]).
    EXPECT_EQ(std::memcmp(&s.w[12], px, sizeof px), 0);
    // The TEXFLUSH tag closes the packet, so it alone carries EOP.
    const uint64_t tail[] = {kAdTag | kEop | 1, 0xE, 0, PS2_GS_TEXFLUSH};
    EXPECT_EQ(std::vector<uint64_t>(s.w + 16, s.w + 20), std::vector<uint64_t>(tail, tail + 4));
    EXPECT_TRUE(s.canaries_intact(10));
}

// 3 x 1 CT24 is 9 bytes, padded with zeros to one quadword: 5 + 1 + 1 + 2 = 9.
TEST(PacketImage, OddSizesArePaddedAndLargeOnesSplitIntoTagsTheHardwareTakes) {
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 16);
    const uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(ps2_gs_packet_image(&p, rgb, 0, 1, PS2_GS_PSMCT24, 0, 0, 3, 1), 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), 9); // 9 bytes: one quadword, zero after them
    const uint8_t *q = reinterpret_cast<const uint8_t *>(&s.w[12]);
    EXPECT_EQ(std::memcmp(q, rgb, 9), 0);
    EXPECT_EQ(std::vector<uint8_t>(q + 9, q + 16), std::vector<uint8_t>(7, 0));
    // Mode 0x3F is refused before anything is appended.
    EXPECT_EQ(ps2_gs_packet_image(&p, rgb, 0, 1, 0x3F, 0, 0, 1, 1), -1) << "not a storage mode";

    // 256 x 512 CT32 is 32768 quadwords: one more than a tag's NLOOP holds.
    const unsigned data = 32768, size = 5 + 2 + data + 2;
    // Two spare words leave room to move the start onto a 16-byte boundary.
    std::vector<uint64_t> big(2 * size + 2);
    // One word is skipped when the vector's start is off a 16-byte boundary.
    uint64_t *aligned = big.data() + (reinterpret_cast<uintptr_t>(big.data()) % 16 ? 1 : 0);
    std::vector<uint8_t> img(size_t(data) * 16, 0x5A);
    ps2_gs_packet_init(&p, aligned, size);
    ASSERT_EQ(ps2_gs_packet_image(&p, img.data(), 0, 4, PS2_GS_PSMCT32, 0, 0, 256, 512), 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), int(size));
    // The first IMAGE tag at quadword 5 carries 32767, the most NLOOP's 15 bits hold. The second,
    // right after those 32767 data quadwords, carries the remaining 1.
    EXPECT_EQ(aligned[2 * 5], uint64_t(PS2_GIFTAG_FLG_IMAGE) << 58 | 32767);
    EXPECT_EQ(aligned[2 * (6 + 32767)], uint64_t(PS2_GIFTAG_FLG_IMAGE) << 58 | 1);
    // One quadword short: refused whole.
    ps2_gs_packet_init(&p, aligned, size - 1);
    EXPECT_EQ(ps2_gs_packet_image(&p, img.data(), 0, 4, PS2_GS_PSMCT32, 0, 0, 256, 512), -1);
    EXPECT_EQ(p.len, 0u);
}

// What the math library gives a vertex becomes its GS words: the projection of
// (1, 2, 2) through a view-screen matrix is x 176, y 336 sixteenths, depth 45, 1/W 0.5.
TEST(PacketValues, RotTransPersOutputBecomesXyzStAndQ) {
    // The numbers in the comment above follow from this matrix: 176 = 0xB0, 336 = 0x150 and 45 =
    // 0x2D in the XYZ words.
    ps2Samp0FMATRIX m;
    ps2Samp0ViewScreenMatrix(m, 2.0f, 1.0f, 0.5f, 10.0f, 20.0f, 0.0f, 100.0f, 1.0f, 11.0f);
    const ps2Samp0FVECTOR at = {1.0f, 2.0f, 2.0f, 1.0f};
    ps2Samp0IVECTOR v;
    // The return value is the vertex's 1/W (0.5 here); v carries x, y in sixteenths and the depth.
    const float divw = ps2Samp0RotTransPers(v, m, at, 1);
    EXPECT_EQ(ps2_gs_make_xyz2_16(v[0], v[1], uint32_t(v[2])), 0x0000002D015000B0u);
    EXPECT_EQ(ps2_gs_make_xyzf2_16(v[0], v[1], uint32_t(v[2]), 0xFF), 0xFF00002D015000B0u);
    // st_divw scales S and T by 1/W, so 1*0.5 = 0.5 (0x3F000000) goes in the low word and 0.5*0.5
    // = 0.25 (0x3E800000) above it.
    EXPECT_EQ(ps2_gs_make_st_divw(1.0f, 0.5f, divw), 0x3E8000003F000000u); // S 0.5, T 0.25
    // Q takes 1/W, so 0.5's float bits fill the high word above the colour bytes.
    EXPECT_EQ(ps2_gs_make_rgbaq(0x80, 0x80, 0x80, 0x80, divw), 0x3F00000080808080u);
}

// Size is 5 set-up + one IMAGE tag per 32767 data quadwords + data bytes rounded up to 16 + 2. For
// example, T4 33 x 1 is 132 bits, 16.5 bytes, so 2 quadwords, and T8 128 x 64 is 8192 bytes, 512.
TEST(PacketImage, ItsSizeIsKnownBeforehandAndIsWhatTheUploadTakes) {
    struct Case {
        int psm, bits, w, h;
        unsigned qwords; // set-up 5, IMAGE tags, data, TEXFLUSH 2
    } cases[] = {
        {PS2_GS_PSMCT32, 32, 16, 16, 5 + 1 + 64 + 2},
        {PS2_GS_PSMCT24, 24, 3, 1, 5 + 1 + 1 + 2},
        {PS2_GS_PSMCT16, 16, 8, 2, 5 + 1 + 2 + 2},
        {PS2_GS_PSMT8, 8, 128, 64, 5 + 1 + 512 + 2},
        {PS2_GS_PSMT4, 4, 1, 1, 5 + 1 + 1 + 2},
        {PS2_GS_PSMT4, 4, 33, 1, 5 + 1 + 2 + 2},
        {PS2_GS_PSMCT32, 32, 256, 512, 5 + 2 + 32768 + 2},
    };
    // 32780 quadwords cover the largest case (32777); the buffer is reused for each case.
    std::vector<uint64_t> big(2 * 32780 + 2);
    uint64_t *aligned = big.data() + (reinterpret_cast<uintptr_t>(big.data()) % 16 ? 1 : 0);
    const std::vector<uint8_t> img(256 * 512 * 4, 0x11);
    for (const Case &c : cases) {
        // The function and the macro, which takes bits per pixel, must agree on every case.
        EXPECT_EQ(ps2_gs_image_qwords(c.psm, c.w, c.h), c.qwords) << c.psm << " " << c.w;
        EXPECT_EQ(unsigned(PS2_GS_IMAGE_QWORDS(c.bits, c.w, c.h)), c.qwords) << c.psm << " " << c.w;
        ps2_gs_packet p;
        // Storage of exactly the predicted size makes the upload fit with nothing to spare, so end
        // must return that size.
        ps2_gs_packet_init(&p, aligned, c.qwords);
        EXPECT_EQ(ps2_gs_packet_image(&p, img.data(), 0, 4, c.psm, 0, 0, c.w, c.h), 0);
        EXPECT_EQ(ps2_gs_packet_end(&p), int(c.qwords)) << c.psm << " " << c.w;
    }
    // An unknown mode, zero width or negative height each give 0.
    EXPECT_EQ(ps2_gs_image_qwords(0x3F, 4, 4), 0u) << "not a storage mode";
    EXPECT_EQ(ps2_gs_image_qwords(PS2_GS_PSMCT32, 0, 4), 0u);
    EXPECT_EQ(ps2_gs_image_qwords(PS2_GS_PSMCT32, 4, -1), 0u);
}

// A 256-entry table given in natural order lands where CSM1 looks for each entry: rows of
// 16 pixels holding entries 0-7 and 16-23, then 8-15 and 24-31, and so on by 32.
TEST(PacketClut, TwoHundredFiftySixEntriesAreStoredInCsm1Order) {
    // A position in the 16 x 16 upload and the table entry expected there. Example (4, 7): rows
    // 6-7 hold entries 96-127, odd rows take 8-15 and 24-31 of those, so x 4 gives 96 + 8 + 4 =
    // 108.
    struct Pixel {
        int x, y;
        unsigned entry;
    } const grid[] = {{0, 0, 0},    {7, 0, 7},    {8, 0, 16},    {15, 0, 23},
                      {0, 1, 8},    {8, 1, 24},   {15, 1, 31},   {0, 2, 32},
                      {8, 2, 48},   {0, 3, 40},   {8, 3, 56},    {0, 14, 224},
                      {8, 14, 240}, {7, 15, 239}, {15, 15, 255}, {4, 7, 108}};
    uint32_t colours[256];
    uint16_t colours16[256];
    for (unsigned i = 0; i < 256; ++i) {
        // Each entry gets a distinct colour, so a misplaced entry shows.
        colours[i] = 0x80000000u | i * 0x010101u;
        colours16[i] = uint16_t(0x8000 | i);
    }
    // 80 quadwords leave room for the 72 a 256-entry CT32 table takes.
    std::vector<uint64_t> store(2 * 80 + 2);
    uint64_t *q = store.data() + (reinterpret_cast<uintptr_t>(store.data()) % 16 ? 1 : 0);
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, q, 80);
    ASSERT_EQ(ps2_gs_packet_clut(&p, colours, 256, PS2_GS_PSMCT32, 0x2A60), 0);
    // The table goes up as a 16 x 16 image, so it takes exactly that image's size: 5 + 1 + 64 + 2.
    ASSERT_EQ(ps2_gs_packet_end(&p), int(ps2_gs_image_qwords(PS2_GS_PSMCT32, 16, 16)));
    EXPECT_EQ(q[2], 0x00012A6000000000u) << "BITBLTBUF: block 0x2A60, 64 wide, CT32";
    EXPECT_EQ(q[6], 0x0000001000000010u) << "TRXREG: 16 x 16";
    // 1024 bytes of CT32 entries are 64 quadwords under one IMAGE tag.
    EXPECT_EQ(q[10], uint64_t(PS2_GIFTAG_FLG_IMAGE) << 58 | 64);
    const uint32_t *px = reinterpret_cast<const uint32_t *>(&q[12]);
    for (const Pixel &g : grid)
        EXPECT_EQ(px[g.y * 16 + g.x], colours[g.entry]) << g.x << "," << g.y;
    // Quadword 71 is the last one; its high word is the TEXFLUSH register address.
    EXPECT_EQ(q[2 * 71 + 1], uint64_t(PS2_GS_TEXFLUSH));

    // Cleared, the same storage holds the CT16 table, 512 bytes or 32 data quadwords.
    ps2_gs_packet_clear(&p);
    ASSERT_EQ(ps2_gs_packet_clut(&p, colours16, 256, PS2_GS_PSMCT16, 0x100), 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), int(ps2_gs_image_qwords(PS2_GS_PSMCT16, 16, 16)));
    // CT16's PSM 2 sits at bit 56, beside DBW 1 and block 0x100.
    EXPECT_EQ(q[2], 0x0201010000000000u) << "BITBLTBUF: block 0x100, 64 wide, CT16";
    const uint16_t *px16 = reinterpret_cast<const uint16_t *>(&q[12]);
    for (const Pixel &g : grid)
        EXPECT_EQ(px16[g.y * 16 + g.x], colours16[g.entry]) << g.x << "," << g.y;
}

// 16 entries need no reordering: 8 x 2 pixels copied as given. 64 bytes are 4 data quadwords, so 5
// + 1 + 4 + 2 = 12.
TEST(PacketClut, SixteenEntriesAreTwoRowsOfEightAsGiven) {
    uint32_t colours[16];
    for (unsigned i = 0; i < 16; ++i)
        colours[i] = 0x80000000u | i;
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 16);
    ASSERT_EQ(ps2_gs_packet_clut(&p, colours, 16, PS2_GS_PSMCT32, 0x300), 0);
    ASSERT_EQ(ps2_gs_packet_end(&p), 12); // set-up 5, IMAGE tag 1, data 4, TEXFLUSH 2
    EXPECT_EQ(s.w[2], 0x0001030000000000u);
    EXPECT_EQ(s.w[6], 0x0000000200000008u) << "TRXREG: 8 x 2";
    EXPECT_EQ(std::memcmp(&s.w[12], colours, sizeof colours), 0);
    EXPECT_TRUE(s.canaries_intact(12));
}

// The PRIM write takes 2 quadwords (tag and write), leaving 38.
TEST(PacketClut, OtherCountsModesAndTablesThatDoNotFitAppendNothing) {
    uint32_t colours[256] = {};
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 40);
    ps2_gs_packet_ad(&p, PS2_GS_PRIM, 6);
    // Only counts 16 and 256 are taken, and only table modes; T8 and CT24 are refused too.
    // Refusing them leaves len at 2 and does not set overflow.
    EXPECT_EQ(ps2_gs_packet_clut(&p, colours, 32, PS2_GS_PSMCT32, 0), -1);
    EXPECT_EQ(ps2_gs_packet_clut(&p, colours, 16, PS2_GS_PSMT8, 0), -1);
    EXPECT_EQ(ps2_gs_packet_clut(&p, colours, 16, PS2_GS_PSMCT24, 0), -1);
    EXPECT_EQ(p.len, 2u);
    EXPECT_EQ(p.overflow, 0);
    // A table that cannot fit is refused whole, leaving len at 2.
    EXPECT_EQ(ps2_gs_packet_clut(&p, colours, 256, PS2_GS_PSMCT32, 0), -1) << "72 qw in 38";
    EXPECT_EQ(p.len, 2u);
    EXPECT_TRUE(s.canaries_intact(40));
}

// Runs on the fake kernel, where ioctl calls are recorded and can be answered by handlers.
class PacketSend : public FakeKernelTest {};

// The graphics descriptor set here is the one send must use. Tag + PRIM and tag + FINISH make 4
// quadwords, sent as one list entry of 64 bytes starting at the storage.
TEST_F(PacketSend, TheWholePacketGoesOutInOneListRequestOnTheGraphicsDevice) {
    ps2_gs_get_gparam()->fd_gs = 3;
    static Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 8);
    ps2_gs_packet_ad(&p, PS2_GS_PRIM, 6);
    ps2_gs_packet_begin(&p);
    ps2_gs_packet_ad(&p, PS2_GS_FINISH, 0);
    const void *ptr = nullptr;
    unsigned len = 0;
    // The handler checks the descriptor and the single entry, keeps its pointer and length, and
    // reports success.
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&](ps2fake::RecordedCall &c, void *arg) {
        EXPECT_EQ(c.fd, 3);
        auto *pl = static_cast<ps2_plist *>(arg);
        EXPECT_EQ(pl->num, 1);
        ptr = pl->packet[0].ptr;
        len = pl->packet[0].len;
        return 0L;
    });
    EXPECT_EQ(ps2_gs_packet_send(&p), 0);
    EXPECT_EQ(ptr, s.w);
    EXPECT_EQ(len, 4u * 16);
}

// One quadword cannot hold a tag and a write, so the packet overflows. send reports ENOBUFS on
// stderr and returns -1. Once cleared, the empty packet gets ENODATA instead, and neither case
// reaches ioctl.
TEST_F(PacketSend, AnOverflowedOrEmptyPacketIsNotSent) {
    static Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 1);
    ps2_gs_packet_ad(&p, PS2_GS_PRIM, 6);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(ps2_gs_packet_send(&p), -1); }),
              perror_line("ps2_gs_packet_send", ENOBUFS));
    ps2_gs_packet_clear(&p);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(ps2_gs_packet_send(&p), -1); }),
              perror_line("ps2_gs_packet_send", ENODATA));
    EXPECT_TRUE(ps2fake::calls("ioctl").empty());
}

} // namespace

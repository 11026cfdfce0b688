// The packet helpers: register values against words worked out by hand from the
// registers' bit ranges, packets quadword by quadword, overflow, and sending.
#include <cerrno>
#include <cstring>
#include <vector>

#include "ps2gs_packet.h"
#include "testing.h"

extern "C" int packet_header_c99_sprite(uint64_t *storage, unsigned qwords);

namespace {

struct ValueCase {
    const char *what;
    uint64_t got, want;
};

TEST(PacketValues, BuildersPlaceEveryFieldWhereTheRegisterHasIt) {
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
    };
    for (const ValueCase &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what << ": got 0x" << std::hex << c.got;
}

// Storage with canaries behind it: a helper that writes past its size shows.
struct Store {
    alignas(16) uint64_t w[2 * 64 + 4];
    explicit Store() {
        for (uint64_t &x : w)
            x = 0xDEADBEEFDEADBEEF;
    }
    bool canaries_intact(unsigned qwords) const {
        for (unsigned i = 2 * qwords; i < sizeof w / 8; ++i)
            if (w[i] != 0xDEADBEEFDEADBEEF) return false;
        return true;
    }
};

constexpr uint64_t kEop = uint64_t(1) << 15;
constexpr uint64_t kAdTag = uint64_t(1) << 60; // PACKED, NREG 1

TEST(Packet, AnAdTagCountsItsWritesAndEndsTheTransfer) {
    Store s;
    ps2_gs_packet p;
    ASSERT_EQ(ps2_gs_packet_init(&p, s.w, 8), 0);
    ASSERT_EQ(ps2_gs_packet_begin(&p), 0);
    ASSERT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 0x8B), 0);
    ASSERT_EQ(ps2_gs_packet_ad(&p, PS2_GS_ALPHA_1, 0x44), 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), 3);
    const uint64_t want[] = {kAdTag | kEop | 2, 0xE, 0x8B, PS2_GS_PRIM, 0x44, PS2_GS_ALPHA_1};
    EXPECT_EQ(std::vector<uint64_t>(s.w, s.w + 6), std::vector<uint64_t>(want, want + 6));
    EXPECT_TRUE(s.canaries_intact(3));
}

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
    const uint8_t pixels[64] = {};
    EXPECT_EQ(ps2_gs_packet_image(&p, pixels, 0, 1, PS2_GS_PSMCT32, 0, 0, 4, 4), -1);
    EXPECT_TRUE(s.canaries_intact(3));
}

TEST(Packet, StorageThatIsNotAlignedIsRefused) {
    Store s;
    ps2_gs_packet p;
    EXPECT_EQ(ps2_gs_packet_init(&p, s.w + 1, 4), -1);
    EXPECT_EQ(ps2_gs_packet_ad(&p, PS2_GS_PRIM, 1), -1);
    EXPECT_EQ(ps2_gs_packet_init(&p, s.w, 0), -1);
    EXPECT_EQ(s.w[0], 0xDEADBEEFDEADBEEF);
}

TEST(Packet, TheHeaderBuildsAPacketFromC) {
    Store s;
    EXPECT_EQ(packet_header_c99_sprite(s.w, 8), 3);
    EXPECT_EQ(s.w[2], 0x46u);
    EXPECT_EQ(s.w[4], 0x0000000080008000u);
}

TEST(PacketImage, SetsUpTheTransferThenSendsTheDataThenFlushes) {
    Store s;
    ps2_gs_packet p;
    ps2_gs_packet_init(&p, s.w, 16);
    uint8_t px[4 * 2 * 4];
    for (unsigned i = 0; i < sizeof px; ++i)
        px[i] = uint8_t(i + 1);
    ASSERT_EQ(ps2_gs_packet_image(&p, px, 0x2000, 1, PS2_GS_PSMCT32, 8, 16, 4, 2), 0);
    ASSERT_EQ(ps2_gs_packet_end(&p), 10);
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
    EXPECT_EQ(std::memcmp(&s.w[12], px, sizeof px), 0);
    const uint64_t tail[] = {kAdTag | kEop | 1, 0xE, 0, PS2_GS_TEXFLUSH};
    EXPECT_EQ(std::vector<uint64_t>(s.w + 16, s.w + 20), std::vector<uint64_t>(tail, tail + 4));
    EXPECT_TRUE(s.canaries_intact(10));
}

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
    EXPECT_EQ(ps2_gs_packet_image(&p, rgb, 0, 1, 0x3F, 0, 0, 1, 1), -1) << "not a storage mode";

    // 256 x 512 CT32 is 32768 quadwords: one more than a tag's NLOOP holds.
    const unsigned data = 32768, size = 5 + 2 + data + 2;
    std::vector<uint64_t> big(2 * size + 2);
    uint64_t *aligned = big.data() + (reinterpret_cast<uintptr_t>(big.data()) % 16 ? 1 : 0);
    std::vector<uint8_t> img(size_t(data) * 16, 0x5A);
    ps2_gs_packet_init(&p, aligned, size);
    ASSERT_EQ(ps2_gs_packet_image(&p, img.data(), 0, 4, PS2_GS_PSMCT32, 0, 0, 256, 512), 0);
    EXPECT_EQ(ps2_gs_packet_end(&p), int(size));
    EXPECT_EQ(aligned[2 * 5], uint64_t(PS2_GIFTAG_FLG_IMAGE) << 58 | 32767);
    EXPECT_EQ(aligned[2 * (6 + 32767)], uint64_t(PS2_GIFTAG_FLG_IMAGE) << 58 | 1);
    // One quadword short: refused whole.
    ps2_gs_packet_init(&p, aligned, size - 1);
    EXPECT_EQ(ps2_gs_packet_image(&p, img.data(), 0, 4, PS2_GS_PSMCT32, 0, 0, 256, 512), -1);
    EXPECT_EQ(p.len, 0u);
}

class PacketSend : public FakeKernelTest {};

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
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&](ps2fake::Call &c, void *arg) {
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

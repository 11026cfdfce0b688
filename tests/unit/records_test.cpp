// Register and packet records against the bit layouts and the documented hex values.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

#include "ps2dma.h"
#include "ps2gs.h"
#include "ps2sys/requests.h"

// Compiled as C and compared below against the same RGBAQ value built in C++, so a bit-field
// layout that differs between the two languages fails the test.
extern "C" unsigned long long header_c99_rgbaq(void);

namespace {

// memcpy reads the record's bytes as one word without breaking aliasing rules. The static_assert
// rejects at compile time any record that is not exactly eight bytes.
template <class R> uint64_t word(const R &r) {
    static_assert(sizeof(R) == 8);
    uint64_t w;
    std::memcpy(&w, &r, 8);
    return w;
}

// Every general and privileged register record is one 64-bit word.
static_assert(sizeof(ps2_gsreg_frame) == 8 && sizeof(ps2_gsreg_zbuf) == 8 &&
              sizeof(ps2_gsreg_xyoffset) == 8 && sizeof(ps2_gsreg_scissor) == 8 &&
              sizeof(ps2_gsreg_prmodecont) == 8 && sizeof(ps2_gsreg_colclamp) == 8 &&
              sizeof(ps2_gsreg_dthe) == 8 && sizeof(ps2_gsreg_test) == 8 &&
              sizeof(ps2_gsreg_prim) == 8 && sizeof(ps2_gsreg_rgbaq) == 8 &&
              sizeof(ps2_gsreg_xyz) == 8 && sizeof(ps2_gsreg_xyzf) == 8 &&
              sizeof(ps2_gsreg_finish) == 8 && sizeof(ps2_gssreg_dispfb) == 8 &&
              sizeof(ps2_gssreg_bgcolor) == 8 && sizeof(ps2_gssreg_csr) == 8);
// A GIF tag is one 128-bit quadword, so it must start on a 16-byte boundary.
static_assert(sizeof(ps2_giftag) == 16 && alignof(ps2_giftag) == 16);
// Packet sizes are counted in quadwords: one for the display set-up, eight for a drawing
// environment, six for a clear and two for a finish.
static_assert(sizeof(ps2_gs_dispenv) == 16 && sizeof(ps2_gs_drawenv1) == 8 * 16 &&
              sizeof(ps2_gs_clear) == 6 * 16 && sizeof(ps2_gs_finish) == 2 * 16);
static_assert(sizeof(ps2_gs_dbuff) == 32 * 16 && alignof(ps2_gs_dbuff) == 16);
// Each half of the double buffer is a tag, a drawing environment and a clear. For example 2 + 1 +
// 8 + 6 = 17, where the second tag starts, and 17 + 1 + 8 + 6 = 32, the record's whole size.
static_assert(offsetof(ps2_gs_dbuff, giftag0) == 2 * 16 &&
              offsetof(ps2_gs_dbuff, draw0) == 3 * 16 &&
              offsetof(ps2_gs_dbuff, clear0) == 11 * 16 &&
              offsetof(ps2_gs_dbuff, giftag1) == 17 * 16 &&
              offsetof(ps2_gs_dbuff, draw1) == 18 * 16 &&
              offsetof(ps2_gs_dbuff, clear1) == 26 * 16);

// Each tag's first word holds NLOOP in its low bits, EOP at bit 15 and NREG at bits 60-63. For
// NLOOP 14 that gives 0x000E | 0x8000 | 1 << 60. The second word holds REGS0 in its low nibble,
// here the A+D value 0xE.
TEST(GifTag, EncodesTheDocumentedWords) {
    struct Case {
        unsigned nloop, nreg;
        uint64_t w0, w1;
    } cases[] = {
        {14, 1, 0x100000000000800Eull, 0xE},
        {1, 1, 0x1000000000008001ull, 0xE},
        {7, 1, 0x1000000000008007ull, 0xE},
        {8, 1, 0x1000000000008008ull, 0xE},
    };
    for (const Case &c : cases) {
        // Each case starts from a zeroed tag, so no field carries over from the case before.
        ps2_giftag t{};
        t.NLOOP = c.nloop;
        t.EOP = 1;
        t.NREG = c.nreg;
        t.REGS0 = PS2_GIFTAG_REGS_AD;
        uint64_t w[2];
        std::memcpy(w, &t, 16);
        EXPECT_EQ(w[0], c.w0) << "NLOOP " << c.nloop;
        EXPECT_EQ(w[1], c.w1) << "NLOOP " << c.nloop;
    }
}

// PRIM at all ones fills bits 47-57 and must stop short of FLG. FLG's value 2 sets only bit 59, so
// an overlap of the two would show in the word.
TEST(GifTag, FieldsLieAtTheirBits) {
    ps2_giftag t{};
    t.PRE = 1;
    t.PRIM = 0x7FF;
    t.FLG = 2;
    t.REGS15 = 0xF;
    t.REGS1 = 0x4;
    uint64_t w[2];
    std::memcpy(w, &t, 16);
    EXPECT_EQ(w[0], (1ull << 46) | (0x7FFull << 47) | (2ull << 58));
    EXPECT_EQ(w[1], (0xFull << 60) | (0x4ull << 4));
}

// Worked values: ZBUF PSM keeps only its low nibble, so 0x31 becomes 1 at bit 24. In DISPFB, FBW
// 10 sits at bit 9, giving 0x1400, plus FBP 0x96. In PRIM, 3 fills bits 0-2, IIP is bit 3 (0x8)
// and AA1 is bit 7 (0x80), which sums to 0x8B.
TEST(Registers, DocumentedValues) {
    ps2_gsreg_zbuf z{};
    z.ZBP = 300;
    z.PSM = 0x31 & 0xF;
    EXPECT_EQ(word(z), 0x000000000100012Cull);
    z.ZMSK = 1;
    EXPECT_EQ(word(z), 0x000000010100012Cull);

    ps2_gsreg_rgbaq c{};
    // Q holds the IEEE-754 bits of 1.0f in the upper word.
    c.R = 0x10, c.G = 0x10, c.B = 0x80, c.A = 0x80, c.Q = 0x3F800000;
    EXPECT_EQ(word(c), 0x3F80000080801010ull);
    EXPECT_EQ(header_c99_rgbaq(), 0x3F80000080801010ull) << "C and C++ layouts differ";

    ps2_gsreg_xyoffset o{};
    o.OFX = 27648, o.OFY = 28928;
    EXPECT_EQ(word(o), 0x0000710000006C00ull);

    ps2_gsreg_scissor s{};
    s.SCAX1 = 639, s.SCAY1 = 479;
    EXPECT_EQ(word(s), 0x01DF0000027F0000ull);

    ps2_gssreg_dispfb d{};
    d.FBP = 150, d.FBW = 10, d.PSM = 0;
    EXPECT_EQ(word(d), 0x1496ull);

    ps2_gsreg_frame f{};
    f.FBW = 10;
    EXPECT_EQ(word(f), 0x000A0000ull);

    ps2_gsreg_prim p{};
    p.PRIM = 3, p.IIP = 1, p.AA1 = 1;
    EXPECT_EQ(word(p), 0x8Bull);
}

// Each field at its documented bit range: the field set to all ones gives exactly the
// mask of its bits.
TEST(Registers, FieldBitRanges) {
    // The lambdas below capture nothing and can still use this variable, because it has static
    // storage.
    static uint64_t ones = ~0ull; // not a constant: the fields keep their low bits
    // This gives the mask of bits lo to hi inclusive. hi 63 is taken apart because shifting 1ull
    // by 64 is undefined. For example mask(16, 21) = 0x3FFFFF & ~0xFFFF = 0x3F0000.
    auto mask = [](int lo, int hi) {
        return (hi == 63 ? ~0ull : ((1ull << (hi + 1)) - 1)) & ~((1ull << lo) - 1);
    };
    struct Case {
        const char *name;
        uint64_t got;
        int lo, hi;
    };
    // The record is taken by value, so each case sets one field on its own freshly zeroed copy.
    auto all = [](auto rec, auto set) {
        set(rec);
        return word(rec);
    };
    // One-bit fields are set to 1, which is already all ones for them.
    Case cases[] = {
        {"FRAME.FBP", all(ps2_gsreg_frame{}, [](auto &r) { r.FBP = ones; }), 0, 8},
        {"FRAME.FBW", all(ps2_gsreg_frame{}, [](auto &r) { r.FBW = ones; }), 16, 21},
        {"FRAME.PSM", all(ps2_gsreg_frame{}, [](auto &r) { r.PSM = ones; }), 24, 29},
        {"FRAME.FBMSK", all(ps2_gsreg_frame{}, [](auto &r) { r.FBMSK = ones; }), 32, 63},
        {"ZBUF.PSM", all(ps2_gsreg_zbuf{}, [](auto &r) { r.PSM = ones; }), 24, 27},
        {"ZBUF.ZMSK", all(ps2_gsreg_zbuf{}, [](auto &r) { r.ZMSK = 1; }), 32, 32},
        {"XYOFFSET.OFY", all(ps2_gsreg_xyoffset{}, [](auto &r) { r.OFY = ones; }), 32, 47},
        {"SCISSOR.SCAY0", all(ps2_gsreg_scissor{}, [](auto &r) { r.SCAY0 = ones; }), 32, 42},
        {"SCISSOR.SCAY1", all(ps2_gsreg_scissor{}, [](auto &r) { r.SCAY1 = ones; }), 48, 58},
        {"TEST.AREF", all(ps2_gsreg_test{}, [](auto &r) { r.AREF = ones; }), 4, 11},
        {"TEST.ZTE", all(ps2_gsreg_test{}, [](auto &r) { r.ZTE = 1; }), 16, 16},
        {"TEST.ZTST", all(ps2_gsreg_test{}, [](auto &r) { r.ZTST = ones; }), 17, 18},
        {"PRIM.FIX", all(ps2_gsreg_prim{}, [](auto &r) { r.FIX = 1; }), 10, 10},
        {"RGBAQ.Q", all(ps2_gsreg_rgbaq{}, [](auto &r) { r.Q = ones; }), 32, 63},
        {"XYZ.Z", all(ps2_gsreg_xyz{}, [](auto &r) { r.Z = ones; }), 32, 63},
        {"XYZF.Z", all(ps2_gsreg_xyzf{}, [](auto &r) { r.Z = ones; }), 32, 55},
        {"XYZF.F", all(ps2_gsreg_xyzf{}, [](auto &r) { r.F = ones; }), 56, 63},
        {"DISPFB.PSM", all(ps2_gssreg_dispfb{}, [](auto &r) { r.PSM = ones; }), 15, 19},
        {"DISPFB.DBX", all(ps2_gssreg_dispfb{}, [](auto &r) { r.DBX = ones; }), 32, 42},
        {"DISPFB.DBY", all(ps2_gssreg_dispfb{}, [](auto &r) { r.DBY = ones; }), 43, 53},
        {"BGCOLOR.B", all(ps2_gssreg_bgcolor{}, [](auto &r) { r.B = ones; }), 16, 23},
        {"CSR.FIELD", all(ps2_gssreg_csr{}, [](auto &r) { r.FIELD = 1; }), 13, 13},
        {"CSR.REV", all(ps2_gssreg_csr{}, [](auto &r) { r.REV = ones; }), 16, 23},
        {"CSR.ID", all(ps2_gssreg_csr{}, [](auto &r) { r.ID = ones; }), 24, 31},
    };
    // A missing bit inside the range or a stray bit outside it fails, and the message names the
    // field.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, mask(c.lo, c.hi)) << c.name;
}

// The driver's argument records: sizes as the console's 32-bit kernel expects them, and
// the size bits of each request code agreeing with its record.
TEST(DriverRecords, SizesMatchTheRequestCodes) {
    // request_info is expected to know every code here. Its size must equal the host's sizeof,
    // even where that differs from the size encoded in the code.
    struct Case {
        unsigned code;
        size_t size;
    } cases[] = {
        {PS2IOC_SPLIST, sizeof(ps2_plist)},           {PS2IOC_SGSSREG, sizeof(ps2_gssreg)},
        {PS2IOC_GGSSREG, sizeof(ps2_gssreg)},         {PS2IOC_SSCREENINFO, sizeof(ps2_screeninfo)},
        {PS2IOC_GSCREENINFO, sizeof(ps2_screeninfo)}, {PS2IOC_SCRTMODE, sizeof(ps2_crtmode)},
        {PS2IOC_SDISPLAY, sizeof(ps2_display)},       {PS2IOC_SPMODE, sizeof(ps2_pmode)},
        {PS2IOC_GPMODE, sizeof(ps2_pmode)},
    };
    for (const Case &c : cases) {
        const ps2sys::RequestInfo *ri = ps2sys::request_info(c.code);
        ASSERT_NE(ri, nullptr) << std::hex << c.code;
        EXPECT_EQ(ri->size, c.size) << ri->name;
        // Only on a 32-bit host do the 13 size bits of the code equal the record size. ps2_plist
        // holds a pointer and grows on 64-bit hosts. For example, PS2IOC_SPLIST 0x8008EE12 gives
        // 0x8008 & 0x1FFF = 8.
        if (sizeof(void *) == 4) {
            EXPECT_EQ((c.code >> 16) & 0x1FFF, c.size) << ri->name;
        }
    }
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(ps2_plist), 8u);
        EXPECT_EQ(sizeof(ps2_packet), 8u);
    }
    // These records hold no pointers, so their sizes are the same on every host, for example 8 + 4
    // + 4 = 16 for ps2_gssreg.
    EXPECT_EQ(sizeof(ps2_gssreg), 16u);
    EXPECT_EQ(sizeof(ps2_screeninfo), 24u);
    EXPECT_EQ(sizeof(ps2_crtmode), 8u);
    EXPECT_EQ(sizeof(ps2_display), 20u);
    EXPECT_EQ(sizeof(ps2_pmode), 20u);
}

// Under MIPS numbering the top three bits give the direction: 0x2 none, 0x4 read, 0x8 write, 0xC
// both. The size sits at bits 16-28, type 0xEE at bits 8-15 and the number in the low byte.
TEST(DriverRecords, RequestCodesAreTheConsoleKernels) {
    struct Case {
        unsigned code;
        unsigned expected;
        const char *name;
    } cases[] = {
        {ENABLEEVENT, 0x2000EE00, "ENABLEEVENT"},
        {CLEAREVENT, 0x2000EE01, "CLEAREVENT"},
        {WAITEVENT, 0x2000EE02, "WAITEVENT"},
        {PS2IOC_SPLIST, 0x8008EE12, "PS2IOC_SPLIST"},
        {PS2IOC_WAITDMA, 0x2000EE13, "PS2IOC_WAITDMA"},
        {PS2IOC_RESETGS, 0x2000EE21, "PS2IOC_RESETGS"},
        {PS2IOC_SGSSREG, 0x8010EE24, "PS2IOC_SGSSREG"},
        {PS2IOC_GGSSREG, 0xC010EE25, "PS2IOC_GGSSREG"},
        {PS2IOC_GSCREENINFO, 0x4018EE2A, "PS2IOC_GSCREENINFO"},
        {PS2IOC_SSCREENINFO, 0x8018EE29, "PS2IOC_SSCREENINFO"},
        {PS2IOC_SCRTMODE, 0x8008EE2B, "PS2IOC_SCRTMODE"},
        {PS2IOC_SDISPLAY, 0x8014EE2D, "PS2IOC_SDISPLAY"},
        {PS2IOC_GPMODE, 0x4014EE32, "PS2IOC_GPMODE"},
        {PS2IOC_SPMODE, 0x8014EE31, "PS2IOC_SPMODE"},
    };
    // Each code is checked against its literal, so a changed header value fails. The lookup by
    // code must then give back the same name.
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, c.expected) << c.name;
        const ps2sys::RequestInfo *ri = ps2sys::request_info(c.code);
        ASSERT_NE(ri, nullptr) << c.name;
        EXPECT_STREQ(ri->name, c.name);
    }
}

} // namespace

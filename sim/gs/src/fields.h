// Bit ranges of every register field the model reads, and the accessors. The model
// decodes its own words: nothing here depends on the library's records.
#pragma once

#include <cstdint>

namespace ps2sim::gs {

// A name to show, the lowest bit and a bit count. A width of 64 or more means every bit from lo
// upward, which is how get, put and fits below treat it.
struct Field {
    const char *name;
    uint8_t lo;
    uint8_t width;
};

// Shifts the field down to bit 0 and masks it to its width. The 64-bit case is split off because
// shifting 1 left by 64 is undefined. Example: TAG_NREG (lo 60, width 4) of a tag gives (v >> 60)
// & 0xF.
constexpr uint64_t get(uint64_t v, Field f) {
    return f.width >= 64 ? v >> f.lo : (v >> f.lo) & ((uint64_t{1} << f.width) - 1);
}
// Masks the value to the field's width before shifting it into place, so high bits are dropped
// rather than spilling into the next field. Example: put(0x1B, CSR_REV) gives 0x1B0000.
constexpr uint64_t put(uint64_t v, Field f) {
    return f.width >= 64 ? v << f.lo : (v & ((uint64_t{1} << f.width) - 1)) << f.lo;
}

// Whether v fits in the field's width.
constexpr bool fits(uint64_t v, Field f) {
    // Any bit left after shifting by the width means the value is too wide. Example: 0x4000 under
    // the 14-bit TEX0_CBP shifts to 1, so it does not fit; load_state refuses a CLUT base like
    // that.
    return f.width >= 64 || v >> f.width == 0;
}

namespace f {
// GIF tag, first doubleword.
inline constexpr Field TAG_NLOOP{"NLOOP", 0, 15}, TAG_EOP{"EOP", 15, 1}, TAG_PRE{"PRE", 46, 1},
    TAG_PRIM{"PRIM", 47, 11}, TAG_FLG{"FLG", 58, 2}, TAG_NREG{"NREG", 60, 4};
// PRIM and PRMODE.
inline constexpr Field PRIM_PRIM{"PRIM", 0, 3}, PRIM_IIP{"IIP", 3, 1}, PRIM_TME{"TME", 4, 1},
    PRIM_FGE{"FGE", 5, 1}, PRIM_ABE{"ABE", 6, 1}, PRIM_AA1{"AA1", 7, 1}, PRIM_FST{"FST", 8, 1},
    PRIM_CTXT{"CTXT", 9, 1}, PRIM_FIX{"FIX", 10, 1};
// Q takes the whole upper half. The GIF unpacker builds this word with its held Q in bits 32-63.
inline constexpr Field RGBAQ_R{"R", 0, 8}, RGBAQ_G{"G", 8, 8}, RGBAQ_B{"B", 16, 8},
    RGBAQ_A{"A", 24, 8}, RGBAQ_Q{"Q", 32, 32};
// XYZ and XYZF share X and Y. Z is 32 bits in XYZ but 24 in XYZF, whose top byte is F.
inline constexpr Field XYZ_X{"X", 0, 16}, XYZ_Y{"Y", 16, 16}, XYZ_Z{"Z", 32, 32};
inline constexpr Field XYZF_Z{"Z", 32, 24}, XYZF_F{"F", 56, 8};
// FOG keeps F in the same bits 56-63 as XYZF.
inline constexpr Field FOG_F{"F", 56, 8};
// Texture registers.
inline constexpr Field ST_S{"S", 0, 32}, ST_T{"T", 32, 32};
// U and V are 14 bits each with two unused bits between them. The PACKED UV case masks each to
// 0x3FFF and puts V at bit 16 to match.
inline constexpr Field UV_U{"U", 0, 14}, UV_V{"V", 16, 14};
// The TEX0 fields run back to back over all 64 bits, with CLD ending at bit 63.
inline constexpr Field TEX0_TBP0{"TBP0", 0, 14}, TEX0_TBW{"TBW", 14, 6}, TEX0_PSM{"PSM", 20, 6},
    TEX0_TW{"TW", 26, 4}, TEX0_TH{"TH", 30, 4}, TEX0_TCC{"TCC", 34, 1}, TEX0_TFX{"TFX", 35, 2},
    TEX0_CBP{"CBP", 37, 14}, TEX0_CPSM{"CPSM", 51, 4}, TEX0_CSM{"CSM", 55, 1},
    TEX0_CSA{"CSA", 56, 5}, TEX0_CLD{"CLD", 61, 3};
// TEX1 leaves gaps: bit 1, bits 10-18 and 21-31 are not read, and K starts the upper word.
inline constexpr Field TEX1_LCM{"LCM", 0, 1}, TEX1_MXL{"MXL", 2, 3}, TEX1_MMAG{"MMAG", 5, 1},
    TEX1_MMIN{"MMIN", 6, 3}, TEX1_MTBA{"MTBA", 9, 1}, TEX1_L{"L", 19, 2}, TEX1_K{"K", 32, 12};
inline constexpr Field CLAMP_WMS{"WMS", 0, 2}, CLAMP_WMT{"WMT", 2, 2}, CLAMP_MINU{"MINU", 4, 10},
    CLAMP_MAXU{"MAXU", 14, 10}, CLAMP_MINV{"MINV", 24, 10}, CLAMP_MAXV{"MAXV", 34, 10};
inline constexpr Field TEXCLUT_CBW{"CBW", 0, 6}, TEXCLUT_COU{"COU", 6, 6},
    TEXCLUT_COV{"COV", 12, 10};
// MIPTBP1 (levels 1-3) and MIPTBP2 (levels 4-6) share the positions.
inline constexpr Field MIPTBP_TBP1{"TBP1", 0, 14}, MIPTBP_TBW1{"TBW1", 14, 6},
    MIPTBP_TBP2{"TBP2", 20, 14}, MIPTBP_TBW2{"TBW2", 34, 6}, MIPTBP_TBP3{"TBP3", 40, 14},
    MIPTBP_TBW3{"TBW3", 54, 6};
inline constexpr Field TEXA_TA0{"TA0", 0, 8}, TEXA_AEM{"AEM", 15, 1}, TEXA_TA1{"TA1", 32, 8};
inline constexpr Field FOGCOL_FCR{"FCR", 0, 8}, FOGCOL_FCG{"FCG", 8, 8}, FOGCOL_FCB{"FCB", 16, 8};
// Each offset is 16 bits at the start of its own 32-bit half.
inline constexpr Field XYOFFSET_OFX{"OFX", 0, 16}, XYOFFSET_OFY{"OFY", 32, 16};
inline constexpr Field PRMODECONT_AC{"AC", 0, 1};
// The four 11-bit bounds sit on 16-bit strides.
inline constexpr Field SCISSOR_SCAX0{"SCAX0", 0, 11}, SCISSOR_SCAX1{"SCAX1", 16, 11},
    SCISSOR_SCAY0{"SCAY0", 32, 11}, SCISSOR_SCAY1{"SCAY1", 48, 11};
inline constexpr Field ALPHA_A{"A", 0, 2}, ALPHA_B{"B", 2, 2}, ALPHA_C{"C", 4, 2},
    ALPHA_D{"D", 6, 2}, ALPHA_FIX{"FIX", 32, 8};
inline constexpr Field DTHE_DTHE{"DTHE", 0, 1}, COLCLAMP_CLAMP{"CLAMP", 0, 1},
    PABE_PABE{"PABE", 0, 1}, FBA_FBA{"FBA", 0, 1};
inline constexpr Field TEST_ATE{"ATE", 0, 1}, TEST_ATST{"ATST", 1, 3}, TEST_AREF{"AREF", 4, 8},
    TEST_AFAIL{"AFAIL", 12, 2}, TEST_DATE{"DATE", 14, 1}, TEST_DATM{"DATM", 15, 1},
    TEST_ZTE{"ZTE", 16, 1}, TEST_ZTST{"ZTST", 17, 2};
// FBMSK is the whole upper half: a mask for all 32 bits of a colour word.
inline constexpr Field FRAME_FBP{"FBP", 0, 9}, FRAME_FBW{"FBW", 16, 6}, FRAME_PSM{"PSM", 24, 6},
    FRAME_FBMSK{"FBMSK", 32, 32};
// ZBUF's PSM is only 4 bits wide, unlike FRAME's 6.
inline constexpr Field ZBUF_ZBP{"ZBP", 0, 9}, ZBUF_PSM{"PSM", 24, 4}, ZBUF_ZMSK{"ZMSK", 32, 1};
inline constexpr Field BITBLTBUF_SBP{"SBP", 0, 14}, BITBLTBUF_SBW{"SBW", 16, 6},
    BITBLTBUF_SPSM{"SPSM", 24, 6}, BITBLTBUF_DBP{"DBP", 32, 14}, BITBLTBUF_DBW{"DBW", 48, 6},
    BITBLTBUF_DPSM{"DPSM", 56, 6};
inline constexpr Field TRXPOS_SSAX{"SSAX", 0, 11}, TRXPOS_SSAY{"SSAY", 16, 11},
    TRXPOS_DSAX{"DSAX", 32, 11}, TRXPOS_DSAY{"DSAY", 48, 11}, TRXPOS_DIR{"DIR", 59, 2};
// The width and height are 12 bits, in the low and high halves.
inline constexpr Field TRXREG_RRW{"RRW", 0, 12}, TRXREG_RRH{"RRH", 32, 12};
inline constexpr Field TRXDIR_XDIR{"XDIR", 0, 2};
// The ID sits in the low half and its mask in the high half, for both SIGNAL and LABEL.
inline constexpr Field SIGNAL_ID{"ID", 0, 32}, SIGNAL_IDMSK{"IDMSK", 32, 32};
inline constexpr Field LABEL_ID{"ID", 0, 32}, LABEL_IDMSK{"IDMSK", 32, 32};
// Privileged registers.
inline constexpr Field PMODE_EN1{"EN1", 0, 1}, PMODE_EN2{"EN2", 1, 1}, PMODE_CRTMD{"CRTMD", 2, 3},
    PMODE_MMOD{"MMOD", 5, 1}, PMODE_AMOD{"AMOD", 6, 1}, PMODE_SLBG{"SLBG", 7, 1},
    PMODE_ALP{"ALP", 8, 8};
inline constexpr Field SMODE2_INT{"INT", 0, 1}, SMODE2_FFMD{"FFMD", 1, 1},
    SMODE2_DPMS{"DPMS", 2, 2};
// DISPFB puts FBW right after FBP at bit 9 and PSM at 15, unlike FRAME.
inline constexpr Field DISPFB_FBP{"FBP", 0, 9}, DISPFB_FBW{"FBW", 9, 6}, DISPFB_PSM{"PSM", 15, 5},
    DISPFB_DBX{"DBX", 32, 11}, DISPFB_DBY{"DBY", 43, 11};
inline constexpr Field DISPLAY_DX{"DX", 0, 12}, DISPLAY_DY{"DY", 12, 11},
    DISPLAY_MAGH{"MAGH", 23, 4}, DISPLAY_MAGV{"MAGV", 27, 2}, DISPLAY_DW{"DW", 32, 12},
    DISPLAY_DH{"DH", 44, 11};
inline constexpr Field BGCOLOR_R{"R", 0, 8}, BGCOLOR_G{"G", 8, 8}, BGCOLOR_B{"B", 16, 8};
// The five event bits SIGNAL to EDWINT are bits 0-4, the ones a CSR write clears with the mask
// 0x1F. Reads build FIELD, FIFO, REV and ID with put.
inline constexpr Field CSR_SIGNAL{"SIGNAL", 0, 1}, CSR_FINISH{"FINISH", 1, 1},
    CSR_HSINT{"HSINT", 2, 1}, CSR_VSINT{"VSINT", 3, 1}, CSR_EDWINT{"EDWINT", 4, 1},
    CSR_FLUSH{"FLUSH", 8, 1}, CSR_RESET{"RESET", 9, 1}, CSR_NFIELD{"NFIELD", 12, 1},
    CSR_FIELD{"FIELD", 13, 1}, CSR_FIFO{"FIFO", 14, 2}, CSR_REV{"REV", 16, 8}, CSR_ID{"ID", 24, 8};
inline constexpr Field SIGLBLID_SIGID{"SIGID", 0, 32}, SIGLBLID_LBLID{"LBLID", 32, 32};
} // namespace f

} // namespace ps2sim::gs

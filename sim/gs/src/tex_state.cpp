// Texture state: TEX0 and TEX2 writes (CLUT loads into the CLUT buffer, MIPTBP1 made for
// the mipmap levels), the palette a primitive samples through, and the primitive's
// decoded texture state (formats, levels, wrap, filters, texture function, fog).
#include <algorithm>
#include <cassert>

#include "choices.h"
#include "fields.h"
#include "gs_state.h"
#include "psm.h"
#include "texture.h"

namespace ps2sim::gs {
namespace {

// Slot of index i in the CLUT buffer (the low half of a 32-bit colour; the high half is
// 256 slots on).
inline int clut_slot(bool c16, bool four, int csa, int i) {
    // A 16-bit CLUT fills all 512 slots, 16 per CSA step, and wraps past 511: CSA=31 with index 20
    // gives 496+20=516, which becomes slot 4.
    if (c16) return (16 * csa + i) & 511;
    // A 16-entry 32-bit table uses only the low 256 slots, so only the low four bits of CSA pick
    // its group.
    if (four) return 16 * (csa & 15) + i;
    // For 256 entries the index's high nibble is its 16-entry group, moved on by CSA.
    const int group = (i >> 4) + (csa & 15);
    // Groups past 15 are either held at 15 or wrapped. With CSA=2 and index 250, group 15+2=17
    // becomes 15 when held, or 1 when wrapped.
    return (choice::kClut32CsaClampsGroup ? std::min(group, 15) : group & 15) * 16 + (i & 15);
}

// Builds the RGBA table a primitive samples through, and caches it. It is rebuilt only when its
// inputs (packed into key) or the CLUT buffer's generation have changed.
void build_palette(State &s, int cpsm, int csa, bool four, int ta0, int ta1, bool aem) {
    const uint64_t key = uint64_t(cpsm) | uint64_t(csa) << 8 | uint64_t(four) << 16 |
                         uint64_t(ta0) << 24 | uint64_t(ta1) << 32 | uint64_t(aem) << 40;
    State::Palette &p = s.pal;
    // load_clut bumps clut_gen after every load, so a cached table never outlives the buffer it
    // was built from.
    if (p.valid && p.gen == s.clut_gen && p.key == key) return;
    const bool c16 = clut_psm(cpsm) != kPsmCT32;
    const int n = four ? 16 : 256;
    for (int i = 0; i < n; ++i) {
        const int slot = clut_slot(c16, four, csa, i);
        // A 16-bit entry takes its alpha from TEXA. A 32-bit entry joins its low half at slot with
        // its high half at slot+256.
        p.rgba[i] = c16 ? expand16(ta0, ta1, aem, s.clut[slot])
                        : uint32_t(s.clut[slot]) | uint32_t(s.clut[slot + 256]) << 16;
    }
    p.valid = true;
    p.gen = s.clut_gen;
    p.key = key;
}

// The buffer loads per CLD, from memory as it is now.
void load_clut(State &s, uint64_t tex0) {
    const uint32_t cbp = uint32_t(get(tex0, f::TEX0_CBP));
    bool load = false;
    // CLD 1 always loads. CLD 2 and 3 load and record CBP in cbp0 or cbp1. CLD 4 and 5 load only
    // when CBP differs from the recorded value, then record it.
    switch (get(tex0, f::TEX0_CLD)) {
    case 1:
        load = true;
        break;
    case 2:
        load = true, s.cbp0 = cbp;
        break;
    case 3:
        load = true, s.cbp1 = cbp;
        break;
    case 4:
        if (cbp != s.cbp0) load = true, s.cbp0 = cbp;
        break;
    case 5:
        if (cbp != s.cbp1) load = true, s.cbp1 = cbp;
        break;
    default:
        break; // 0 keeps the buffer; 6 and 7 are reserved and load nothing
    }
    if (!load) return;
    // Runs before the early returns below, so clut_loaded is set even when a CSM2 32-bit load
    // reads nothing.
    track_clut(s, tex0);
    // Pending writes are settled first, so the entries are read from memory as it is now.
    s.pending.settle_all(s.mem);
    const int psm = clut_psm(int(get(tex0, f::TEX0_CPSM)));
    const bool c16 = psm != kPsmCT32;
    const bool four = four_bit_psm(int(get(tex0, f::TEX0_PSM)));
    const bool csm2 = get(tex0, f::TEX0_CSM);
    // Without this choice, a CSM2 load of a 32-bit CLUT leaves the buffer and clut_gen untouched.
    if (csm2 && !c16 && !choice::kCsm2LoadsCt32) return;
    const int csa = int(get(tex0, f::TEX0_CSA));
    const uint64_t texclut = s.regs[Reg::TEXCLUT];
    const uint32_t cbw = uint32_t(get(texclut, f::TEXCLUT_CBW));
    // COU counts 16-pixel steps.
    const uint32_t cou = uint32_t(get(texclut, f::TEXCLUT_COU)) * 16;
    const uint32_t cov = uint32_t(get(texclut, f::TEXCLUT_COV));
    const int n = four ? 16 : 256;
    for (int e = 0; e < n; ++e) {
        uint32_t x, y, bw = 1;
        // In CSM2 the entries lie in one row from (COU*16, COV) of a buffer CBW wide. In CSM1 the
        // buffer width is 1.
        if (csm2) {
            x = cou + uint32_t(e), y = cov, bw = cbw;
        } else if (four) {
            // A 16-entry table is an 8 by 2 grid.
            x = uint32_t(e & 7), y = uint32_t(e >> 3);
        } else {
            // 16 x 16 grid with bits 3 and 4 of the entry swapped.
            x = uint32_t((e & 7) | ((e & 0x10) >> 1));
            y = uint32_t(((e & 8) >> 3) | ((e & 0xE0) >> 4));
        }
        const uint32_t v = read_texel(s.mem, psm, cbp, bw, x & 2047, y & 2047);
        if (c16) {
            s.clut[clut_slot(true, four, csa, e)] = uint16_t(v);
            continue;
        }
        // A 256-entry table fills slots 16 CSA and up from the same grid (choices.h).
        if (!four && e < 16 * (csa & 15)) continue;
        const int slot = four ? clut_slot(false, true, csa, e) : e;
        assert(slot >= 0 && slot < 256);
        s.clut[slot] = uint16_t(v);
        s.clut[slot + 256] = uint16_t(v >> 16);
    }
    // Invalidates the cached palette.
    ++s.clut_gen;
}

// MIPTBP1 for levels 1-3 as if they followed level 0 in memory.
void generate_miptbp1(State &s, int ctx, uint64_t tex0) {
    // Fills MIPTBP1 with levels 1-3 placed one after another past level 0, each level half the
    // width of the one before.
    const PsmInfo *p = psm_info(int(get(tex0, f::TEX0_PSM)));
    const int tw = int(get(tex0, f::TEX0_TW));
    // Only colour modes, with TW from 5 up to 9 (32-bit) or 10 (otherwise). For any other texture
    // the register is left unchanged.
    if (!p || p->depth || tw < 5 || tw > (p->bits == 32 ? 9 : 10)) return;
    const uint32_t bpp = p->bits;
    const uint32_t side = 1u << tw;
    // This is bytes per level over 256. For TW=8 at 32 bits: 1024 blocks, width 4. Level 1 sits at
    // TBP0+1024 with width 2, level 2 at +256 more with width 1, level 3 at +64 more with width 1.
    uint32_t size = side * side * bpp / 2048; // blocks
    uint32_t bw = std::max<uint32_t>(1, side / 64);
    uint32_t bp = uint32_t(get(tex0, f::TEX0_TBP0));
    uint64_t v = 0;
    static constexpr Field kTbp[3] = {f::MIPTBP_TBP1, f::MIPTBP_TBP2, f::MIPTBP_TBP3};
    static constexpr Field kTbw[3] = {f::MIPTBP_TBW1, f::MIPTBP_TBW2, f::MIPTBP_TBW3};
    for (int n = 0; n < 3; ++n) {
        bp += size;
        bw = std::max<uint32_t>(1, bw >> 1);
        size = std::max<uint32_t>(1, size / 4);
        v |= put(bp, kTbp[n]) | put(bw, kTbw[n]);
    }
    s.regs[Reg::MIPTBP1_1 + ctx] = v;
}

} // namespace

// MIPTBP1 is generated only on a TEX0 write with MTBA set. Both TEX0 and TEX2 writes can load the
// CLUT for indexed modes.
void tex0_written(State &s, int ctx, bool tex2) {
    const uint64_t tex0 = s.regs[Reg::TEX0_1 + ctx];
    if (!tex2 && get(s.regs[Reg::TEX1_1 + ctx], f::TEX1_MTBA)) generate_miptbp1(s, ctx, tex0);
    if (indexed_psm(int(get(tex0, f::TEX0_PSM)))) load_clut(s, tex0);
}

// Returns false only for an unknown PSM under the draw-nothing choice. Fog colour is filled before
// the TME test because a primitive can be fogged without a texture.
bool resolve_texture(State &s, int ctx, uint64_t attrs, TexEnv &t) {
    t.tme = get(attrs, f::PRIM_TME);
    t.fge = get(attrs, f::PRIM_FGE);
    t.fst = get(attrs, f::PRIM_FST);
    const uint64_t fogcol = s.regs[Reg::FOGCOL];
    t.fog[0] = int(get(fogcol, f::FOGCOL_FCR));
    t.fog[1] = int(get(fogcol, f::FOGCOL_FCG));
    t.fog[2] = int(get(fogcol, f::FOGCOL_FCB));
    if (!t.tme) return true;

    const uint64_t tex0 = s.regs[Reg::TEX0_1 + ctx], tex1 = s.regs[Reg::TEX1_1 + ctx];
    const uint64_t clamp = s.regs[Reg::CLAMP_1 + ctx], texa = s.regs[Reg::TEXA];
    const int psm = int(get(tex0, f::TEX0_PSM));
    const PsmInfo *info = psm_info(psm);
    if (!info) {
        // No such storage mode: nothing is drawn, or the primitive goes untextured.
        if (choice::kUnknownTexturePsmDrawsNothing) return false;
        t.tme = false;
        return true;
    }
    t.kind = info->kind;
    const int tw = int(get(tex0, f::TEX0_TW)), th = int(get(tex0, f::TEX0_TH));
    // The scales use the full TW and TH, while the level sizes below are capped at kTexMaxLog2.
    t.sscale = float(1 << tw);
    t.tscale = float(1 << th);
    const int w0 = 1 << std::min(tw, choice::kTexMaxLog2),
              h0 = 1 << std::min(th, choice::kTexMaxLog2);
    t.tcc = get(tex0, f::TEX0_TCC);
    t.tfx = int(get(tex0, f::TEX0_TFX));
    t.ta0 = int(get(texa, f::TEXA_TA0));
    t.ta1 = int(get(texa, f::TEXA_TA1));
    t.aem = get(texa, f::TEXA_AEM);
    t.wms = int(get(clamp, f::CLAMP_WMS));
    t.wmt = int(get(clamp, f::CLAMP_WMT));
    t.lcm = get(tex1, f::TEX1_LCM);
    // Held to 6, because lv has seven entries.
    t.mxl = std::min(int(get(tex1, f::TEX1_MXL)), 6);
    t.mmag = get(tex1, f::TEX1_MMAG);
    t.mmin = int(get(tex1, f::TEX1_MMIN));
    t.lshift = int(get(tex1, f::TEX1_L));
    // The field's 12 bits are moved to the top of the word and shifted back arithmetically, so
    // 0xFFF becomes -1.
    t.k16 = int(int64_t(get(tex1, f::TEX1_K) << 52) >> 52); // 12-bit signed

    // Levels: 0 from TEX0, 1-3 from MIPTBP1, 4-6 from MIPTBP2; only level 0 unless a
    // mipmap filter can reach the others.
    const int levels = t.mxl > 0 && t.mmin >= 2 && t.mmin <= 5 ? t.mxl : 0;
    const int minu = int(get(clamp, f::CLAMP_MINU)), maxu = int(get(clamp, f::CLAMP_MAXU));
    const int minv = int(get(clamp, f::CLAMP_MINV)), maxv = int(get(clamp, f::CLAMP_MAXV));
    static constexpr Field kTbp[3] = {f::MIPTBP_TBP1, f::MIPTBP_TBP2, f::MIPTBP_TBP3};
    static constexpr Field kTbw[3] = {f::MIPTBP_TBW1, f::MIPTBP_TBW2, f::MIPTBP_TBW3};
    for (int n = 0; n <= levels; ++n) {
        uint32_t bp, bw;
        if (n == 0) {
            bp = uint32_t(get(tex0, f::TEX0_TBP0)), bw = uint32_t(get(tex0, f::TEX0_TBW));
        } else {
            // (n-1)%3 picks the field: level 5 reads TBP2 and TBW2 of MIPTBP2.
            const uint64_t m = s.regs[(n <= 3 ? Reg::MIPTBP1_1 : Reg::MIPTBP2_1) + ctx];
            bp = uint32_t(get(m, kTbp[(n - 1) % 3])), bw = uint32_t(get(m, kTbw[(n - 1) % 3]));
        }
        TexLevel &lv = t.lv[n];
        lv.l = &s.layout(psm, bw);
        lv.base = blocks_to_units(bp, lv.l->unit);
        // Each level halves but never drops below kMinLevelSize; with w0=256, level 3 is 32.
        lv.w = std::max(choice::kMinLevelSize, w0 >> n);
        lv.h = std::max(choice::kMinLevelSize, h0 >> n);
        constexpr bool cut = choice::kRegionRepeatMaskCutToSize;
        // The CLAMP limits shift with the level; under REGION_REPEAT, MINU may also be masked to
        // the level's width.
        lv.minu = t.wms == 3 && cut ? (minu >> n) & (lv.w - 1) : minu >> n;
        lv.maxu = maxu >> n;
        lv.minv = t.wmt == 3 && cut ? (minv >> n) & (lv.h - 1) : minv >> n;
        lv.maxv = maxv >> n;
    }
    if (info->clut) {
        build_palette(s, int(get(tex0, f::TEX0_CPSM)), int(get(tex0, f::TEX0_CSA)),
                      four_bit_psm(psm), t.ta0, t.ta1, t.aem);
        // The pointer refers to State's one palette, which the next build_palette overwrites.
        t.palette = s.pal.rgba;
    }
    return true;
}

} // namespace ps2sim::gs

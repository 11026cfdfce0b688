// General registers: one handler per address through a table, the fields a trace shows
// per address through another (the names come from regs.h).
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "choices.h"
#include "depth.h"
#include "fields.h"
#include "gs_state.h"
#include "psm.h"

namespace ps2sim::gs {
namespace {

using Handler = void (*)(State &, int addr, uint64_t v);

// Built at compile time: each address gets its name and the fields a trace shows, in the order
// given; an address never passed to set keeps an empty list.
constexpr std::array<RegInfo, kRegCount> make_info() {
    std::array<RegInfo, kRegCount> t{};
    for (int a = 0; a < kRegCount; ++a)
        t[a].name = reg_name(a);
    auto set = [&t](Reg a, std::initializer_list<Field> fs) {
        // Fields fill the slots from 0 in list order.
        int i = 0;
        for (const Field &f : fs)
            t[a].fields[i++] = f;
    };
    using namespace f;
    set(Reg::PRIM,
        {PRIM_PRIM, PRIM_IIP, PRIM_TME, PRIM_FGE, PRIM_ABE, PRIM_AA1, PRIM_FST, PRIM_CTXT});
    set(Reg::RGBAQ, {RGBAQ_R, RGBAQ_G, RGBAQ_B, RGBAQ_A, RGBAQ_Q});
    set(Reg::ST, {ST_S, ST_T});
    set(Reg::UV, {UV_U, UV_V});
    set(Reg::XYZF2, {XYZ_X, XYZ_Y, XYZF_Z, XYZF_F});
    set(Reg::XYZ2, {XYZ_X, XYZ_Y, XYZ_Z});
    // Lists shared by both contexts are named once.
    const std::initializer_list<Field> tex0 = {TEX0_TBP0, TEX0_TBW, TEX0_PSM, TEX0_TW,
                                               TEX0_TH,   TEX0_TCC, TEX0_TFX, TEX0_CBP,
                                               TEX0_CPSM, TEX0_CSM, TEX0_CSA, TEX0_CLD};
    const std::initializer_list<Field> tex1 = {TEX1_LCM,  TEX1_MXL, TEX1_MMAG, TEX1_MMIN,
                                               TEX1_MTBA, TEX1_L,   TEX1_K};
    // TEX2 shows only the TEX0 fields it carries: PSM and the CLUT fields.
    const std::initializer_list<Field> tex2 = {TEX0_PSM, TEX0_CBP, TEX0_CPSM,
                                               TEX0_CSM, TEX0_CSA, TEX0_CLD};
    const std::initializer_list<Field> clamp = {CLAMP_WMS,  CLAMP_WMT,  CLAMP_MINU,
                                                CLAMP_MAXU, CLAMP_MINV, CLAMP_MAXV};
    const std::initializer_list<Field> miptbp = {MIPTBP_TBP1, MIPTBP_TBW1, MIPTBP_TBP2,
                                                 MIPTBP_TBW2, MIPTBP_TBP3, MIPTBP_TBW3};
    set(Reg::TEX0_1, tex0);
    set(Reg::TEX0_2, tex0);
    set(Reg::CLAMP_1, clamp);
    set(Reg::CLAMP_2, clamp);
    set(Reg::FOG, {FOG_F});
    set(Reg::XYZF3, {XYZ_X, XYZ_Y, XYZF_Z, XYZF_F});
    set(Reg::XYZ3, {XYZ_X, XYZ_Y, XYZ_Z});
    set(Reg::TEX1_1, tex1);
    set(Reg::TEX1_2, tex1);
    set(Reg::TEX2_1, tex2);
    set(Reg::TEX2_2, tex2);
    set(Reg::XYOFFSET_1, {XYOFFSET_OFX, XYOFFSET_OFY});
    set(Reg::XYOFFSET_2, {XYOFFSET_OFX, XYOFFSET_OFY});
    set(Reg::PRMODECONT, {PRMODECONT_AC});
    set(Reg::PRMODE, {PRIM_IIP, PRIM_TME, PRIM_FGE, PRIM_ABE, PRIM_AA1, PRIM_FST, PRIM_CTXT});
    set(Reg::TEXCLUT, {TEXCLUT_CBW, TEXCLUT_COU, TEXCLUT_COV});
    set(Reg::SCANMSK, {});
    set(Reg::MIPTBP1_1, miptbp);
    set(Reg::MIPTBP1_2, miptbp);
    set(Reg::MIPTBP2_1, miptbp); // levels 4, 5, 6
    set(Reg::MIPTBP2_2, miptbp);
    set(Reg::TEXA, {TEXA_TA0, TEXA_AEM, TEXA_TA1});
    set(Reg::FOGCOL, {FOGCOL_FCR, FOGCOL_FCG, FOGCOL_FCB});
    set(Reg::TEXFLUSH, {});
    set(Reg::SCISSOR_1, {SCISSOR_SCAX0, SCISSOR_SCAX1, SCISSOR_SCAY0, SCISSOR_SCAY1});
    set(Reg::SCISSOR_2, {SCISSOR_SCAX0, SCISSOR_SCAX1, SCISSOR_SCAY0, SCISSOR_SCAY1});
    set(Reg::ALPHA_1, {ALPHA_A, ALPHA_B, ALPHA_C, ALPHA_D, ALPHA_FIX});
    set(Reg::ALPHA_2, {ALPHA_A, ALPHA_B, ALPHA_C, ALPHA_D, ALPHA_FIX});
    set(Reg::DIMX, {});
    set(Reg::DTHE, {DTHE_DTHE});
    set(Reg::COLCLAMP, {COLCLAMP_CLAMP});
    set(Reg::TEST_1,
        {TEST_ATE, TEST_ATST, TEST_AREF, TEST_AFAIL, TEST_DATE, TEST_DATM, TEST_ZTE, TEST_ZTST});
    set(Reg::TEST_2,
        {TEST_ATE, TEST_ATST, TEST_AREF, TEST_AFAIL, TEST_DATE, TEST_DATM, TEST_ZTE, TEST_ZTST});
    set(Reg::PABE, {PABE_PABE});
    set(Reg::FBA_1, {FBA_FBA});
    set(Reg::FBA_2, {FBA_FBA});
    set(Reg::FRAME_1, {FRAME_FBP, FRAME_FBW, FRAME_PSM, FRAME_FBMSK});
    set(Reg::FRAME_2, {FRAME_FBP, FRAME_FBW, FRAME_PSM, FRAME_FBMSK});
    set(Reg::ZBUF_1, {ZBUF_ZBP, ZBUF_PSM, ZBUF_ZMSK});
    set(Reg::ZBUF_2, {ZBUF_ZBP, ZBUF_PSM, ZBUF_ZMSK});
    set(Reg::BITBLTBUF, {BITBLTBUF_SBP, BITBLTBUF_SBW, BITBLTBUF_SPSM, BITBLTBUF_DBP, BITBLTBUF_DBW,
                         BITBLTBUF_DPSM});
    set(Reg::TRXPOS, {TRXPOS_SSAX, TRXPOS_SSAY, TRXPOS_DSAX, TRXPOS_DSAY, TRXPOS_DIR});
    set(Reg::TRXREG, {TRXREG_RRW, TRXREG_RRH});
    set(Reg::TRXDIR, {TRXDIR_XDIR});
    set(Reg::HWREG, {});
    set(Reg::SIGNAL, {SIGNAL_ID, SIGNAL_IDMSK});
    set(Reg::FINISH, {});
    set(Reg::LABEL, {LABEL_ID, LABEL_IDMSK});
    return t;
}

constexpr std::array<RegInfo, kRegCount> kInfo = make_info();

// ---- Primitive resolution --------------------------------------------------------------

// Decodes the registers of the primitive's context into what the rasteriser needs.
// Returns false when the primitive cannot touch any pixel. resolve_again's key lists the
// registers read here.
bool resolve(State &s, DrawEnv &e) {
    // With PRMODECONT.AC set the attributes come from PRIM itself, otherwise from PRMODE.
    const uint64_t prim = s.regs[Reg::PRIM];
    const uint64_t attrs =
        get(s.regs[Reg::PRMODECONT], f::PRMODECONT_AC) ? prim : s.regs[Reg::PRMODE];
    e.prim = int(get(prim, f::PRIM_PRIM));
    e.iip = get(attrs, f::PRIM_IIP);
    e.abe = get(attrs, f::PRIM_ABE);
    // Types 1 to 5 are lines, strips and triangles; points and sprites ignore AA1.
    const bool line_or_tri = e.prim >= 1 && e.prim <= 5;
    e.aa1 = get(attrs, f::PRIM_AA1) && line_or_tri;
    const int ctx = int(get(attrs, f::PRIM_CTXT));

    // Each context register is its _1 register plus ctx, so ctx 1 selects the _2 set.
    const uint64_t frame = s.regs[Reg::FRAME_1 + ctx], zbuf = s.regs[Reg::ZBUF_1 + ctx];
    const uint64_t test = s.regs[Reg::TEST_1 + ctx], alpha = s.regs[Reg::ALPHA_1 + ctx];
    const uint64_t sc = s.regs[Reg::SCISSOR_1 + ctx];

    e.fpsm = int(get(frame, f::FRAME_PSM));
    const PsmInfo *fp = psm_info(e.fpsm);
    // An unknown mode, or one that is not drawable (indices, or under 16 bits), drops the
    // primitive.
    if (!fp || !fp->drawable()) return false;
    const uint32_t fbw = uint32_t(get(frame, f::FRAME_FBW));
    e.fl = &s.layout(e.fpsm, fbw);
    e.f16 = e.fl->bits16;
    // FBP counts pages of 32 blocks, converted to the layout's unit. Example: FBP 2 in a 32-bit
    // mode gives 64 blocks, and 64 << 6 = 4096 words.
    e.fbase = blocks_to_units(uint32_t(get(frame, f::FRAME_FBP)) * 32, e.fl->unit);
    const uint32_t msk = uint32_t(get(frame, f::FRAME_FBMSK));
    if (e.f16) {
        // For 16-bit frames the mask is built from the top 5 bits of each 8-bit channel of FBMSK
        // and the top bit of alpha: red in bits 0-4, green 5-9, blue 10-14, alpha 15.
        e.fbmsk = ((msk >> 3) & 0x1F) | ((msk >> 11) & 0x1F) << 5 | ((msk >> 19) & 0x1F) << 10 |
                  ((msk >> 31) & 1) << 15;
    } else {
        e.fbmsk = msk | ~fp->word_mask(); // CT24 and Z24 keep the top byte
    }

    const bool zte = get(test, f::TEST_ZTE);
    e.ztst = int(get(test, f::TEST_ZTST));
    e.zk = Zk::kNone;
    e.zwrite = false;
    // With ZTE off, depth is still set up only when the choice asks for it, and the test is then
    // forced to 1 (ALWAYS).
    if (zte || choice::kZteOffWritesDepth) {
        if (zte && e.ztst == 0) return false; // NEVER: nothing is written at all
        if (!zte) e.ztst = 1;
        // ZBUF's PSM is combined with 0x30 to form the mode number; a number that names no mode
        // drops the primitive.
        const int zpsm = 0x30 | int(get(zbuf, f::ZBUF_PSM));
        const PsmInfo *zp = psm_info(zpsm);
        if (!zp) return false;
        e.zk = zp->zk;
        // The largest depth value the buffer holds: 0xFFFF for Z16.
        e.zmax = zp->value_mask();
        e.zl = &s.layout(zpsm, fbw); // the depth buffer takes the frame's width
        e.zbase = blocks_to_units(uint32_t(get(zbuf, f::ZBUF_ZBP)) * 32, e.zl->unit);
        e.zwrite = !get(zbuf, f::ZBUF_ZMSK);
    } else {
        e.ztst = 1;
    }

    assert(e.ztst >= 1 && e.ztst <= 3); // the span tables are indexed by it
    e.sx0 = int(get(sc, f::SCISSOR_SCAX0));
    e.sx1 = int(get(sc, f::SCISSOR_SCAX1));
    e.sy0 = int(get(sc, f::SCISSOR_SCAY0));
    e.sy1 = int(get(sc, f::SCISSOR_SCAY1));
    // A scissor whose minimum lies beyond its maximum covers no pixel.
    if (e.sx0 > e.sx1 || e.sy0 > e.sy1) return false;

    e.ate = get(test, f::TEST_ATE);
    e.atst = int(get(test, f::TEST_ATST));
    e.aref = int(get(test, f::TEST_AREF));
    e.afail = int(get(test, f::TEST_AFAIL));
    e.date = get(test, f::TEST_DATE);
    e.datm = get(test, f::TEST_DATM);
    // Whether DATE on a 24-bit frame drops the primitive is decided by
    // choice::kDateOnCt24DropsPrimitive.
    if (e.date && fp->value_bits == 24 && choice::kDateOnCt24DropsPrimitive) return false;

    e.blend = e.abe || e.aa1;
    e.sa = int(get(alpha, f::ALPHA_A));
    e.sb = int(get(alpha, f::ALPHA_B));
    e.sc = int(get(alpha, f::ALPHA_C));
    e.sd = int(get(alpha, f::ALPHA_D));
    e.fix = int(get(alpha, f::ALPHA_FIX));
    e.pabe = get(s.regs[Reg::PABE], f::PABE_PABE);
    e.fba = get(s.regs[Reg::FBA_1 + ctx], f::FBA_FBA);
    e.clamp = get(s.regs[Reg::COLCLAMP], f::COLCLAMP_CLAMP);
    // Dithering only ever applies to 16-bit frames.
    e.dither = get(s.regs[Reg::DTHE], f::DTHE_DTHE) && e.f16;
    const uint64_t dimx = s.regs[Reg::DIMX];
    for (int r = 0; r < 4 && e.dither; ++r) // read only when dithering
        for (int c = 0; c < 4; ++c) {
            // DIMX holds 16 entries of 4 bits: row r at bit 16r, column c at 4c within it. The low
            // 3 bits are a signed value from -4 to 3: 5 reads as -3.
            const int v = int((dimx >> (16 * r + 4 * c)) & 7);
            e.dm[r][c] = int8_t(v >= 4 ? v - 8 : v);
        }
    // A blend with A = B gives D; with D = Cs that is the source colour unchanged.
    const bool blend_is_source = e.sa == e.sb && e.sd == 0;
    // The fast path needs a 32-bit frame, the alpha test off or ALWAYS, no destination alpha test,
    // and no blend or one that yields the source colour.
    e.simple = !e.f16 && (!e.ate || e.atst == 1) && !e.date && (!e.blend || blend_is_source);
    return true;
}

// resolve() where the registers it reads are those of the last call: its answer again,
// with the buffers' layouts looked up as resolve() would (so that they stay the most
// recently used). The environment is the cached one (null when nothing can be drawn),
// with pending set.
const DrawEnv *resolve_again(State &s) {
    const uint64_t prim = s.regs[Reg::PRIM];
    const uint64_t attrs =
        get(s.regs[Reg::PRMODECONT], f::PRMODECONT_AC) ? prim : s.regs[Reg::PRMODE];
    const int ctx = int(get(attrs, f::PRIM_CTXT));
    State::Resolved &c = s.resolved;
    // Every register resolve reads for this context; equal keys mean resolve would give the same
    // answer.
    const uint64_t key[State::Resolved::kKeys] = {prim,
                                                  attrs,
                                                  s.regs[Reg::FRAME_1 + ctx],
                                                  s.regs[Reg::ZBUF_1 + ctx],
                                                  s.regs[Reg::TEST_1 + ctx],
                                                  s.regs[Reg::ALPHA_1 + ctx],
                                                  s.regs[Reg::SCISSOR_1 + ctx],
                                                  s.regs[Reg::FBA_1 + ctx],
                                                  s.regs[Reg::PABE],
                                                  s.regs[Reg::COLCLAMP],
                                                  s.regs[Reg::DTHE],
                                                  s.regs[Reg::DIMX]};
    // Nonzero when the cache is empty or any word differs; OR-ing the XORs needs no branch per
    // word.
    uint64_t differ = !c.valid;
    for (int i = 0; i < State::Resolved::kKeys; ++i)
        differ |= key[i] ^ c.key[i];
    auto anew = [&] {
        c.env = DrawEnv{};
        c.ok = resolve(s, c.env);
        // Set after resolve, since resolve starts from a fresh DrawEnv.
        c.env.pending = &s.pending;
        return c.ok ? &c.env : nullptr;
    };
    if (differ) {
        c.valid = true;
        std::memcpy(c.key, key, sizeof key);
        return anew();
    }
    // A cached "nothing to draw" answer is returned without resolving again.
    if (!c.ok) return nullptr;
    // The layouts are a cache of their own: where one was replaced since, resolve anew;
    // else mark them used as the lookups would.
    const uint32_t fbw = uint32_t(get(key[2], f::FRAME_FBW));
    const int zpsm = 0x30 | int(get(key[3], f::ZBUF_PSM));
    const Layout *fl = c.env.fl, *zl = c.env.zl;
    // A slot now holding another mode or width was reused for another layout, so the lookups are
    // done again.
    if (fl->psm != c.env.fpsm || fl->bw != fbw || (zl && (zl->psm != zpsm || zl->bw != fbw)))
        return anew();
    // layout_used holds each slot's last use; the pointer difference gives the slot's index.
    s.layout_used[fl - s.layouts] = ++s.layout_clock;
    if (zl) s.layout_used[zl - s.layouts] = ++s.layout_clock;
    c.env.pending = &s.pending;
    return &c.env;
}

float float_of(uint32_t bits) {
    // Reinterprets the 32 bits as a float, without converting the value.
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// tex: with the texture coordinates and fog, which only textured (or fogged) primitives and
// whoever watches or hooks the drawing read.
void to_vertex(const State &s, const State::Raw &r, const State::RawTex &t, const uint8_t *rgba,
               Vertex &v, int ctx, bool tex) {
    const uint64_t off = s.regs[Reg::XYOFFSET_1 + ctx];
    // Both are in sixteenths of a pixel: X 33000 with OFX 32768 gives 232, pixel 14.5.
    v.x = int32_t(r.x) - int32_t(get(off, f::XYOFFSET_OFX));
    v.y = int32_t(r.y) - int32_t(get(off, f::XYOFFSET_OFY));
    v.z = r.z;
    v.r = rgba[0], v.g = rgba[1], v.b = rgba[2], v.a = rgba[3];
    if (!tex) return;
    // Clears the low 32 - kStFloatBits bits of S and T, keeping only their top kStFloatBits bits;
    // Q is used in full.
    constexpr uint32_t kStMask = ~((1u << (32 - choice::kStFloatBits)) - 1);
    v.s = float_of(t.s & kStMask);
    v.t = float_of(t.t & kStMask);
    v.q = float_of(t.q);
    v.u = int32_t(t.u), v.v = int32_t(t.v);
    v.f = uint8_t(t.f);
}

// The pending fills under what a primitive may touch: the frame and depth words of its
// bounding box, two pixels wider each way (AA1 edges, points), within the scissor; all of
// them when it samples a texture.
void settle_under(State &s, const DrawEnv &e, const Vertex *v, int n) {
    PendingFills &pf = s.pending;
    // Nothing is pending, or a plain sprite's fill_rect settles its own pages.
    if (!pf.count || fills_directly(e)) return;
    // A texture may be read from any page, so every pending fill is settled first.
    if (e.tex) {
        pf.settle_all(s.mem);
        return;
    }
    int32_t x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
        y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
    }
    // x >> 4 gives whole pixels, widened by 2 and clipped to the scissor: x from 160 to 480 covers
    // pixels 10 to 30, widened to 8 to 32.
    const int bx0 = std::max((x0 >> 4) - 2, e.sx0), bx1 = std::min((x1 >> 4) + 2, e.sx1);
    const int by0 = std::max((y0 >> 4) - 2, e.sy0), by1 = std::min((y1 >> 4) + 2, e.sy1);
    if (bx0 > bx1 || by0 > by1) return;
    pf.settle_rect(s.mem, *e.fl, e.fbase, bx0, bx1, by0, by1);
    // Depth pages are settled only when a depth buffer is in use.
    if (e.zk != Zk::kNone) pf.settle_rect(s.mem, *e.zl, e.zbase, bx0, bx1, by0, by1);
}

// The primitive's share of Gs::work().
uint64_t work_of(const DrawEnv &e, const Vertex *v, int n) {
    int32_t x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
        y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
    }
    // The bounding box clipped to the scissor: pixels 10 to 30 under a scissor of 0 to 19 give a
    // width of 10.
    const int64_t w = std::min(x1 >> 4, e.sx1) - std::max(x0 >> 4, e.sx0) + 1;
    const int64_t h = std::min(y1 >> 4, e.sy1) - std::max(y0 >> 4, e.sy0) + 1;
    const uint64_t area = w > 0 && h > 0 ? uint64_t(w * h) : 0;
    // A fixed 64 per primitive plus its area, four times the area when textured: a textured 10 x
    // 10 box costs 464.
    return 64 + (e.tex ? 4 * area : area);
}

void draw(State &s, int n, const State::Raw *q, const State::RawTex *qt) {
    assert(n >= 1 && n <= 3);
    // Null when nothing can be drawn with these registers; the hook is told of the dropped
    // primitive.
    const DrawEnv *re = resolve_again(s);
    if (!re) {
        if (s.hook) s.hook->dropped(s, n, q, qt);
        return;
    }
    before_draw(s, *re);
    const uint64_t attrs =
        get(s.regs[Reg::PRMODECONT], f::PRMODECONT_AC) ? s.regs[Reg::PRIM] : s.regs[Reg::PRMODE];
    const int ctx = int(get(attrs, f::PRIM_CTXT));
    // The cached environment as it is, or a copy where the texture or the hook change it.
    std::optional<DrawEnv> local;
    const bool textured = get(attrs, f::PRIM_TME) || get(attrs, f::PRIM_FGE);
    // The cached environment is shared by later primitives, so a texture or a hook works on a
    // copy. local always holds a value when s.hook is set.
    if (textured || s.hook) re = &local.emplace(*re);
    if (textured) {
        // A texture state that cannot be resolved drops the primitive.
        if (!resolve_texture(s, ctx, attrs, s.tex)) {
            if (s.hook) s.hook->dropped(s, n, q, qt);
            return;
        }
        local->tex = &s.tex;
    }
    const DrawEnv &e = *re;
    // Flat primitives take the colour of the vertex that completed them.
    const bool flat = !e.iip || e.prim == 6;
    Vertex v[3];
    for (int i = 0; i < n; ++i)
        to_vertex(s, q[i], qt[i], flat ? q[n - 1].rgba : q[i].rgba, v[i], ctx,
                  e.tex || s.watch || s.hook);
    if (s.watch) {
        watch_primitive(s, e, v, n, ctx);
        track_draw(s, e, v, n, s.regs[Reg::TEX0_1 + ctx]);
    } else if (!s.track.unknown) {
        track_unwatched(s);
    }
    // A watch may decide the primitive is not to be drawn.
    if (s.watch && s.watch->abandon()) return;
    if (s.hook) s.hook->drawing(s, *local, v, n);
    // Pending fills under the primitive are written out before it reads or writes those pixels.
    settle_under(s, e, v, n);
    ++s.prims;
    // Work is counted only when counting was turned on.
    if (s.count_work) s.work += work_of(e, v, n);
    s.raster->draw(e, v, s.mem);
    if (s.hook) s.hook->drawn(s, e, v, n);
}

// Vertices each primitive type takes.
constexpr int kNeeded[8] = {1, 2, 2, 3, 3, 3, 2, 1};

void kick(State &s, uint64_t v, bool xyzf, bool drawing) {
    // Between kicks the queue keeps at most two vertices.
    assert(s.queued >= 0 && s.queued < 3);
    // The new vertex goes into the next free slot.
    State::Raw &r = s.queue[s.queued];
    r.x = uint32_t(get(v, f::XYZ_X));
    r.y = uint32_t(get(v, f::XYZ_Y));
    r.z = uint32_t(get(v, xyzf ? f::XYZF_Z : f::XYZ_Z));
    const uint64_t c = s.regs[Reg::RGBAQ];
    // R, G, B, A are its bytes from the lowest: one store where bytes are little-endian.
    static_assert(f::RGBAQ_R.lo == 0 && f::RGBAQ_G.lo == 8 && f::RGBAQ_B.lo == 16 &&
                  f::RGBAQ_A.lo == 24);
    r.rgba[0] = uint8_t(c), r.rgba[1] = uint8_t(c >> 8), r.rgba[2] = uint8_t(c >> 16);
    r.rgba[3] = uint8_t(c >> 24);
    State::RawTex &t = s.qtex[s.queued];
    t.s = uint32_t(get(s.regs[Reg::ST], f::ST_S));
    t.t = uint32_t(get(s.regs[Reg::ST], f::ST_T));
    t.q = uint32_t(get(c, f::RGBAQ_Q));
    t.u = uint32_t(get(s.regs[Reg::UV], f::UV_U));
    t.v = uint32_t(get(s.regs[Reg::UV], f::UV_V));
    // Fog comes from XYZF's F field, otherwise from the FOG register.
    t.f = uint32_t(xyzf ? get(v, f::XYZF_F) : get(s.regs[Reg::FOG], f::FOG_F));
    ++s.queued;
    const int type = int(get(s.regs[Reg::PRIM], f::PRIM_PRIM));
    // Not enough vertices for this type yet.
    if (s.queued < kNeeded[type]) return;
    // XYZ3 and XYZF3 complete a primitive without drawing it; type 7 never draws.
    if (drawing && type != 7) draw(s, s.queued, s.queue, s.qtex);
    // The queue keeps the vertices the next primitive shares: a line strip its last, a triangle
    // strip its last two, a fan its first and last. Fan A, B, C leaves A, C. Every other type
    // starts again.
    switch (type) {
    case 2:
        s.queue[0] = s.queue[1], s.qtex[0] = s.qtex[1], s.queued = 1;
        break; // line strip
    case 4:
        s.queue[0] = s.queue[1], s.queue[1] = s.queue[2], s.queued = 2;
        s.qtex[0] = s.qtex[1], s.qtex[1] = s.qtex[2];
        break; // strip
    case 5:
        s.queue[1] = s.queue[2], s.qtex[1] = s.qtex[2], s.queued = 2;
        break; // fan keeps the first
    default:
        s.queued = 0;
        break;
    }
}

void hwreg(State &s, int, uint64_t v) {
    // The value's 8 bytes, in host byte order, go to the transfer as data.
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    transfer_data(s, b, 8);
}

// ---- Handlers ------------------------------------------------------------------------

void h_store(State &s, int a, uint64_t v) {
    s.regs[a] = v;
}
void h_prim(State &s, int a, uint64_t v) {
    s.regs[a] = v;
    // Writing PRIM drops any vertices already queued.
    s.queued = 0;
}
void h_prmode(State &s, int a, uint64_t v) {
    if (!get(s.regs[Reg::PRMODECONT], f::PRMODECONT_AC)) s.regs[a] = v; // ignored while AC = 1
}
void h_xyzf2(State &s, int a, uint64_t v) {
    s.regs[a] = v, kick(s, v, true, true);
}
void h_xyz2(State &s, int a, uint64_t v) {
    s.regs[a] = v, kick(s, v, false, true);
}
void h_xyzf3(State &s, int a, uint64_t v) {
    s.regs[a] = v, kick(s, v, true, false);
}
void h_xyz3(State &s, int a, uint64_t v) {
    s.regs[a] = v, kick(s, v, false, false);
}
void h_tex0(State &s, int a, uint64_t v) {
    s.regs[a] = v;
    // The context is taken as the offset from TEX0_1; false marks a TEX0 write, true a TEX2 one.
    tex0_written(s, a - Reg::TEX0_1, false);
}
// TEX2 replaces the CLUT fields and PSM of its context's TEX0, then acts as a TEX0 write.
void h_tex2(State &s, int a, uint64_t v) {
    constexpr uint64_t kFields = 0xFFFFFFE003F00000ull;
    // The TEX0 of the same context.
    uint64_t &tex0 = s.regs[Reg::TEX0_1 + a - Reg::TEX2_1];
    // Bits in kFields come from v; all others keep TEX0's value.
    tex0 = (tex0 & ~kFields) | (v & kFields);
    s.regs[a] = v;
    tex0_written(s, a - Reg::TEX2_1, true);
}
void h_trxdir(State &s, int a, uint64_t v) {
    s.regs[a] = v, start_transfer(s, v);
}
void h_texflush(State &s, int a, uint64_t v) {
    s.regs[a] = v, track_texflush(s);
}
void h_hwreg(State &s, int a, uint64_t v) {
    s.regs[a] = v, hwreg(s, a, v);
}
void h_signal(State &s, int a, uint64_t v) {
    s.regs[a] = v;
    const uint64_t m = get(v, f::SIGNAL_IDMSK), id = get(v, f::SIGNAL_ID);
    uint64_t &sl = s.priv[Priv::SIGLBLID];
    // Where IDMSK is set SIGID takes ID's bit, elsewhere it keeps its old one: old 0xF0, ID 0x0F,
    // mask 0x0C give 0xFC.
    const uint64_t sig = (get(sl, f::SIGLBLID_SIGID) & ~m) | (id & m);
    sl = (sl & ~put(~uint64_t{0}, f::SIGLBLID_SIGID)) | put(sig, f::SIGLBLID_SIGID);
    // The event bit sits at the position of CSR's SIGNAL field.
    s.csr_events |= 1u << f::CSR_SIGNAL.lo;
}
void h_finish(State &s, int a, uint64_t v) {
    s.regs[a] = v;
    s.csr_events |= 1u << f::CSR_FINISH.lo;
    // Sets both the CSR event bit and kEventFinish.
    s.events |= kEventFinish;
}
void h_label(State &s, int a, uint64_t v) {
    s.regs[a] = v;
    const uint64_t m = get(v, f::LABEL_IDMSK), id = get(v, f::LABEL_ID);
    uint64_t &sl = s.priv[Priv::SIGLBLID];
    // The same masked merge as SIGNAL, into LBLID, with no event raised.
    const uint64_t lbl = (get(sl, f::SIGLBLID_LBLID) & ~m) | (id & m);
    sl = (sl & ~put(~uint64_t{0}, f::SIGLBLID_LBLID)) | put(lbl, f::SIGLBLID_LBLID);
}

constexpr std::array<Handler, kRegCount> make_handlers() {
    std::array<Handler, kRegCount> t{};
    // By default a write only stores the value.
    for (auto &h : t)
        h = h_store;
    t[Reg::PRIM] = h_prim;
    t[Reg::XYZF2] = h_xyzf2;
    t[Reg::XYZ2] = h_xyz2;
    t[Reg::XYZF3] = h_xyzf3;
    t[Reg::XYZ3] = h_xyz3;
    t[Reg::TEX0_1] = t[Reg::TEX0_2] = h_tex0;
    t[Reg::TEX2_1] = t[Reg::TEX2_2] = h_tex2;
    t[Reg::PRMODE] = h_prmode;
    t[Reg::TEXFLUSH] = h_texflush;
    t[Reg::TRXDIR] = h_trxdir;
    t[Reg::HWREG] = h_hwreg;
    t[Reg::SIGNAL] = h_signal;
    t[Reg::FINISH] = h_finish;
    t[Reg::LABEL] = h_label;
    return t;
}

constexpr std::array<Handler, kRegCount> kHandlers = make_handlers();

class Software final : public Rasteriser {
  public:
    void draw(const DrawEnv &e, const Vertex *v, uint32_t *mem) override {
        // Type 7 and any other value draw nothing.
        switch (e.prim) {
        case 0:
            setup_point(e, v[0], mem);
            break;
        case 1:
        case 2:
            setup_line(e, v[0], v[1], mem);
            break;
        case 3:
        case 4:
        case 5:
            setup_triangle(e, v, mem);
            break;
        case 6:
            setup_sprite(e, v[0], v[1], mem);
            break;
        default:
            break;
        }
    }
};

class Null final : public Rasteriser {
  public:
    // Discards every primitive; the handlers still update the registers and queue.
    void draw(const DrawEnv &, const Vertex *, uint32_t *) override {}
};

} // namespace

void write_xyz2(State &s, uint64_t value) {
    // The same path as a general-register write of XYZ2, with no watch told of it.
    h_xyz2(s, Reg::XYZ2, value);
}

void write_register(State &s, int addr, uint64_t value) {
    // Only the low 8 bits select the handler and the info; the watch sees each write before the
    // handler acts.
    if (s.watch) s.watch->reg(addr & 0xFF, value);
    kHandlers[addr & 0xFF](s, addr & 0xFF, value);
}

bool plausible_queue(uint64_t prim, const State::Raw *queue, const State::RawTex *qtex,
                     int queued) {
    // A queue kick could have left: fewer vertices than the primitive type needs, and every slot's
    // coordinates, UV and fog within their register fields.
    if (queued < 0 || queued >= kNeeded[get(prim, f::PRIM_PRIM)]) return false;
    for (int i = 0; i < 3; ++i) {
        const State::Raw &r = queue[i];
        const State::RawTex &t = qtex[i];
        if (!fits(r.x, f::XYZ_X) || !fits(r.y, f::XYZ_Y) || !fits(t.u, f::UV_U) ||
            !fits(t.v, f::UV_V) || !fits(t.f, f::FOG_F))
            return false;
    }
    return true;
}

std::unique_ptr<Rasteriser> make_software_rasteriser() {
    return std::make_unique<Software>();
}
std::unique_ptr<Rasteriser> make_null_rasteriser() {
    return std::make_unique<Null>();
}

const RegInfo &reg_info(int addr) {
    // Only the low 8 bits of the address select the entry.
    return kInfo[addr & 0xFF];
}

} // namespace ps2sim::gs

// What wrote local memory, and the warnings it gives: textures sampled before TEXFLUSH,
// with another TBW than their transfer's DBW, or from memory nothing wrote; indexed
// textures with no CLUT; transfers of no pixels, or with too little or too much data.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fields.h"
#include "gs_state.h"
#include "psm.h"
#include "texture.h"

namespace ps2sim::gs {
namespace {

// The shift from a pixel address of the mode to its block (256 bytes).
int block_shift(const PsmInfo &p) {
    return 6 + p.unit;
}
uint32_t block_of(int psm, uint32_t bp, uint32_t bw, int x, int y, int shift) {
    const uint32_t b = pixel_address(psm, bp, bw, uint32_t(x), uint32_t(y)) >> shift;
    assert(b < uint32_t(Tracker::kBlocks));
    return b;
}

const char *psm_name(int psm) {
    const char *n = psm_short_name(psm);
    return n ? n : "?";
}

inline bool bit(const uint64_t *m, uint32_t b) {
    return (m[b >> 6] >> (b & 63)) & 1;
}
inline void set_bit(uint64_t *m, uint32_t b) {
    m[b >> 6] |= uint64_t(1) << (b & 63);
}

void set_range(uint64_t *m, uint32_t b0, uint32_t b1) {
    for (uint32_t b = b0; b <= b1; ++b) {
        if ((b & 63) == 0 && b + 63 <= b1) {
            m[b >> 6] = ~uint64_t{0};
            b += 63;
            continue;
        }
        set_bit(m, b);
    }
}

// Calls f(block, x, y) for each block of the pixels [x0, x1] x [y0, y1] (below 2048) of
// a buffer.
template <typename F>
void for_blocks(int psm, uint32_t bp, uint32_t bw, int x0, int x1, int y0, int y1, F f) {
    const PsmInfo *p = psm_info(psm);
    if (!p) return;
    const int shift = block_shift(*p);
    for (int y = y0 & ~(p->block_h - 1); y <= y1; y += p->block_h)
        for (int x = x0 & ~(p->block_w - 1); x <= x1; x += p->block_w)
            if (!f(block_of(psm, bp, bw, x, y, shift), x, y)) return;
}

// Once per kind and key in an epoch.
bool first_time(Tracker &t, Tracker::Kind k, uint64_t key) {
    if (t.warned_epoch[k] != t.epoch) t.warned_epoch[k] = t.epoch, t.warned_n[k] = 0;
    uint64_t *keys = t.warned_key[k];
    const int n = t.warned_n[k];
    if (n == Tracker::kKeys || std::find(keys, keys + n, key) != keys + n) return false;
    keys[t.warned_n[k]++] = key;
    return true;
}

// The fields of TEX0 that say which texels a texture is (TBP0, TBW, PSM, TW, TH).
constexpr uint64_t kTextureFields = (uint64_t(1) << 34) - 1;

void mark_transfer(State &s, bool host) {
    Tracker &t = s.track;
    const uint64_t bb = s.regs[Reg::BITBLTBUF], pos = s.regs[Reg::TRXPOS],
                   reg = s.regs[Reg::TRXREG];
    const int psm = int(get(bb, f::BITBLTBUF_DPSM));
    const uint32_t bp = uint32_t(get(bb, f::BITBLTBUF_DBP)),
                   bw = uint32_t(get(bb, f::BITBLTBUF_DBW));
    const int x = int(get(pos, f::TRXPOS_DSAX)), y = int(get(pos, f::TRXPOS_DSAY));
    const int w = int(get(reg, f::TRXREG_RRW)), h = int(get(reg, f::TRXREG_RRH));
    if (w == 0 || h == 0) return;
    // A rectangle past 2048 wraps: all of its columns (rows) then count.
    const int x0 = x + w > 2048 ? 0 : x, x1 = x + w > 2048 ? 2047 : x + w - 1;
    const int y0 = y + h > 2048 ? 0 : y, y1 = y + h > 2048 ? 2047 : y + h - 1;
    for_blocks(psm, bp, bw, x0, x1, y0, y1, [&](uint32_t b, int, int) {
        set_bit(t.written, b);
        if (host) set_bit(t.unflushed, b);
        t.xbw[b] = uint8_t(bw), t.xpsm[b] = uint8_t(psm);
        return true;
    });
    if (host) t.any_unflushed = true;
    ++t.gen, ++t.dirty_gen, ++t.epoch;
}

// The texel range [lo, hi] of one axis after the wrap mode, within a level of size n.
void wrap_range(int mode, int size, int mn, int mx, int64_t &lo, int64_t &hi) {
    switch (mode) {
    case 0: // REPEAT
        if (hi - lo + 1 >= size) {
            lo = 0, hi = size - 1;
        } else {
            lo &= size - 1, hi &= size - 1;
            if (lo > hi) lo = 0, hi = size - 1;
        }
        break;
    case 1: // CLAMP
        lo = std::clamp<int64_t>(lo, 0, size - 1), hi = std::clamp<int64_t>(hi, 0, size - 1);
        break;
    case 2: // REGION_CLAMP
        lo = std::clamp<int64_t>(lo, std::min(mn, mx), std::max(mn, mx));
        hi = std::clamp<int64_t>(hi, std::min(mn, mx), std::max(mn, mx));
        break;
    default: // REGION_REPEAT: (c & MIN) | MAX
        lo = mx & (size - 1), hi = (mn | mx) & (size - 1);
        if (lo > hi) std::swap(lo, hi);
        break;
    }
    lo = std::clamp<int64_t>(lo, 0, 2047), hi = std::clamp<int64_t>(hi, 0, 2047);
}

// The texels a primitive's vertices span at level 0: from the first texel of the least
// coordinate to the last one before the greatest (a far edge is not drawn). False when a
// Q makes the span unknown.
bool texel_rect(const TexEnv &t, const DrawEnv &e, const Vertex *v, int n, int64_t r[4]) {
    double u0 = 0, u1 = 0, w0 = 0, w1 = 0;
    for (int i = 0; i < n; ++i) {
        double u, w;
        if (t.fst) {
            u = v[i].u / 16.0, w = v[i].v / 16.0;
        } else {
            const double q = e.prim == 6 ? v[n - 1].q : v[i].q;
            if (!(q > 0) || !std::isfinite(q)) return false;
            u = v[i].s / q * t.sscale, w = v[i].t / q * t.tscale;
            if (!std::isfinite(u) || !std::isfinite(w)) return false;
        }
        u0 = i ? std::min(u0, u) : u, u1 = i ? std::max(u1, u) : u;
        w0 = i ? std::min(w0, w) : w, w1 = i ? std::max(w1, w) : w;
    }
    static constexpr double kFar = 1 << 24;
    auto fl = [](double d) { return int64_t(std::floor(std::clamp(d, -kFar, kFar))); };
    auto last = [&](double lo, double hi) {
        const int64_t c = int64_t(std::ceil(std::clamp(hi, -kFar, kFar))) - 1;
        return std::max(c, fl(lo));
    };
    r[0] = fl(u0), r[1] = last(u0, u1), r[2] = fl(w0), r[3] = last(w0, w1);
    const TexLevel &lv = t.lv[0];
    wrap_range(t.wms, lv.w, lv.minu, lv.maxu, r[0], r[1]);
    wrap_range(t.wmt, lv.h, lv.minv, lv.maxv, r[2], r[3]);
    return true;
}

void check_texture(State &s, const DrawEnv &e, const Vertex *v, int n, uint64_t tex0) {
    Tracker &tk = s.track;
    const TexEnv &t = *e.tex;
    const int psm = int(get(tex0, f::TEX0_PSM));
    const uint32_t tbp = uint32_t(get(tex0, f::TEX0_TBP0)), tbw = uint32_t(get(tex0, f::TEX0_TBW));
    char m[320];
    if (indexed_psm(psm) && !tk.clut_loaded &&
        first_time(tk, Tracker::kNoClut, tex0 & kTextureFields)) {
        std::snprintf(m, sizeof m,
                      "an indexed texture (TEX0 PSM=%s) is drawn while no CLUT was ever loaded: "
                      "upload the CLUT and load it with TEX0 CBP and CLD",
                      psm_name(psm));
        s.watch->mistake(Warning::no_clut, m);
    }
    // Most textures are whole and clean: found so once, no primitive of theirs is looked at.
    const uint64_t key = tex0 & kTextureFields;
    Tracker::Whole &wh = tk.whole;
    if (!(wh.key == key && wh.gen == (wh.clean ? tk.dirty_gen : tk.gen))) {
        wh.key = key, wh.clean = true;
        const TexLevel &lv = t.lv[0];
        for_blocks(psm, tbp, tbw, 0, std::min(lv.w, 2048) - 1, 0, std::min(lv.h, 2048) - 1,
                   [&](uint32_t b, int, int) {
                       wh.clean = bit(tk.written, b) &&
                                  !(tk.any_unflushed && bit(tk.unflushed, b)) &&
                                  !(tk.xpsm[b] == psm && tk.xbw[b] != tbw);
                       return wh.clean;
                   });
        wh.gen = wh.clean ? tk.dirty_gen : tk.gen;
    }
    if (wh.clean) return;
    int64_t r[4];
    if (!texel_rect(t, e, v, n, r)) return;
    const Tracker::Checked c{tex0, tk.gen, int(r[0]), int(r[1]), int(r[2]), int(r[3])};
    if (c == tk.checked) return;
    tk.checked = c;
    bool never = false, flush = false;
    int nx = 0, ny = 0, dbw = -1;
    for_blocks(psm, tbp, tbw, c.x0, c.x1, c.y0, c.y1, [&](uint32_t b, int x, int y) {
        if (!never && !bit(tk.written, b)) never = true, nx = x, ny = y;
        if (tk.any_unflushed && bit(tk.unflushed, b)) flush = true;
        if (dbw < 0 && tk.xpsm[b] == psm && tk.xbw[b] != tbw) dbw = tk.xbw[b];
        return true;
    });
    // Texels a transfer of another width wrote belong elsewhere, unless both widths put
    // every texel read in the same place (a texture within one page row and column).
    if (dbw >= 0) {
        const int shift = block_shift(*psm_info(psm)); // known: dbw came from a block of it
        bool differ = false;
        for (const int y : {c.y0, c.y1})
            for (const int x : {c.x0, c.x1})
                differ =
                    differ ||
                    pixel_address(psm, tbp, tbw, uint32_t(x), uint32_t(y)) >> shift !=
                        pixel_address(psm, tbp, uint32_t(dbw), uint32_t(x), uint32_t(y)) >> shift;
        if (!differ) dbw = -1;
    }
    char where[96];
    std::snprintf(where, sizeof where,
                  "the texture at TBP0=%u (PSM=%s, TBW=%u, texels (%d,%d)-(%d,%d))", tbp,
                  psm_name(psm), tbw, c.x0, c.y0, c.x1, c.y1);
    if (flush && first_time(tk, Tracker::kFlush, tex0 & kTextureFields)) {
        std::snprintf(m, sizeof m,
                      "%s is sampled after a host-to-local transfer wrote its texels with no "
                      "TEXFLUSH since: write TEXFLUSH between the upload and the drawing",
                      where);
        s.watch->mistake(Warning::texflush, m);
    }
    if (dbw >= 0 && first_time(tk, Tracker::kTbw, tex0 & kTextureFields)) {
        std::snprintf(m, sizeof m,
                      "%s is read with TEX0 TBW=%u, but the transfer that wrote its texels used "
                      "BITBLTBUF DBW=%d: its rows land elsewhere; make TBW and DBW equal",
                      where, tbw, dbw);
        s.watch->mistake(Warning::tbw, m);
    }
    // Texels never written under a TBW that is not the transfer's are that mistake's.
    if (never && dbw < 0 && first_time(tk, Tracker::kNever, tex0 & kTextureFields)) {
        std::snprintf(m, sizeof m,
                      "%s reads local memory never written (no transfer, drawing or clear), "
                      "texel (%d,%d) the first; is TBP0 right?",
                      where, std::max(nx, c.x0), std::max(ny, c.y0));
        s.watch->mistake(Warning::never_written, m);
    }
}

// Every block written or none, nothing unflushed, no transfer's shape remembered.
void reset_blocks(Tracker &t, bool all_written) {
    std::memset(t.written, all_written ? 0xFF : 0, sizeof t.written);
    std::memset(t.unflushed, 0, sizeof t.unflushed);
    t.any_unflushed = false;
    std::memset(t.xbw, Tracker::kNone, sizeof t.xbw);
    std::memset(t.xpsm, Tracker::kNone, sizeof t.xpsm);
    ++t.gen, ++t.dirty_gen, ++t.epoch;
}

} // namespace

void track_clear(State &s, bool all_written) {
    Tracker &t = s.track;
    reset_blocks(t, all_written);
    t.clut_loaded = all_written;
    t.checked = {};
    std::fill(std::begin(t.warned_epoch), std::end(t.warned_epoch), ~uint64_t{0});
    t.area = {};
    t.short_warned = false;
    t.unknown = all_written;
}

// Snapshot layout: written and unflushed bitmaps, each block's last transfer width and
// mode, then whether a CLUT was loaded.
size_t track_bytes() {
    return 2 * sizeof(Tracker::written) + 2 * sizeof(Tracker::xbw) + 1;
}

void track_save(const State &s, uint8_t *out) {
    const Tracker &t = s.track;
    std::memcpy(out, t.written, sizeof t.written), out += sizeof t.written;
    std::memcpy(out, t.unflushed, sizeof t.unflushed), out += sizeof t.unflushed;
    std::memcpy(out, t.xbw, sizeof t.xbw), out += sizeof t.xbw;
    std::memcpy(out, t.xpsm, sizeof t.xpsm), out += sizeof t.xpsm;
    *out = t.clut_loaded ? 1 : 0;
}

bool track_plausible(const uint8_t *in) {
    uint64_t written[Tracker::kBlocks / 64], unflushed[Tracker::kBlocks / 64];
    std::memcpy(written, in, sizeof written), in += sizeof written;
    std::memcpy(unflushed, in, sizeof unflushed), in += sizeof unflushed;
    const uint8_t *xbw = in, *xpsm = in + Tracker::kBlocks;
    if (xpsm[Tracker::kBlocks] > 1) return false;
    for (int i = 0; i < Tracker::kBlocks / 64; ++i)
        if (unflushed[i] & ~written[i]) return false; // only a transfer leaves a block unflushed
    for (uint32_t b = 0; b < uint32_t(Tracker::kBlocks); ++b) {
        if ((xbw[b] == Tracker::kNone) != (xpsm[b] == Tracker::kNone)) return false;
        if (xbw[b] == Tracker::kNone) continue;
        // A transfer's DBW is six bits, its mode one a transfer takes, and it writes the block.
        if (!fits(xbw[b], f::BITBLTBUF_DBW) || !psm_info(xpsm[b]) || !bit(written, b)) return false;
    }
    return true;
}

void track_load(State &s, const uint8_t *in) {
    track_clear(s, false);
    Tracker &t = s.track;
    std::memcpy(t.written, in, sizeof t.written), in += sizeof t.written;
    std::memcpy(t.unflushed, in, sizeof t.unflushed), in += sizeof t.unflushed;
    std::memcpy(t.xbw, in, sizeof t.xbw), in += sizeof t.xbw;
    std::memcpy(t.xpsm, in, sizeof t.xpsm), in += sizeof t.xpsm;
    t.clut_loaded = *in != 0;
    t.any_unflushed = std::any_of(std::begin(t.unflushed), std::end(t.unflushed),
                                  [](uint64_t w) { return w != 0; });
}

void track_trxdir(State &s, uint64_t trxdir) {
    const int dir = int(get(trxdir, f::TRXDIR_XDIR));
    if (!s.watch) {
        if ((dir == 0 || dir == 2) && !s.track.unknown) track_unwatched(s);
        return;
    }
    const State::Transfer &x = s.xfer;
    char m[200];
    if (x.active && !s.track.short_warned) {
        std::snprintf(m, sizeof m,
                      "a new TRXDIR while the host-to-local transfer of %ux%u pixels still waits "
                      "for %u of them: its IMAGE data was short",
                      x.w, x.h, x.w * x.h - x.done);
        s.watch->mistake(Warning::transfer_size, m);
    }
    s.track.short_warned = false;
    if (dir == 3) return;
    const uint64_t reg = s.regs[Reg::TRXREG];
    const unsigned w = unsigned(get(reg, f::TRXREG_RRW)), h = unsigned(get(reg, f::TRXREG_RRH));
    if ((w == 0 || h == 0) && dir != 1) {
        std::snprintf(m, sizeof m,
                      "a transfer of TRXREG RRW=%u RRH=%u: no pixels, so nothing is %s", w, h,
                      dir == 0 ? "taken from its IMAGE data" : "copied");
        s.watch->mistake(Warning::transfer_size, m);
    }
    if (dir == 0 || dir == 2) mark_transfer(s, dir == 0);
}

void track_image_left(State &s, size_t qwords) {
    if (!s.watch) return;
    s.watch->mistake(Warning::transfer_size, std::to_string(qwords) +
                                                 " quadwords of IMAGE data left over after the "
                                                 "host-to-local transfer took its TRXREG size");
}

void track_vblank(State &s) {
    if (!s.watch || !s.xfer.active || s.track.short_warned) return;
    s.track.short_warned = true;
    const State::Transfer &x = s.xfer;
    char m[200];
    std::snprintf(m, sizeof m,
                  "the frame ends while the host-to-local transfer of %ux%u pixels still waits "
                  "for %u of them: its IMAGE data was short",
                  x.w, x.h, x.w * x.h - x.done);
    s.watch->mistake(Warning::transfer_size, m);
}

void track_texflush(State &s) {
    Tracker &t = s.track;
    if (t.any_unflushed) std::memset(t.unflushed, 0, sizeof t.unflushed);
    t.any_unflushed = false;
    ++t.gen, ++t.epoch;
}

void track_draw(State &s, const DrawEnv &e, const Vertex *v, int n, uint64_t tex0) {
    Tracker &t = s.track;
    const bool z = e.zk != Zk::kNone && e.zwrite;
    const Tracker::Area a{e.fbase, e.fl->bw, z ? e.zbase : 0, e.fpsm, z ? e.zl->psm : -1,
                          e.sx0,   e.sx1,    e.sy0,           e.sy1};
    if (!(a == t.area)) {
        t.area = a;
        // The whole area counts as written: cheaper than each primitive's pixels, and
        // enough to tell memory a program draws in from memory nothing reaches.
        const int x1 = std::min(e.sx1, 2047), y1 = std::min(e.sy1, 2047);
        const WordRange f = layout_words(*e.fl, e.fbase, e.sx0, x1, e.sy0, y1);
        set_range(t.written, f.lo >> 6, f.hi >> 6);
        if (z) {
            const WordRange d = layout_words(*e.zl, e.zbase, e.sx0, x1, e.sy0, y1);
            set_range(t.written, d.lo >> 6, d.hi >> 6);
        }
        ++t.gen;
    }
    if (e.tex && e.tex->tme) check_texture(s, e, v, n, tex0);
}

void track_unwatched(State &s) {
    reset_blocks(s.track, true);
    s.track.unknown = true;
}

void track_clut(State &s, uint64_t tex0) {
    Tracker &tk = s.track;
    tk.clut_loaded = true;
    if (!s.watch) return;
    const int cpsm = int(get(tex0, f::TEX0_CPSM));
    const int psm = clut_psm(cpsm);
    const bool four = four_bit_psm(int(get(tex0, f::TEX0_PSM)));
    const uint32_t cbp = uint32_t(get(tex0, f::TEX0_CBP));
    const bool csm2 = get(tex0, f::TEX0_CSM);
    int x0 = 0, x1 = four ? 7 : 15, y0 = 0, y1 = four ? 1 : 15;
    uint32_t bw = 1;
    if (csm2) {
        const uint64_t texclut = s.regs[Reg::TEXCLUT];
        bw = uint32_t(get(texclut, f::TEXCLUT_CBW));
        x0 = int(get(texclut, f::TEXCLUT_COU)) * 16, x1 = std::min(x0 + (four ? 15 : 255), 2047);
        y0 = y1 = int(get(texclut, f::TEXCLUT_COV));
    }
    bool never = false;
    for_blocks(psm, cbp, bw, x0, x1, y0, y1, [&](uint32_t b, int, int) {
        never = !bit(tk.written, b);
        return !never;
    });
    if (!never || !first_time(tk, Tracker::kClutNever, cbp)) return;
    char m[200];
    std::snprintf(m, sizeof m,
                  "the CLUT at CBP=%u (CPSM=%s, CSM%d) is loaded from local memory never "
                  "written (no transfer, drawing or clear); is CBP right?",
                  cbp, psm_name(psm), csm2 ? 2 : 1);
    s.watch->mistake(Warning::never_written, m);
}

} // namespace ps2sim::gs

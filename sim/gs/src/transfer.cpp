// Transfers between the host and local memory and within it: the host-to-local transfer
// a TRXDIR write starts and IMAGE (or HWREG) data feeds, pixel by pixel in any storage
// mode, and local-to-local copies, which run at once.
#include <cassert>
#include <cstring>

#include "depth.h"
#include "fields.h"
#include "gs_state.h"
#include "psm.h"

namespace ps2sim::gs {
namespace {

// Bytes of IMAGE data a pixel takes; 0 for no storage mode.
int bytes_per_pixel(int psm) {
    const PsmInfo *p = psm_info(psm);
    return p ? p->transfer_bytes() : 0;
}

// Two 4-bit texels a byte.
bool nibbles(int psm) {
    const PsmInfo *p = psm_info(psm);
    return p && p->value_bits == 4;
}

void put_transfer_pixel(State &s, uint32_t v) {
    State::Transfer &t = s.xfer;
    assert(t.active && t.done < t.w * t.h);
    const uint32_t x = (t.x0 + t.done % t.w) & 2047, y = (t.y0 + t.done / t.w) & 2047;
    const uint32_t a = pixel_address(t.psm, t.bp, t.bw, x, y);
    switch (t.bpp) {
    case 4:
        s.mem[a] = v;
        break;
    case 3:
        s.mem[a] = (s.mem[a] & 0xFF000000u) | (v & 0xFFFFFF);
        break;
    case 2:
        write16(s.mem, a, v);
        break;
    default:
        write_texel(s.mem, t.psm, t.bp, t.bw, x, y, v);
        break;
    }
    if (++t.done == t.w * t.h) t.active = false;
}

} // namespace

void start_transfer(State &s, uint64_t trxdir) {
    track_trxdir(s, trxdir);
    s.xfer.active = false;
    s.pending.settle_all(s.mem); // transfers are rare: every direction takes all of memory
    // Transfers are rare in a frame: any one of them takes the picture due first.
    if (get(trxdir, f::TRXDIR_XDIR) == 0 || get(trxdir, f::TRXDIR_XDIR) == 2) settle_picture(s);
    if (get(trxdir, f::TRXDIR_XDIR) == 2) local_to_local(s); // runs at once
    if (get(trxdir, f::TRXDIR_XDIR) != 0) return;            // only host to local carries data here
    const uint64_t bb = s.regs[Reg::BITBLTBUF], pos = s.regs[Reg::TRXPOS],
                   reg = s.regs[Reg::TRXREG];
    State::Transfer &t = s.xfer;
    t.psm = int(get(bb, f::BITBLTBUF_DPSM));
    t.bpp = bytes_per_pixel(t.psm);
    t.bp = uint32_t(get(bb, f::BITBLTBUF_DBP));
    t.bw = uint32_t(get(bb, f::BITBLTBUF_DBW));
    t.x0 = uint32_t(get(pos, f::TRXPOS_DSAX));
    t.y0 = uint32_t(get(pos, f::TRXPOS_DSAY));
    t.w = uint32_t(get(reg, f::TRXREG_RRW));
    t.h = uint32_t(get(reg, f::TRXREG_RRH));
    t.done = 0;
    t.npend = 0;
    t.active = t.bpp != 0 && t.w != 0 && t.h != 0;
    assert(plausible_transfer(t));
}

void transfer_data(State &s, const uint8_t *p, size_t n) {
    State::Transfer &t = s.xfer;
    if (t.active) s.pending.settle_all(s.mem); // a clear may come between two parts
    for (size_t i = 0; i < n && t.active; ++i) {
        assert(t.npend < t.bpp && t.bpp <= int(sizeof t.pend));
        t.pend[t.npend++] = p[i];
        if (t.npend == t.bpp) {
            uint32_t v = 0;
            std::memcpy(&v, t.pend, size_t(t.bpp));
            t.npend = 0;
            if (!nibbles(t.psm)) {
                put_transfer_pixel(s, v);
                continue;
            }
            put_transfer_pixel(s, v & 0xF); // low nibble first
            if (t.active) put_transfer_pixel(s, v >> 4);
        }
    }
}

bool plausible_transfer(const State::Transfer &t) {
    // None after a reset; else what the last TRXDIR set up, and how far it went.
    if (!t.active && t.psm == 0 && t.bpp == 0 && t.bp == 0 && t.bw == 0 && t.x0 == 0 && t.y0 == 0 &&
        t.w == 0 && t.h == 0 && t.done == 0 && t.npend == 0)
        return true;
    if (!fits(uint32_t(t.psm), f::BITBLTBUF_DPSM) || t.bpp != bytes_per_pixel(t.psm) ||
        !fits(t.bp, f::BITBLTBUF_DBP) || !fits(t.bw, f::BITBLTBUF_DBW) ||
        !fits(t.x0, f::TRXPOS_DSAX) || !fits(t.y0, f::TRXPOS_DSAY) || !fits(t.w, f::TRXREG_RRW) ||
        !fits(t.h, f::TRXREG_RRH))
        return false;
    if (!t.active) return t.npend == 0 && (t.done == 0 || t.done == t.w * t.h);
    return t.bpp != 0 && t.w != 0 && t.h != 0 && t.done < t.w * t.h && t.npend >= 0 &&
           t.npend < t.bpp;
}

void local_to_local(State &s) {
    const uint64_t bb = s.regs[Reg::BITBLTBUF], pos = s.regs[Reg::TRXPOS],
                   reg = s.regs[Reg::TRXREG];
    const int spsm = int(get(bb, f::BITBLTBUF_SPSM)), dpsm = int(get(bb, f::BITBLTBUF_DPSM));
    if (!known_psm(spsm) || !known_psm(dpsm)) return;
    const uint32_t sbp = uint32_t(get(bb, f::BITBLTBUF_SBP)),
                   sbw = uint32_t(get(bb, f::BITBLTBUF_SBW));
    const uint32_t dbp = uint32_t(get(bb, f::BITBLTBUF_DBP)),
                   dbw = uint32_t(get(bb, f::BITBLTBUF_DBW));
    const uint32_t sx = uint32_t(get(pos, f::TRXPOS_SSAX)), sy = uint32_t(get(pos, f::TRXPOS_SSAY));
    const uint32_t dx = uint32_t(get(pos, f::TRXPOS_DSAX)), dy = uint32_t(get(pos, f::TRXPOS_DSAY));
    const int dir = int(get(pos, f::TRXPOS_DIR));
    const uint32_t w = uint32_t(get(reg, f::TRXREG_RRW)), h = uint32_t(get(reg, f::TRXREG_RRH));
    // DIR bit 0 runs the rows bottom-up, bit 1 the columns right to left: pixel by pixel
    // in that order, so an overlapping copy behaves like memmove when DIR is chosen so.
    for (uint32_t j = 0; j < h; ++j) {
        const uint32_t yy = (dir & 1) ? h - 1 - j : j;
        for (uint32_t i = 0; i < w; ++i) {
            const uint32_t xx = (dir & 2) ? w - 1 - i : i;
            const uint32_t v =
                read_texel(s.mem, spsm, sbp, sbw, (sx + xx) & 2047, (sy + yy) & 2047);
            write_texel(s.mem, dpsm, dbp, dbw, (dx + xx) & 2047, (dy + yy) & 2047, v);
        }
    }
}

} // namespace ps2sim::gs

// The general per-pixel pipeline after the colour is known: depth test, AA1 alpha, alpha
// test, destination alpha test, depth write, blend and store. Each stage tells St what it
// found; draw_pixel passes a St that does nothing (the calls vanish), a pixel watch one
// that keeps every stage.
#pragma once

#include "blend.h"
#include "choices.h"
#include "depth.h"
#include "raster.h"

namespace ps2sim::gs {

struct NoStages {
    void depth(uint32_t /*z*/, uint32_t /*stored*/, bool /*pass*/) {}
    void alpha(int /*a*/, bool /*pass*/) {}
    void dest_alpha(bool /*pass*/) {}
    void old(uint32_t /*v*/) {}
    void z_stored(uint32_t /*z*/) {}
    void out(uint32_t /*old*/, int /*a*/, bool /*rgb_only*/, uint32_t /*v*/) {}
};

template <class St>
inline void pixel_path(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g,
                       int b, int a, int coverage, St &st) {
    const bool edge = coverage >= 0;
    uint32_t zaddr = 0;
    if (e.zk != Zk::kNone) {
        if (z > e.zmax) z = e.zmax;
        zaddr = (e.zbase + e.zl->row[y] + e.zl->col[x]) & e.zl->mask;
        if (e.ztst >= 2) {
            const uint32_t stored = z_read_any(e.zk, mem, zaddr);
            const bool pass = z_pass(e.ztst, z, stored);
            st.depth(z, stored, pass);
            if (!pass) return;
        }
    }
    if (e.aa1) a = aa1_alpha(e, a, coverage);
    bool fb_write = true, z_write = e.zwrite && !edge, rgb_only = false;
    if (e.ate) {
        const bool pass = alpha_pass(e.atst, a, e.aref);
        st.alpha(a, pass);
        if (!pass) {
            switch (e.afail) {
            case 0:
                return;
            case 1:
                z_write = false;
                break;
            case 2:
                fb_write = false;
                break;
            default:
                z_write = false;
                rgb_only = !choice::kRgbOnlyOnlyForCt32 || e.fpsm == 0;
                break;
            }
        }
    }
    const uint32_t faddr = (e.fbase + e.fl->row[y] + e.fl->col[x]) & e.fl->mask;
    const uint32_t old = e.f16 ? read16(mem, faddr) : mem[faddr];
    st.old(old);
    if (e.date) {
        const bool msb = e.f16 ? (old >> 15) & 1 : old >> 31;
        st.dest_alpha(msb == e.datm);
        if (msb != e.datm) return;
    }
    if (z_write) {
        z_write_any(e.zk, mem, zaddr, z);
        st.z_stored(z);
    }
    if (!fb_write) return;
    const uint32_t v = colour_out(e, x, y, old, r, g, b, a, rgb_only);
    st.out(old, a, rgb_only, v);
    if (e.f16)
        write16(mem, faddr, v);
    else
        mem[faddr] = v;
}

} // namespace ps2sim::gs

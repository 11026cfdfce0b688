// Flat rectangles: a plain sprite without a depth test fills its colour and depth buffers
// each on its own, whole pages (recorded as lazy clears) and whole blocks at a time.
#include <algorithm>
#include <cassert>
#include <immintrin.h>

#include "choices.h"
#include "depth.h"
#include "pending.h"
#include "raster.h"
#include "simd.h"

namespace ps2sim::gs {

namespace {
GS_AVX2 void fill_words_avx2(uint32_t *w, size_t n, uint32_t v, uint32_t k) {
    const __m256i vv = _mm256_set1_epi32(int(v & ~k)), kk = _mm256_set1_epi32(int(k));
    auto *p = reinterpret_cast<__m256i *>(w);
    if (k == 0) {
        for (size_t i = 0; i < n / 8; ++i)
            _mm256_store_si256(p + i, vv);
        return;
    }
    for (size_t i = 0; i < n / 8; ++i)
        _mm256_store_si256(p + i,
                           _mm256_or_si256(_mm256_and_si256(_mm256_load_si256(p + i), kk), vv));
}

} // namespace

void fill_words(uint32_t *w, size_t n, uint32_t v, uint32_t k) {
    assert(n % 64 == 0 && reinterpret_cast<uintptr_t>(w) % 256 == 0);
    if (kHaveAvx2) return fill_words_avx2(w, n, v, k);
    if (k == 0) {
        for (size_t i = 0; i < n; ++i)
            w[i] = v;
    } else {
        for (size_t i = 0; i < n; ++i)
            w[i] = (w[i] & k) | (v & ~k);
    }
}

namespace {

// Every pixel of a rectangle of one buffer set to value (keeping the bits of keep), whole
// blocks at a time where the rectangle covers them: a block is 64 consecutive words.
void fill_blocks(uint32_t *mem, PendingFills *pf, const Layout &l, uint32_t base, int x0, int y0,
                 int x1, int y1, uint32_t value, uint32_t keep) {
    const int bw = l.block_w;
    for (int by = y0 & ~7; by < y1; by += 8) {
        const int ry0 = std::max(by, y0), ry1 = std::min(by + 8, y1);
        for (int bx = x0 & ~(bw - 1); bx < x1; bx += bw) {
            const int rx0 = std::max(bx, x0), rx1 = std::min(bx + bw, x1);
            if (pf) { // a block lies in one page
                const uint32_t start = (base + l.row[by] + l.col[bx]) & l.mask;
                pf->settle_page(mem, (l.bits16 ? start >> 1 : start) >> PendingFills::kPageShift);
            }
            if (ry0 == by && ry1 == by + 8 && rx0 == bx && rx1 == bx + bw) {
                uint32_t start = (base + l.row[by] + l.col[bx]) & l.mask;
                if (l.bits16) start >>= 1;
                uint32_t *w = mem + start; // blocks are 256-byte aligned: no wrap inside
                const uint32_t v = l.bits16 ? (value & 0xFFFF) | value << 16 : value;
                const uint32_t k = l.bits16 ? (keep & 0xFFFF) | keep << 16 : keep;
                fill_words(w, 64, v, k);
                continue;
            }
            for (int y = ry0; y < ry1; ++y)
                for (int x = rx0; x < rx1; ++x) {
                    const uint32_t a = (base + l.row[y] + l.col[x]) & l.mask;
                    if (l.bits16) {
                        write16(mem, a, (read16(mem, a) & keep) | (value & ~keep));
                    } else {
                        mem[a] = (mem[a] & keep) | (value & ~keep);
                    }
                }
        }
    }
}

// Whole pages first (a row of consecutive pages is one run of words), then the strips
// around them block by block.
void fill_buffer(uint32_t *mem, PendingFills *pf, const Layout &l, uint32_t base, int x0, int y0,
                 int x1, int y1, uint32_t value, uint32_t keep) {
    const int ph = l.page_h; // pages are 64 pixels wide in the 32- and 16-bit modes
    const int px0 = (x0 + 63) & ~63, px1 = x1 & ~63;
    const int py0 = (y0 + ph - 1) & ~(ph - 1), py1 = y1 & ~(ph - 1);
    if (px0 >= px1 || py0 >= py1) {
        fill_blocks(mem, pf, l, base, x0, y0, x1, y1, value, keep);
        return;
    }
    const uint32_t v = l.bits16 ? (value & 0xFFFF) | value << 16 : value;
    const uint32_t k = l.bits16 ? (keep & 0xFFFF) | keep << 16 : keep;
    for (int py = py0; py < py1; py += ph) {
        // Page start: the depth modes do not begin a page with block 0 at its corner.
        const uint32_t unit = uint32_t(l.page_w * l.page_h); // pixels of the mode a page
        uint32_t start = (base + unit * (l.bw * uint32_t(py / ph) + uint32_t(px0 / 64))) & l.mask;
        if (l.bits16) start >>= 1;
        const size_t words = size_t(px1 - px0) / 64 * 2048;
        const size_t first = std::min<size_t>(words, kMemWords - start); // wraps at 4 MB
        if (pf) {
            const uint32_t p0 = start >> PendingFills::kPageShift;
            for (uint32_t i = 0; i < words / 2048; ++i)
                pf->fill(mem, (p0 + i) % PendingFills::kPages, v, k);
            continue;
        }
        fill_words(mem + start, first, v, k);
        fill_words(mem, words - first, v, k);
    }
    if (y0 < py0) fill_blocks(mem, pf, l, base, x0, y0, x1, py0, value, keep);
    if (py1 < y1) fill_blocks(mem, pf, l, base, x0, py1, x1, y1, value, keep);
    if (x0 < px0) fill_blocks(mem, pf, l, base, x0, py0, px0, py1, value, keep);
    if (px1 < x1) fill_blocks(mem, pf, l, base, px1, py0, x1, py1, value, keep);
}

} // namespace

void fill_rect(const DrawEnv &e, uint32_t *mem, int x0, int y0, int x1, int y1, uint32_t z,
               const uint8_t c[4]) {
    // Without a depth test the colour and depth writes are independent: each buffer is
    // filled on its own, block by block.
    if (e.simple && e.ztst == 1) { // fills_directly() for a sprite
        const uint32_t a = e.aa1 && !e.abe ? 0x80u : c[3];
        const uint32_t v = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | a << 24 |
                           (e.fba ? 0x80000000u : 0);
        fill_buffer(mem, e.pending, *e.fl, e.fbase, x0, y0, x1, y1, v, e.fbmsk);
        if (e.zk != Zk::kNone && e.zwrite) {
            const uint32_t zz = std::min(z, e.zmax);
            const uint32_t keep = e.zk == Zk::k24 ? 0xFF000000u : 0;
            fill_buffer(mem, e.pending, *e.zl, e.zbase, x0, y0, x1, y1, zz, keep);
        }
        return;
    }
    Attr at{int64_t(c[0]) << choice::kColourFraction, int64_t(c[1]) << choice::kColourFraction,
            int64_t(c[2]) << choice::kColourFraction, int64_t(c[3]) << choice::kColourFraction,
            int64_t(z) << choice::kDepthFraction};
    const Attr st{0, 0, 0, 0, 0};
    for (int y = y0; y < y1; ++y)
        draw_span(e, mem, y, x0, x1, at, st);
}

} // namespace ps2sim::gs

// Lazy clears: a fill that covers whole 8 KB pages of local memory is recorded per page as
// "every word w becomes (w & keep) | value" instead of being written. A page's fill is
// done (settled) just before anything reads or writes the page; a later fill of a pending
// page composes with it. The scan-out reads a page of one value without filling it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "raster.h"

namespace ps2sim::gs {

struct PendingFills {
    static constexpr uint32_t kPages = kMemWords / 2048;
    static constexpr int kPageShift = 11; // words a page: 2048
    bool on = true;                       // off: every fill is written at once (tests)
    uint32_t count = 0;                   // pages pending
    uint64_t bits[kPages / 64] = {};
    uint32_t value[kPages] = {}; // bits of the fill, none of them in keep
    uint32_t keep[kPages] = {};

    bool pending(uint32_t page) const { return (bits[page >> 6] >> (page & 63)) & 1; }
    // Whole page p set to v, keeping the bits of k: recorded, or written when off.
    void fill(uint32_t *mem, uint32_t page, uint32_t v, uint32_t k);
    // The pages holding words lo..hi (inclusive) are filled now.
    void settle(uint32_t *mem, uint32_t lo, uint32_t hi) {
        if (count) settle_pages(mem, lo >> kPageShift, hi >> kPageShift);
    }
    void settle(uint32_t *mem, const WordRange &sp) { settle(mem, sp.lo, sp.hi); }
    void settle_all(uint32_t *mem) {
        if (count) settle_pages(mem, 0, kPages - 1);
    }
    void settle_page(uint32_t *mem, uint32_t page);
    // The pages holding pixels x0..x1, y0..y1 (inclusive) of a 32- or 16-bit buffer.
    void settle_rect(uint32_t *mem, const Layout &l, uint32_t base, int x0, int x1, int y0, int y1);

  private:
    void settle_pages(uint32_t *mem, uint32_t p0, uint32_t p1);
};

// n words (a multiple of 64, 256-byte aligned) set to v, keeping the bits of k.
void fill_words(uint32_t *w, size_t n, uint32_t v, uint32_t k);

// Inline: a sprite over whole pages records each of its pages here.
inline void PendingFills::fill(uint32_t *mem, uint32_t page, uint32_t v, uint32_t k) {
    assert(page < kPages);
    v &= ~k;
    if (!on) {
        fill_words(mem + size_t(page) * 2048, 2048, v, k);
        return;
    }
    uint64_t &b = bits[page >> 6];
    const uint64_t bit = uint64_t(1) << (page & 63);
    if (b & bit) {
        // (w & K | V) & k | v
        value[page] = (value[page] & k) | v;
        keep[page] &= k;
        return;
    }
    b |= bit;
    ++count;
    value[page] = v;
    keep[page] = k;
}

inline void PendingFills::settle_page(uint32_t *mem, uint32_t page) {
    assert(page < kPages);
    uint64_t &b = bits[page >> 6];
    const uint64_t bit = uint64_t(1) << (page & 63);
    if (!(b & bit)) return;
    b &= ~bit;
    --count;
    fill_words(mem + size_t(page) * 2048, 2048, value[page], keep[page]);
}

} // namespace ps2sim::gs

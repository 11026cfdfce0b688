// Lazy clears: the pages recorded as filled, composed, and settled when they are used.
#include <cassert>

#include "pending.h"

namespace ps2sim::gs {

void PendingFills::settle_pages(uint32_t *mem, uint32_t p0, uint32_t p1) {
    for (uint32_t w = p0 >> 6; w <= p1 >> 6 && count; ++w) {
        uint64_t m = bits[w];
        if (w == p0 >> 6) m &= ~uint64_t(0) << (p0 & 63);
        if (w == p1 >> 6 && (p1 & 63) != 63) m &= (uint64_t(1) << ((p1 & 63) + 1)) - 1;
        while (m) {
            settle_page(mem, w * 64 + uint32_t(__builtin_ctzll(m)));
            m &= m - 1;
        }
    }
}

void PendingFills::settle_rect(uint32_t *mem, const Layout &l, uint32_t base, int x0, int x1,
                               int y0, int y1) {
    if (!count) return;
    // Pages in rows of bw pages; base in units of the layout.
    const int pw = l.page_w, ph = l.page_h;
    const uint32_t first = base >> (kPageShift + l.unit);
    for (int py = y0 / ph; py <= y1 / ph; ++py)
        for (int px = x0 / pw; px <= x1 / pw; ++px)
            settle_page(mem, (first + uint32_t(py) * l.bw + uint32_t(px)) % kPages);
}

} // namespace ps2sim::gs

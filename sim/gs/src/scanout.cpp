// Scan-out: the two read circuits and the background colour merged into one RGB frame.
#include <algorithm>
#include <cstring>
#include <immintrin.h>

#include "choices.h"
#include "depth.h"
#include "fields.h"
#include "gs_state.h"

namespace ps2sim::gs {
namespace {

struct Circuit {
    bool on = false, described = false;
    int psm = 0;
    const Layout *l = nullptr;
    uint32_t base = 0, dbx = 0, dby = 0;
    int px = 0, py = 0, w = 0, h = 0; // placement on the output, pixels
    bool halve = false;               // interlaced FRAME mode: each buffer line shown twice
};

int display_psm(uint64_t dispfb) {
    const int p = int(get(dispfb, f::DISPFB_PSM));
    return p == kPsmCT24 || p == kPsmCT16 || p == kPsmCT16S ? p : kPsmCT32;
}

// Circuit n as the display registers r (by driver number) describe it.
Circuit circuit(State &s, const uint64_t *r, int n) {
    Circuit c;
    const bool enabled = get(r[Priv::PMODE], n == 1 ? f::PMODE_EN1 : f::PMODE_EN2);
    const uint64_t fb = r[n == 1 ? Priv::DISPFB1 : Priv::DISPFB2],
                   disp = r[n == 1 ? Priv::DISPLAY1 : Priv::DISPLAY2];
    const int magh = int(get(disp, f::DISPLAY_MAGH)) + 1,
              magv = int(get(disp, f::DISPLAY_MAGV)) + 1;
    const int dw = int(get(disp, f::DISPLAY_DW)), dh = int(get(disp, f::DISPLAY_DH));
    c.described = dw != 0 && dh != 0;
    c.on = enabled && c.described;
    c.w = (dw + 1) / magh;
    c.h = (dh + 1) / magv;
    c.px = int(get(disp, f::DISPLAY_DX)) / magh;
    c.py = int(get(disp, f::DISPLAY_DY)) / magv;
    c.psm = display_psm(fb);
    c.l = &s.layout(c.psm, uint32_t(get(fb, f::DISPFB_FBW)));
    c.base = uint32_t(get(fb, f::DISPFB_FBP)) * 32 * (c.l->bits16 ? 128 : 64);
    c.dbx = uint32_t(get(fb, f::DISPFB_DBX));
    c.dby = uint32_t(get(fb, f::DISPFB_DBY));
    const uint64_t smode2 = r[Priv::SMODE2];
    c.halve = get(smode2, f::SMODE2_INT) && get(smode2, f::SMODE2_FFMD);
    return c;
}

// RGBA of a stored display pixel; alpha 0x80 where the format has none.
inline uint32_t fetch(const State &s, const Circuit &c, int ox, int oy) {
    const uint32_t bx = (c.dbx + uint32_t(ox - c.px)) & 2047;
    const uint32_t row = uint32_t(oy - c.py);
    const uint32_t by = (c.dby + (c.halve ? row / 2 : row)) & 2047;
    const uint32_t a = (c.base + c.l->row[by] + c.l->col[bx]) & c.l->mask;
    if (c.l->bits16) {
        const uint32_t v = read16(s.mem, a);
        return ((v & 0x1F) << 3) | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 |
               ((v & 0x8000) ? 0x80000000u : 0);
    }
    const uint32_t v = s.mem[a];
    return c.psm == kPsmCT24 ? (v & 0xFFFFFF) | 0x80000000u : v;
}

// The words a circuit reads.
WordRange circuit_words(const Circuit &c) {
    const int rows = c.halve ? (c.h + 1) / 2 : c.h;
    return layout_words(*c.l, c.base, int(c.dbx), int(c.dbx) + c.w - 1, int(c.dby),
                        int(c.dby) + rows - 1);
}

inline bool inside(const Circuit &c, int x, int y) {
    return c.on && x >= c.px && x < c.px + c.w && y >= c.py && y < c.py + c.h;
}

inline void put_rgb(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
}

// Eight pixels of one block row to RGB: the row's words are lanes {0,1,4,5} (+2 on odd
// rows) of each half of its 64-byte line. Writes 28 bytes; the caller keeps the last
// four harmless or writes the row end itself.
__attribute__((target("avx2"))) void block_to_rgb_avx2(const uint32_t *blk, uint8_t *o,
                                                       size_t stride, bool last) {
    const __m128i rgb = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int y = 0; y < 8; ++y) {
        const uint32_t *line = blk + (y >> 1) * 16;
        const int odd = (y & 1) * 2;
        const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(line));
        const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(line + 8));
        const __m256i idx =
            _mm256_setr_epi32(odd, odd + 1, odd + 4, odd + 5, odd, odd + 1, odd + 4, odd + 5);
        const __m256i px = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, idx),
                                              _mm256_permutevar8x32_epi32(hi, idx), 0xF0);
        const __m128i a = _mm_shuffle_epi8(_mm256_castsi256_si128(px), rgb);
        const __m128i b = _mm_shuffle_epi8(_mm256_extracti128_si256(px, 1), rgb);
        uint8_t *p = o + size_t(y) * stride;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a);
        if (last) {
            alignas(16) uint8_t t[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(t), b);
            std::memcpy(p + 12, t, 12);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 12), b);
        }
    }
}

// Static initialisers run before the CPU model is known unless they ask for it.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The whole frame from one 32-bit circuit: rows through the layout tables, and whole
// blocks (64 consecutive words) where the read rectangle is block aligned.
void copy_circuit(State &s, const Circuit &c, Frame &fr) {
    const bool blocks = !c.l->bits16 && !c.halve && c.dbx % 8 == 0 && c.dby % 8 == 0 &&
                        c.w % 8 == 0 && c.h % 8 == 0 && c.dbx + c.w <= 2048 && c.dby + c.h <= 2048;
    if (blocks) {
        // A pending page of one value is read as that value, without filling it: its
        // block rows are one 24-byte pattern.
        uint64_t pattern[3];
        uint32_t pattern_value = 0;
        bool pattern_set = false;
        const auto uniform = [&](uint32_t a) {
            const uint32_t page = a >> PendingFills::kPageShift;
            if (!s.pending.count || !s.pending.pending(page)) return false;
            if (s.pending.keep[page] != 0) {
                s.pending.settle_page(s.mem, page);
                return false;
            }
            if (!pattern_set || pattern_value != s.pending.value[page]) {
                pattern_value = s.pending.value[page], pattern_set = true;
                uint8_t row[24];
                for (int i = 0; i < 8; ++i)
                    put_rgb(row + 3 * i, pattern_value);
                std::memcpy(pattern, row, 24);
            }
            return true;
        };
        const size_t stride = size_t(fr.width) * 3;
        for (int by = 0; by < c.h; by += 8) {
            const uint32_t rbase = c.base + c.l->row[c.dby + by];
            uint8_t *out_row = fr.rgb.data() + size_t(by) * stride;
            for (int bx = 0; bx < c.w; bx += 8) {
                const uint32_t a = (rbase + c.l->col[c.dbx + bx]) & c.l->mask;
                uint8_t *o = out_row + size_t(bx) * 3;
                if (uniform(a)) {
                    const uint64_t p0 = pattern[0], p1 = pattern[1], p2 = pattern[2];
                    for (int y = 0; y < 8; ++y) {
                        uint8_t *r = o + size_t(y) * stride;
                        std::memcpy(r, &p0, 8);
                        std::memcpy(r + 8, &p1, 8);
                        std::memcpy(r + 16, &p2, 8);
                    }
                    continue;
                }
                const uint32_t *blk = s.mem + a;
                // The block order defeats the hardware prefetcher: fetch the next block.
                if (bx + 8 < c.w) {
                    const uint32_t na = (rbase + c.l->col[c.dbx + bx + 8]) & c.l->mask;
                    if (!s.pending.pending(na >> PendingFills::kPageShift))
                        for (int i = 0; i < 64; i += 16)
                            __builtin_prefetch(s.mem + na + i);
                }
                const bool last = bx + 8 == c.w;
                if (kHaveAvx2) {
                    block_to_rgb_avx2(blk, o, stride, last);
                    continue;
                }
                // Word of (x, y) inside the block: (y/2)*16 + (x/2)*4 + (y&1)*2 + (x&1).
                // Four-byte stores left to right: each one's fourth byte is overwritten
                // by the next pixel; only the frame's last column needs three.
                for (int y = 0; y < 8; ++y) {
                    const uint32_t *r = blk + (y >> 1) * 16 + (y & 1) * 2;
                    uint8_t *p = o + size_t(y) * stride;
                    std::memcpy(p + 0, r + 0, 4);
                    std::memcpy(p + 3, r + 1, 4);
                    std::memcpy(p + 6, r + 4, 4);
                    std::memcpy(p + 9, r + 5, 4);
                    std::memcpy(p + 12, r + 8, 4);
                    std::memcpy(p + 15, r + 9, 4);
                    std::memcpy(p + 18, r + 12, 4);
                    if (last)
                        put_rgb(p + 21, r[13]);
                    else
                        std::memcpy(p + 21, r + 13, 4);
                }
            }
        }
        return;
    }
    s.pending.settle(s.mem, circuit_words(c));
    uint8_t *p = fr.rgb.data();
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x, p += 3)
            put_rgb(p, fetch(s, c, x + c.px, y + c.py));
}

} // namespace

void scan_out(State &s) {
    const uint64_t pmode = s.shown[Priv::PMODE];
    Circuit c1 = circuit(s, s.shown, 1);
    Circuit c2 = circuit(s, s.shown, 2);
    Frame &fr = s.frame;

    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (const Circuit *c : {&c1, &c2})
        if (c->on) {
            x0 = std::min(x0, c->px), y0 = std::min(y0, c->py);
            x1 = std::max(x1, c->px + c->w), y1 = std::max(y1, c->py + c->h);
        }
    if (x0 > x1) {
        // Output off: a black picture the size the display registers describe.
        const Circuit *c = c2.described ? &c2 : c1.described ? &c1 : nullptr;
        fr.width = c ? c->w : 0;
        fr.height = c ? c->h : 0;
        fr.rgb.assign(size_t(fr.width) * size_t(fr.height) * 3, 0);
        return;
    }
    fr.width = x1 - x0;
    fr.height = y1 - y0;
    fr.rgb.resize(size_t(fr.width) * size_t(fr.height) * 3);

    const uint64_t bg = s.shown[Priv::BGCOLOR];
    const uint32_t bgc = uint32_t(get(bg, f::BGCOLOR_R)) | uint32_t(get(bg, f::BGCOLOR_G)) << 8 |
                         uint32_t(get(bg, f::BGCOLOR_B)) << 16;
    const bool slbg = get(pmode, f::PMODE_SLBG), mmod = get(pmode, f::PMODE_MMOD);
    const int alp = int(get(pmode, f::PMODE_ALP));

    // Circuit 2 alone over the whole picture: a plain copy.
    if (!c1.on && !slbg && c2.px == x0 && c2.py == y0) {
        copy_circuit(s, c2, fr);
        return;
    }
    for (const Circuit *c : {&c1, &c2})
        if (c->on) s.pending.settle(s.mem, circuit_words(*c));
    uint8_t *p = fr.rgb.data();
    constexpr int K = choice::kMergeScale;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, p += 3) {
            uint32_t under = bgc;
            if (!slbg && inside(c2, x, y)) under = fetch(s, c2, x, y);
            if (!inside(c1, x, y)) {
                put_rgb(p, under);
                continue;
            }
            const uint32_t top = fetch(s, c1, x, y);
            const int a = mmod ? alp : std::min(2 * int(top >> 24), 255);
            for (int ch = 0; ch < 3; ++ch) {
                const int t = int((top >> (8 * ch)) & 0xFF), u = int((under >> (8 * ch)) & 0xFF);
                p[ch] = uint8_t((t * a + u * (K - a) + K / 2) / K);
            }
        }
}

void latch_picture(State &s) {
    std::memcpy(s.shown, s.priv, sizeof s.shown);
    s.scan_due = true;
    s.shown_n = 0;
    for (int n = 1; n <= 2; ++n) {
        const Circuit c = circuit(s, s.shown, n);
        if (!c.on || c.w <= 0 || c.h <= 0) continue;
        s.shown_words[s.shown_n++] = circuit_words(c);
    }
}

void settle_picture(State &s) {
    if (!s.scan_due) return;
    s.scan_due = false;
    scan_out(s);
}

void before_write(State &s, const WordRange *ranges, int n) {
    if (!s.scan_due) return;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < s.shown_n; ++j)
            if (ranges[i].lo <= s.shown_words[j].hi && s.shown_words[j].lo <= ranges[i].hi) {
                settle_picture(s);
                return;
            }
}

void before_draw(State &s, const DrawEnv &e) {
    if (!s.scan_due) return;
    const bool z = e.zk != Zk::kNone;
    const State::Target t{
        e.fl->psm, z ? e.zl->psm : -1, e.fl->bw, e.fbase, z ? e.zbase : 0, e.sx0, e.sx1, e.sy0,
        e.sy1};
    if (!(t == s.target)) {
        s.target = t;
        s.target_words[0] = layout_words(*e.fl, e.fbase, e.sx0, e.sx1, e.sy0, e.sy1);
        if (z) s.target_words[1] = layout_words(*e.zl, e.zbase, e.sx0, e.sx1, e.sy0, e.sy1);
    }
    before_write(s, s.target_words, z ? 2 : 1);
}

bool picture_source(State &s, const uint64_t *r, int px, int py, int *psm, uint32_t *fbp,
                    uint32_t *fbw, int *x, int *y) {
    const Circuit c1 = circuit(s, r, 1), c2 = circuit(s, r, 2);
    int x0 = 1 << 30, y0 = 1 << 30;
    for (const Circuit *c : {&c1, &c2})
        if (c->on) x0 = std::min(x0, c->px), y0 = std::min(y0, c->py);
    const int ox = x0 + px, oy = y0 + py;
    // Circuit 1 is merged over circuit 2; where it covers the pixel, it is what shows.
    const bool slbg = get(r[Priv::PMODE], f::PMODE_SLBG);
    const Circuit *c = inside(c1, ox, oy) ? &c1 : !slbg && inside(c2, ox, oy) ? &c2 : nullptr;
    if (!c) return false;
    const uint64_t fb = r[c == &c1 ? Priv::DISPFB1 : Priv::DISPFB2];
    const uint32_t row = uint32_t(oy - c->py);
    *psm = c->psm;
    *fbp = uint32_t(get(fb, f::DISPFB_FBP));
    *fbw = uint32_t(get(fb, f::DISPFB_FBW));
    *x = int((c->dbx + uint32_t(ox - c->px)) & 2047);
    *y = int((c->dby + (c->halve ? row / 2 : row)) & 2047);
    return true;
}

} // namespace ps2sim::gs

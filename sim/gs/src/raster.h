// What the hardware layer hands the rasteriser: a resolved primitive (window
// coordinates, colours, depth) and the decoded state of its drawing context. The
// rasteriser stages (setup, edge walk, span, depth, blend) only turn that into pixels.
#pragma once

#include <cstdint>

namespace ps2sim::gs {

inline constexpr uint32_t kMemWords = 1u << 20; // 4 MB of 32-bit words

// The processor runs AVX2 (checked once at start-up): the wide paths are taken.
extern const bool kHaveAvx2;
// Functions compiled for AVX2, called only where kHaveAvx2 holds.
#define GS_AVX2 __attribute__((target("avx2")))

// Address of a buffer pixel = (base + row[y] + col[x]) & mask, in pixels of the mode
// (words for 32-bit modes, halfwords for 16-bit ones). The page, block and column
// arrangement is separable into an x part and a y part, so two tables hold it.
struct Layout {
    int psm = -1;
    uint32_t bw = ~0u;
    bool bits16 = false;
    int unit = 0;       // address unit: 0 words, 1 halfwords, 2 bytes (T8), 3 nibbles (T4)
    int block_w = 8;    // pixels of one 256-byte block
    int flip_shift = 0; // T8/T4: address bit flipped on alternate row pairs (0: none)
    uint32_t mask = kMemWords - 1;
    uint32_t row[2048];
    uint32_t col[2048];
};

void build_layout(Layout &l, int psm, uint32_t bw);

// Words lo..hi (inclusive) of local memory.
struct Span {
    uint32_t lo = 0, hi = 0;
};
// The words holding pixels x0..x1, y0..y1 (inclusive, below 2048) of a buffer of a 32- or
// 16-bit layout at base; all of memory when the buffer wraps.
Span layout_span(const Layout &l, uint32_t base, int x0, int x1, int y0, int y1);

// T8/T4: 1 on the rows whose two halves of each column word swap (rows 2-3 of an even
// column of four rows, rows 0-1 of an odd one).
inline uint32_t small_swap(uint32_t y) {
    return ((y >> 1) ^ (y >> 2)) & 1;
}

// Address of (x, y), both below 2048, in a buffer of layout l at base (in units of l).
inline uint32_t layout_address(const Layout &l, uint32_t base, uint32_t x, uint32_t y) {
    const uint32_t a = (base + l.row[y] + l.col[x]) & l.mask;
    if (l.flip_shift == 0) return a;
    return a ^ (small_swap(y) << l.flip_shift);
}

struct Vertex {
    int32_t x, y; // window position in sixteenths of a pixel (offset removed)
    uint32_t z;
    uint8_t r, g, b, a;
    // Texture coordinates and fog, as latched at the kick.
    float s, t, q;
    int32_t u, v; // sixteenths of a texel
    uint8_t f;
};

struct TexEnv;
struct TexPrim;
struct PendingFills;
struct PixelProbe;

enum class Zk : uint8_t { kNone, k32, k24, k16 };

struct DrawEnv {
    // Primitive.
    int prim = 0;
    bool iip = false, abe = false, aa1 = false;
    // Frame buffer.
    int fpsm = 0;
    bool f16 = false;
    uint32_t fbase = 0;
    const Layout *fl = nullptr;
    uint32_t fbmsk = 0; // bits of the stored pixel that are kept
    // Depth buffer.
    Zk zk = Zk::kNone; // kind of the depth buffer; kNone when ZTE is off
    uint32_t zbase = 0;
    const Layout *zl = nullptr;
    uint32_t zmax = 0;
    bool zwrite = false;
    int ztst = 1;
    // Scissor, inclusive.
    int sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
    // Tests.
    bool ate = false;
    int atst = 1, aref = 0, afail = 0;
    bool date = false, datm = false;
    // Blending and output.
    bool blend = false; // ABE or AA1
    int sa = 0, sb = 0, sc = 0, sd = 0, fix = 0;
    bool pabe = false, fba = false, clamp = false, dither = false;
    int8_t dm[4][4] = {};
    // Fast paths: nothing but an optional depth test and write between the colour and
    // the stored pixel.
    bool simple = false;
    // Texture and fog (TME or FGE); null for a plain primitive.
    const TexEnv *tex = nullptr;
    const TexPrim *tp = nullptr; // the primitive's coordinate planes, while it is drawn
    // Lazy clears (pending.h): a plain sprite's fills record whole pages there.
    PendingFills *pending = nullptr;
    // A watch on a pixel (probe.h): set only on primitives that may cover it, which then
    // take the general path so that every pixel goes through draw_pixel.
    PixelProbe *probe = nullptr;
};

// A plain sprite fills each buffer on its own (fill_rect), settling the pending pages it
// covers only in part; every other primitive needs the pages under it settled first.
inline bool fills_directly(const DrawEnv &e) {
    return e.prim == 6 && !e.tex && e.simple && e.ztst == 1;
}

// Per-pixel values along a span: colour in 24 fraction bits, depth in 16.
struct Attr {
    int64_t r, g, b, a, z;
};

class Rasteriser {
  public:
    virtual ~Rasteriser() = default;
    // v holds 1 (point), 2 (line, sprite) or 3 (triangle) vertices; the colour of a flat
    // primitive is already in every vertex.
    virtual void draw(const DrawEnv &env, const Vertex *v, uint32_t *mem) = 0;
};

// Stage entry points (setup.cpp, edge_walk.cpp, span.cpp).
void setup_point(const DrawEnv &e, const Vertex &v, uint32_t *mem);
void setup_line(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem);
void setup_triangle(const DrawEnv &e, const Vertex *v, uint32_t *mem);
void setup_sprite(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem);

// One pixel through the whole pipeline; coverage < 0 for an interior pixel, else the
// AA1 alpha of an edge pixel (which never writes depth).
void draw_pixel(const DrawEnv &e, uint32_t *mem, int x, int y, uint32_t z, int r, int g, int b,
                int a, int coverage);
// Pixels x0 <= x < x1 of row y (already scissored), values at x0 and steps per pixel.
void draw_span(const DrawEnv &e, uint32_t *mem, int y, int x0, int x1, Attr at, const Attr &step);
using SpanFn = void (*)(const DrawEnv &, uint32_t *, int, int, int, Attr, const Attr &);
// One row of a primitive: pixels x0 <= x < x1 (non-empty), the values at x0.
struct RowSpan {
    int x0, x1;
    Attr at;
};
// Rows y (even) and y + 1, which share every 64-byte line of a 32-bit buffer's blocks.
using PairFn = void (*)(const DrawEnv &, uint32_t *, int, const RowSpan &, const RowSpan &,
                        const Attr &);
// The span functions of a primitive, picked once: spans of up to short_max pixels take
// short_fn, longer ones long_fn (both draw any non-empty span as draw_span does); pair_fn,
// where not null, draws two rows of a pair as the two spans would.
struct Spans {
    SpanFn short_fn, long_fn;
    int short_max;
    PairFn pair_fn;
};
Spans pick_spans(const DrawEnv &e);
// A flat rectangle (already scissored, non-empty).
void fill_rect(const DrawEnv &e, uint32_t *mem, int x0, int y0, int x1, int y1, uint32_t z,
               const uint8_t rgba[4]);

} // namespace ps2sim::gs

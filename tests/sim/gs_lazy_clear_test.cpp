// Lazy clears: whole pages cleared by a sprite are written only when something next uses
// them. Every path into local memory must see exactly what an eager clear leaves: random
// sequences run on two models, lazy and eager, compared byte for byte; then one fixture
// per path that reads or writes a cleared page.
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "gs_testing.h"

namespace {

using gstest::ad_packet;
using gstest::image_packet;
using gstest::Packet;
using gstest::rgba;
using gstest::xyz;
using ps2sim::Gs;

constexpr int kPsms[] = {0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A}; // frame modes
constexpr int kZPsms[] = {0x0, 0x1, 0x2, 0xA};                            // ZBUF.PSM
constexpr int kTexPsms[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C};

uint64_t frame_reg(int fbp, int fbw, int psm, uint32_t fbmsk) {
    return uint64_t(fbp) | uint64_t(fbw) << 16 | uint64_t(psm) << 24 | uint64_t(fbmsk) << 32;
}
uint64_t zbuf_reg(int zbp, int psm, bool zmsk) {
    return uint64_t(zbp) | uint64_t(psm) << 24 | uint64_t(zmsk) << 32;
}
uint64_t scissor(int x0, int x1, int y0, int y1) {
    return uint64_t(x0) | uint64_t(x1) << 16 | uint64_t(y0) << 32 | uint64_t(y1) << 48;
}
uint64_t test_reg(int ztst) {
    return uint64_t(1) << 16 | uint64_t(ztst) << 17;
}
uint64_t tex0(int tbp, int tbw, int psm, int tw, int th, int cbp) {
    return uint64_t(tbp) | uint64_t(tbw) << 14 | uint64_t(psm) << 20 | uint64_t(tw) << 26 |
           uint64_t(th) << 30 | uint64_t(1) << 34 /*TCC*/ | uint64_t(1) << 35 /*DECAL*/ |
           uint64_t(cbp) << 37 | uint64_t(1) << 61 /*CLD*/;
}
uint64_t dispfb(int fbp, int fbw, int psm, int dbx, int dby) {
    return uint64_t(fbp) | uint64_t(fbw) << 9 | uint64_t(psm) << 15 | uint64_t(dbx) << 32 |
           uint64_t(dby) << 43;
}
uint64_t display(int dx, int dy, int w, int h) {
    return uint64_t(dx) | uint64_t(dy) << 12 | uint64_t(w - 1) << 32 | uint64_t(h - 1) << 44;
}

// Drawing environment of context 1, no offset, the whole 2048 x 2048 area unless narrowed.
Packet environment(uint64_t frame, uint64_t zbuf, uint64_t test, uint64_t sc) {
    return ad_packet(
        {{0x1A, 1}, {0x18, 0}, {0x4C, frame}, {0x4E, zbuf}, {0x47, test}, {0x40, sc}, {0x46, 1}});
}
// A flat sprite from (x0, y0) to (x1, y1), pixels.
Packet sprite(int x0, int y0, int x1, int y1, uint64_t colour, uint32_t z) {
    return ad_packet({{0x00, 6},
                      {0x01, colour},
                      {0x05, xyz(x0 * 16, y0 * 16, z)},
                      {0x05, xyz(x1 * 16, y1 * 16, z)}});
}
Packet triangle(const int (&p)[6], bool aa1, uint32_t z) {
    return ad_packet({{0x00, 3 | 1 << 3 | (aa1 ? 1 << 7 : 0)},
                      {0x01, rgba(250, 10, 10, 128)},
                      {0x05, xyz(p[0], p[1], z)},
                      {0x01, rgba(10, 250, 10, 64)},
                      {0x05, xyz(p[2], p[3], z / 2)},
                      {0x01, rgba(10, 10, 250, 0)},
                      {0x05, xyz(p[4], p[5], z / 3)}});
}
// A sprite textured by u, v in texels (FST).
Packet tex_sprite(uint64_t t0, int x0, int y0, int x1, int y1) {
    return ad_packet({{0x06, t0},
                      {0x14, 0},
                      {0x08, 0},
                      {0x00, 6 | 1 << 4 | 1 << 8},
                      {0x01, rgba(128, 128, 128, 128)},
                      {0x03, 0},
                      {0x05, xyz(x0 * 16, y0 * 16, 0)},
                      {0x03, uint64_t((x1 - x0) * 16) | uint64_t((y1 - y0) * 16) << 16},
                      {0x05, xyz(x1 * 16, y1 * 16, 0)}});
}
Packet local_to_local(int spsm, int sbp, int sbw, int dpsm, int dbp, int dbw, int sx, int sy,
                      int dx, int dy, int w, int h) {
    return ad_packet(
        {{0x50, uint64_t(sbp) | uint64_t(sbw) << 16 | uint64_t(spsm) << 24 | uint64_t(dbp) << 32 |
                    uint64_t(dbw) << 48 | uint64_t(dpsm) << 56},
         {0x51, uint64_t(sx) | uint64_t(sy) << 16 | uint64_t(dx) << 32 | uint64_t(dy) << 48},
         {0x52, uint64_t(w) | uint64_t(h) << 32},
         {0x53, 2}});
}

// Two models given the same calls: one clears lazily, the other at once.
struct Pair {
    Gs lazy, eager;
    Pair() { eager.lazy_clear(false); }
    void send(const Packet &p) {
        ASSERT_TRUE(lazy.packet(p.bytes()));
        ASSERT_TRUE(eager.packet(p.bytes()));
    }
    void priv(int reg, uint64_t v) {
        lazy.write_priv(reg, v);
        eager.write_priv(reg, v);
    }
    void vblank() {
        lazy.vblank();
        eager.vblank();
    }
    void same_picture(const std::string &where) {
        const ps2sim::Frame &a = lazy.frame(), &b = eager.frame();
        ASSERT_EQ(a.width, b.width) << where;
        ASSERT_EQ(a.height, b.height) << where;
        ASSERT_TRUE(a.rgb == b.rgb) << where;
    }
    void same_memory(const std::string &where) {
        const uint8_t *a = lazy.memory(), *b = eager.memory();
        for (size_t i = 0; i < 4u << 20; i += 4)
            if (std::memcmp(a + i, b + i, 4) != 0) {
                uint32_t va, vb;
                std::memcpy(&va, a + i, 4);
                std::memcpy(&vb, b + i, 4);
                FAIL() << where << ": word " << i / 4 << " (page " << i / 8192 << ") lazy "
                       << std::hex << va << " eager " << vb;
            }
    }
};

// A random sequence of operations over a few pages of memory, checked at every picture
// and at the end.
void random_sequence(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    auto base = [&] { return 32 * pick(24); }; // a page among the first 24
    Pair m;
    std::vector<std::vector<uint8_t>> saved;
    const std::string where = "seed " + std::to_string(seed);
    for (int op = 0; op < 40; ++op) {
        const std::string at = where + " op " + std::to_string(op);
        switch (pick(12)) {
        case 0:
        case 1:
        case 2:
        case 3: { // a clear: whole pages (mostly) or any rectangle, any modes, masks
            const int fbw = 1 + pick(4);
            const uint32_t fbmsk = pick(3) == 0 ? rng() & rng() : 0;
            const bool zwrite = pick(4) != 0;
            m.send(environment(frame_reg(base() / 32, fbw, kPsms[pick(8)], fbmsk),
                               zbuf_reg(base() / 32, kZPsms[pick(4)], !zwrite), test_reg(1),
                               pick(4) == 0 ? scissor(pick(64), 2047, pick(64), 2047)
                                            : scissor(0, 2047, 0, 2047)));
            int x0 = 0, y0 = 0, x1 = 64 * fbw, y1 = 32 * (1 + pick(4));
            if (pick(3) == 0)
                x0 = pick(80), y0 = pick(40), x1 = x0 + pick(200), y1 = y0 + pick(120);
            m.send(sprite(x0, y0, x1, y1, rgba(pick(256), pick(256), pick(256), pick(256)), rng()));
            break;
        }
        case 4: { // a Gouraud triangle, depth-tested or not, perhaps AA1
            m.send(environment(frame_reg(base() / 32, 1 + pick(4), kPsms[pick(4)], 0),
                               zbuf_reg(base() / 32, kZPsms[pick(4)], false), test_reg(1 + pick(3)),
                               scissor(0, 2047, 0, 2047)));
            int p[6];
            for (int &c : p)
                c = pick(256 * 16);
            m.send(triangle(p, pick(2) == 0, rng()));
            break;
        }
        case 5: { // a sprite drawn with a depth test: no longer a plain fill
            m.send(environment(frame_reg(base() / 32, 1 + pick(4), kPsms[pick(8)], 0),
                               zbuf_reg(base() / 32, kZPsms[pick(4)], false), test_reg(2),
                               scissor(0, 2047, 0, 2047)));
            const int x0 = pick(200), y0 = pick(100);
            m.send(sprite(x0, y0, x0 + 1 + pick(100), y0 + 1 + pick(100), rgba(1, 2, 3, 4), rng()));
            break;
        }
        case 6: { // a textured sprite sampling memory (a CLUT loaded for indexed modes)
            m.send(environment(frame_reg(base() / 32, 2, 0, 0), zbuf_reg(0, 0, true), test_reg(1),
                               scissor(0, 2047, 0, 2047)));
            const int x0 = pick(100), y0 = pick(100);
            m.send(tex_sprite(
                tex0(base(), 1 + pick(4), kTexPsms[pick(9)], 4 + pick(4), 4 + pick(4), base()), x0,
                y0, x0 + 1 + pick(64), y0 + 1 + pick(64)));
            break;
        }
        case 7: { // host to local, local to local, local to host
            const int psm = kTexPsms[pick(9)], w = 1 + pick(40), h = 1 + pick(40);
            if (pick(2) == 0) {
                std::vector<uint8_t> data(size_t(w * h) * 4);
                for (uint8_t &b : data)
                    b = uint8_t(rng());
                data.resize(size_t(w * h) * (psm == 0 ? 4 : psm == 1 ? 3 : 2));
                m.send(image_packet(psm, uint32_t(base()), 1 + uint32_t(pick(4)), pick(100),
                                    pick(100), w, h, data));
            } else if (pick(4) != 0) {
                m.send(local_to_local(kTexPsms[pick(4)], base(), 1 + pick(4), kTexPsms[pick(4)],
                                      base(), 1 + pick(4), pick(100), pick(100), pick(100),
                                      pick(100), w, h));
            } else {
                m.send(ad_packet({{0x53, 1}}));
            }
            break;
        }
        case 8: { // a pixel written or read
            const int psm = kPsms[pick(8)], bp = base(), x = pick(256), y = pick(128);
            if (pick(2) == 0) {
                const uint32_t v = rng();
                m.lazy.write_pixel(psm, uint32_t(bp), 4, x, y, v);
                m.eager.write_pixel(psm, uint32_t(bp), 4, x, y, v);
            } else {
                ASSERT_EQ(m.lazy.read_pixel(psm, uint32_t(bp), 4, x, y),
                          m.eager.read_pixel(psm, uint32_t(bp), 4, x, y))
                    << at;
            }
            break;
        }
        case 9: { // state saved, or an earlier one loaded
            if (saved.empty() || pick(2) == 0) {
                std::vector<uint8_t> a, b;
                m.lazy.save_state(a);
                m.eager.save_state(b);
                ASSERT_TRUE(a == b) << at;
                saved.push_back(a);
            } else {
                const auto &st = saved[size_t(pick(int(saved.size())))];
                ASSERT_TRUE(m.lazy.load_state(st));
                ASSERT_TRUE(m.eager.load_state(st));
            }
            break;
        }
        default: { // a picture of one or both circuits, asked for or not
            const int w = 8 * (1 + pick(32)), h = 8 * (1 + pick(16));
            m.priv(0x00, uint64_t(1 + pick(3)) | uint64_t(pick(2)) << 7 | uint64_t(0x80) << 8);
            for (int n = 0; n < 2; ++n) {
                const bool aligned = pick(3) != 0;
                m.priv(0x07 + 2 * n, dispfb(base() / 32, 1 + pick(4), kPsms[pick(4)],
                                            aligned ? 0 : pick(20), aligned ? 0 : pick(20)));
                m.priv(0x08 + 2 * n, display(0, 0, w, h));
            }
            m.vblank();
            if (pick(4) == 0)
                m.lazy.picture_unwanted(), m.eager.picture_unwanted();
            else
                m.same_picture(at);
            break;
        }
        }
        if (testing::Test::HasFatalFailure()) return;
    }
    m.same_memory(where);
}

TEST(LazyClear, RandomSequencesMatchEagerClears) {
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        random_sequence(seed);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// One path into memory at a time: the first 64 x 32 CT32 page cleared to kValue by a
// sprite (pending), then the path under test; the eager model must agree and the path
// must see kValue.
constexpr uint32_t kValue = 0x80336699;

struct Cleared : testing::Test {
    Pair m;
    void SetUp() override {
        m.send(environment(frame_reg(0, 1, 0, 0), zbuf_reg(100, 0, true), test_reg(1),
                           scissor(0, 2047, 0, 2047)));
        m.send(sprite(0, 0, 64, 32, kValue, 0));
    }
    // The page shown by circuit 2 at a blank: the lazy model's picture.
    const ps2sim::Frame &show_page() {
        m.priv(0x00, 2);
        m.priv(0x09, dispfb(0, 1, 0, 0, 0));
        m.priv(0x0A, display(0, 0, 64, 32));
        m.vblank();
        return m.lazy.frame();
    }
    static uint32_t rgb(const ps2sim::Frame &f, int i) {
        const uint8_t *p = &f.rgb[size_t(i) * 3];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
};

TEST_F(Cleared, TransferReadsIt) {
    m.send(local_to_local(0, 0, 1, 0, 64, 1, 5, 6, 0, 0, 4, 4));
    EXPECT_EQ(m.lazy.read_pixel(0, 64, 1, 3, 3), kValue);
    m.same_memory("local to local");
}

TEST_F(Cleared, TransferWritesIntoIt) {
    m.send(image_packet(0, 0, 1, 10, 10, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.lazy.read_pixel(0, 0, 1, 11, 10), 0x08070605u);
    EXPECT_EQ(m.lazy.read_pixel(0, 0, 1, 12, 10), kValue);
    m.same_memory("host to local");
}

TEST_F(Cleared, ClearBetweenTheTransferAndItsData) {
    // The transfer starts, then a clear makes the page pending again, then the data.
    m.send(ad_packet({{0x50, uint64_t(1) << 48}, {0x51, 0}, {0x52, 4 | 1ull << 32}, {0x53, 0}}));
    m.send(sprite(0, 0, 64, 32, 0x11111111, 0));
    Packet data;
    m.send(data.tag(1, true, 2, 0, 0).qw(~0ull, ~0ull));
    EXPECT_EQ(m.lazy.read_pixel(0, 0, 1, 3, 0), 0xFFFFFFFFu);
    m.same_memory("transfer data after a clear");
}

TEST_F(Cleared, TexturesSampleIt) {
    const struct {
        const char *what;
        uint64_t tex0;
    } cases[] = {
        {"texels in the page", tex0(0, 1, 0, 4, 4, 0)},
        // A T8 texture of zeros at page 8, its CLUT in the cleared page.
        {"CLUT in the page", tex0(256, 2, 0x13, 4, 4, 0)},
    };
    for (const auto &c : cases) {
        m.send(environment(frame_reg(4, 1, 0, 0), zbuf_reg(100, 0, true), test_reg(1),
                           scissor(0, 2047, 0, 2047)));
        m.send(tex_sprite(c.tex0, 0, 0, 8, 8));
        EXPECT_EQ(m.lazy.read_pixel(0, 128, 1, 7, 7), kValue) << c.what;
        m.same_memory(c.what);
        SetUp(); // the page pending again
    }
}

TEST_F(Cleared, DrawingOverPartOfItKeepsTheRest) {
    const int p[6] = {16 * 10, 16 * 2, 16 * 30, 16 * 20, 16 * 4, 16 * 28};
    m.send(triangle(p, true, 0));
    EXPECT_EQ(m.lazy.read_pixel(0, 0, 1, 60, 30), kValue);
    m.same_memory("triangle");
}

TEST_F(Cleared, PixelsReadAndWritten) {
    EXPECT_EQ(m.lazy.read_pixel(0x02, 0, 1, 0, 0), kValue & 0xFFFF);
    m.send(sprite(0, 0, 64, 32, 0x11223344, 0)); // pending again
    m.lazy.write_pixel(0, 0, 1, 1, 1, 7);
    m.eager.write_pixel(0, 0, 1, 1, 1, 7);
    EXPECT_EQ(m.lazy.read_pixel(0, 0, 1, 2, 1), 0x11223344u);
    m.same_memory("pixels");
}

TEST_F(Cleared, SaveHoldsItAndLoadReplacesIt) {
    std::vector<uint8_t> a, b;
    m.lazy.save_state(a);
    m.eager.save_state(b);
    EXPECT_TRUE(a == b);
    Gs fresh;
    ASSERT_TRUE(fresh.load_state(a));
    EXPECT_EQ(fresh.read_pixel(0, 0, 1, 63, 31), kValue);
    // A page pending in a model that then loads a state must not be filled over it.
    Gs other;
    other.packet(environment(frame_reg(0, 1, 0, 0), zbuf_reg(100, 0, true), test_reg(1),
                             scissor(0, 2047, 0, 2047))
                     .bytes());
    other.packet(sprite(0, 0, 64, 32, 0x12345678, 0).bytes());
    ASSERT_TRUE(other.load_state(a));
    EXPECT_EQ(other.read_pixel(0, 0, 1, 5, 5), kValue);
}

TEST_F(Cleared, LaterClearsCompose) {
    // Z24 and a frame mask keep bits of the earlier fill.
    m.send(environment(frame_reg(0, 1, 0, 0xFF00FF00u), zbuf_reg(100, 0, true), test_reg(1),
                       scissor(0, 2047, 0, 2047)));
    m.send(sprite(0, 0, 64, 32, 0x01020304, 0));
    m.send(environment(frame_reg(0, 1, 0x31, 0), zbuf_reg(100, 0, true), test_reg(1),
                       scissor(0, 2047, 0, 2047)));
    m.send(sprite(0, 0, 64, 32, 0x0A0B0C0D, 0));
    EXPECT_EQ(m.lazy.read_pixel(0, 0, 1, 9, 9), 0x800B0C0Du);
    m.same_memory("composed");
}

TEST_F(Cleared, PictureShowsIt) {
    const ps2sim::Frame &f = show_page();
    ASSERT_EQ(f.rgb.size(), 64u * 32 * 3);
    EXPECT_EQ(rgb(f, 0), 0x336699u);
    m.same_picture("picture");
    // Cleared again after the blank: the picture is still the one shown at the blank.
    m.vblank();
    m.send(sprite(0, 0, 64, 32, 0, 0));
    EXPECT_EQ(m.lazy.frame().rgb[0], 0x99);
    m.same_picture("picture after a clear");
}

TEST_F(Cleared, PictureShowsAMaskedClear) {
    // Written first, then cleared keeping some bits: the scan-out needs the words.
    m.lazy.write_pixel(0, 0, 1, 0, 0, 0x00ABCDEF);
    m.eager.write_pixel(0, 0, 1, 0, 0, 0x00ABCDEF);
    m.send(environment(frame_reg(0, 1, 0, 0x0000FF00u), zbuf_reg(100, 0, true), test_reg(1),
                       scissor(0, 2047, 0, 2047)));
    m.send(sprite(0, 0, 64, 32, 0x00010203, 0));
    const ps2sim::Frame &f = show_page();
    ASSERT_EQ(f.rgb.size(), 64u * 32 * 3);
    EXPECT_EQ(rgb(f, 0), 0x01CD03u);
    EXPECT_EQ(rgb(f, 1), 0x016603u);
    m.same_picture("masked clear");
}

} // namespace

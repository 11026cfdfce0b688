// Textured rows: the wide and the scalar finishing of a sampled row against the general
// pipeline (the texture function and fog, then draw_pixel for each pixel), over random
// texels, colours, fog, stored frame and depth words, for a table of the combinations
// programs use and a random sweep of the rest. All of memory is compared.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "psm.h"
#include "raster.h"
#include "tex_row.h"
#include "texture.h"

namespace {

using namespace ps2sim::gs;

constexpr uint32_t kFbp = 0, kZbp = 16; // pages
constexpr uint32_t kBw = 4;             // 256 pixels a row
// Words the cases draw in: the frame's pages and the depth buffer's; the rest of memory
// is compared once, at the end.
constexpr uint32_t kWindow = 32 * 2048;

struct alignas(64) Memory {
    uint32_t w[kMemWords];
};

struct RowCase {
    int fpsm = 0x00, zpsm = 0; // zpsm 0: no depth buffer
    int ztst = 1;
    bool zwrite = true;
    bool tme = true;
    int tfx = 0;
    bool tcc = true, fge = false, gouraud = false;
    int atst = -1, afail = 0;     // -1: no alpha test
    int blend[4] = {-1, 0, 0, 0}; // A, B, C, D; A = -1: no blend
    bool pabe = false, clamp = true, fba = false, aa1 = false;
    uint32_t fbmsk = 0;
    bool alias = false, date = false;
};

std::string describe(const RowCase &c) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "fpsm %#x zpsm %#x ztst %d zwrite %d tme %d tfx %d tcc %d fge %d gouraud %d "
                  "atst %d afail %d blend %d%d%d%d pabe %d clamp %d fba %d aa1 %d fbmsk %08x "
                  "alias %d date %d",
                  c.fpsm, c.zpsm, c.ztst, c.zwrite, c.tme, c.tfx, c.tcc, c.fge, c.gouraud, c.atst,
                  c.afail, c.blend[0], c.blend[1], c.blend[2], c.blend[3], c.pabe, c.clamp, c.fba,
                  c.aa1, c.fbmsk, c.alias, c.date);
    return b;
}

class TexRows : public testing::Test {
  protected:
    uint32_t seed = 77;
    uint32_t rnd(uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    }
    uint32_t word() { return rnd(1u << 16) | rnd(1u << 16) << 16; }

    std::unique_ptr<Memory> start = std::make_unique<Memory>(),
                            general = std::make_unique<Memory>(), wide = std::make_unique<Memory>(),
                            scalar = std::make_unique<Memory>();
    Layout fl, zl;
    TexEnv t;
    DrawEnv e;

    void SetUp() override {
        std::memset(start->w, 0, sizeof start->w);
        std::memcpy(general->w, start->w, sizeof start->w);
        std::memcpy(wide->w, start->w, sizeof start->w);
        std::memcpy(scalar->w, start->w, sizeof start->w);
    }

    void env(const RowCase &c) {
        build_layout(fl, c.fpsm, kBw);
        e = DrawEnv{};
        e.fpsm = c.fpsm;
        e.fl = &fl;
        e.f16 = fl.bits16;
        e.fbase = (kFbp * 2048) << fl.unit;
        e.fbmsk = e.f16 ? c.fbmsk & 0xFFFF : c.fbmsk | ~psm_info(c.fpsm)->word_mask();
        if (c.zpsm) {
            build_layout(zl, c.zpsm, kBw);
            e.zl = &zl;
            e.zk = c.zpsm == 0x30 ? Zk::k32 : c.zpsm == 0x31 ? Zk::k24 : Zk::k16;
            e.zmax = c.zpsm == 0x30 ? 0xFFFFFFFFu : c.zpsm == 0x31 ? 0xFFFFFFu : 0xFFFFu;
            e.zbase = ((c.alias ? kFbp : kZbp) * 2048) << zl.unit;
            e.ztst = c.ztst;
            e.zwrite = c.zwrite;
        }
        e.ate = c.atst >= 0;
        e.atst = std::max(c.atst, 0);
        e.aref = int(rnd(4) == 0 ? 0x80 : rnd(256));
        e.afail = c.afail;
        e.date = c.date, e.datm = rnd(2) != 0;
        e.aa1 = c.aa1;
        e.abe = c.blend[0] >= 0;
        e.blend = e.abe || e.aa1;
        e.sa = std::max(c.blend[0], 0), e.sb = c.blend[1], e.sc = c.blend[2], e.sd = c.blend[3];
        e.fix = int(rnd(256));
        e.pabe = c.pabe, e.clamp = c.clamp, e.fba = c.fba;
        e.simple = !e.f16 && (!e.ate || e.atst == 1) && !e.date &&
                   (!e.blend || (e.sa == e.sb && e.sd == 0));
        t = TexEnv{};
        t.tme = c.tme, t.tfx = c.tfx, t.tcc = c.tcc, t.fge = c.fge;
        for (int &f : t.fog)
            f = int(rnd(256));
        e.tex = &t;
    }

    // One row drawn by the three finishers over the same memory, which is then compared.
    void check(const RowCase &c, const std::string &what) {
        env(c);
        const int y = int(rnd(64));
        const int x0 = int(rnd(200));
        const int n =
            1 + int(rnd(4) == 0 ? rnd(uint32_t(256 - x0)) : rnd(uint32_t(std::min(40, 256 - x0))));
        uint32_t tex[256];
        uint8_t fog[256];
        const bool opaque = rnd(2) != 0;
        for (int i = 0; i < n; ++i) {
            tex[i] = word();
            // Alpha near the reference and at 0x80 as often as elsewhere.
            if (opaque) tex[i] = (tex[i] & 0xFFFFFF) | uint32_t(rnd(2) ? 0x80 : e.aref) << 24;
            fog[i] = uint8_t(rnd(3) == 0 ? 255 : rnd(256));
        }
        constexpr int fr = 16;
        Attr at{}, st{};
        auto colour = [&](int64_t &v, int64_t &s) {
            v = int64_t(rnd(256)) << fr;
            if (c.gouraud) {
                v += int64_t(rnd(1 << fr)) - (int64_t(10) << fr) + int64_t(rnd(20)) * (1 << fr);
                s = int64_t(rnd(6 << fr)) - (int64_t(3) << fr);
                if (rnd(50) == 0) v = int64_t(1) << 40; // beyond 32-bit lanes
            }
        };
        colour(at.r, st.r), colour(at.g, st.g), colour(at.b, st.b), colour(at.a, st.a);
        if (!c.gouraud && rnd(2)) at.a = int64_t(0x80) << fr;
        at.z = int64_t(rnd(2) ? word() & e.zmax : word()) << 16 | rnd(1 << 16);
        st.z = rnd(2) ? 0 : (int64_t(rnd(1u << 20)) - (1 << 19)) << 8;
        if (rnd(8) == 0) at.z = -at.z; // out of range at one end
        uint32_t st_w = word();        // stored words
        for (uint32_t i = 0; i < kWindow; ++i) {
            st_w = st_w * 1664525u + 1013904223u;
            start->w[i] = st_w ^ st_w >> 15;
        }
        std::memcpy(general->w, start->w, kWindow * 4);
        std::memcpy(wide->w, start->w, kWindow * 4);
        std::memcpy(scalar->w, start->w, kWindow * 4);

        const uint32_t *tx = c.tme ? tex : nullptr;
        const uint8_t *fg = c.fge ? fog : nullptr;
        finish_row_general(e, general->w, y, x0, n, tx, fg, at, st);
        finish_row_scalar(e, scalar->w, y, x0, n, tx, fg, at, st);
        bool took_wide = false;
        if (kHaveAvx2) {
            took_wide = finish_row_wide(e, wide->w, y, x0, n, tx, fg, at, st);
            if (!took_wide) finish_row_general(e, wide->w, y, x0, n, tx, fg, at, st);
        }
        const std::string where = what + ": " + describe(c) + " row " + std::to_string(y) + " x0 " +
                                  std::to_string(x0) + " n " + std::to_string(n);
        for (Memory *m : {scalar.get(), kHaveAvx2 ? wide.get() : nullptr}) {
            if (!m) continue;
            const auto d = std::mismatch(general->w, general->w + kWindow, m->w);
            ASSERT_TRUE(d.first == general->w + kWindow)
                << where << (m == wide.get() ? " (wide)" : " (scalar)") << ": word "
                << (d.first - general->w) << " general " << std::hex << *d.first << " got "
                << *d.second;
        }
        if (took_wide) ++wide_rows;
    }
    int wide_rows = 0;

    void check_all_memory() {
        EXPECT_EQ(0, std::memcmp(general->w, scalar->w, sizeof general->w));
        EXPECT_EQ(0, std::memcmp(general->w, wide->w, sizeof general->w));
    }
};

// The combinations the examples and programs use, each a few times over.
TEST_F(TexRows, CommonCombinationsMatchTheGeneralPipeline) {
    RowCase floor; // fogged perspective floor over a 24-bit depth buffer, ZALWAYS
    floor.zpsm = 0x31, floor.fge = true;
    RowCase decal; // an opaque picture
    decal.zpsm = 0x31, decal.tfx = 1, decal.tcc = false;
    RowCase sprite; // (Cs - Cd) As / 128 + Cd by the texel's alpha
    sprite.zpsm = 0x31, sprite.blend[0] = 0, sprite.blend[1] = 1, sprite.blend[2] = 0,
    sprite.blend[3] = 1;
    RowCase lit; // Gouraud, depth tested and written, alpha tested
    lit.zpsm = 0x30, lit.ztst = 2, lit.gouraud = true, lit.atst = 6, lit.afail = 0;
    RowCase glow = sprite; // additive: (Cs - 0) As / 128 + Cd
    glow.blend[1] = 2, glow.ztst = 3, glow.zwrite = false;
    RowCase cut = decal; // alpha-tested cut-outs that keep depth (FB_ONLY) or alpha
    cut.tcc = true, cut.atst = 5, cut.afail = 1;
    RowCase ct24 = sprite;
    ct24.fpsm = 0x01, ct24.blend[2] = 1;
    RowCase hl = lit;
    hl.tfx = 2, hl.afail = 3, hl.fge = true;
    const RowCase cases[] = {floor, decal, sprite, lit, glow, cut, ct24, hl};
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int k = 0; k < 12; ++k)
            check(cases[i], "case " + std::to_string(i));
    check_all_memory();
    if (kHaveAvx2) {
        EXPECT_GT(wide_rows, 80);
    }
}

// The wide finisher is made for each combination of a colour ramp, fog and the rest (alpha
// test, blending, frame mask) under each depth kind and test: every one of them, with
// every texture function.
TEST_F(TexRows, EachSpecialisedFinisherMatchesTheGeneralPipeline) {
    for (int zpsm : {0, 0x30, 0x31})
        for (int ztst = 1; ztst <= 3; ++ztst)
            for (int zwrite = 0; zwrite < 2; ++zwrite)
                for (int gouraud = 0; gouraud < 2; ++gouraud)
                    for (int fge = 0; fge < 2; ++fge)
                        for (int rest = 0; rest < 4; ++rest)
                            for (int tfx = 0; tfx < 4; ++tfx) {
                                RowCase c;
                                c.zpsm = zpsm, c.ztst = ztst, c.zwrite = zwrite != 0;
                                c.gouraud = gouraud != 0, c.fge = fge != 0;
                                c.tfx = tfx, c.tcc = rnd(2) != 0, c.fba = rnd(4) == 0;
                                c.clamp = rnd(2) != 0;
                                if (rest == 1) c.atst = int(rnd(8)), c.afail = int(rnd(4));
                                if (rest == 2) c.blend[0] = 0, c.blend[1] = 1, c.blend[2] = 0;
                                if (rest == 3) c.fbmsk = word();
                                check(c, "specialised");
                            }
    check_all_memory();
}

// Every stage's settings at random, the rare ones (16-bit buffers, DATE, AA1, shared
// frame and depth words) included: those the wide path declines go the general way.
TEST_F(TexRows, RandomSettingsMatchTheGeneralPipeline) {
    const int fpsms[] = {0x00, 0x01, 0x00, 0x01, 0x02, 0x31}; // Z24 as a frame too
    const int zpsms[] = {0, 0x30, 0x31, 0x32};
    for (int i = 0; i < 1500; ++i) {
        RowCase c;
        c.fpsm = fpsms[rnd(6)];
        c.zpsm = zpsms[rnd(4)];
        c.ztst = 1 + int(rnd(3));
        c.zwrite = rnd(3) != 0;
        c.tme = rnd(8) != 0;
        c.tfx = int(rnd(4));
        c.tcc = rnd(2) != 0;
        c.fge = rnd(2) != 0 || !c.tme;
        c.gouraud = rnd(2) != 0;
        c.atst = rnd(2) ? -1 : int(rnd(8));
        c.afail = int(rnd(4));
        if (rnd(3)) {
            for (int &b : c.blend)
                b = int(rnd(4));
        }
        c.pabe = rnd(4) == 0;
        c.clamp = rnd(3) != 0;
        c.fba = rnd(4) == 0;
        c.aa1 = rnd(8) == 0;
        c.fbmsk = rnd(4) == 0 ? word() : rnd(8) == 0 ? 0xFF000000u : 0;
        c.alias = rnd(16) == 0;
        c.date = rnd(16) == 0;
        check(c, "random " + std::to_string(i));
    }
    check_all_memory();
}

// A plane's values along a row, eight lanes at a time in 32 or 64 bits or one by one,
// against its exact stepping: small and huge divisors, steps and starting values.
TEST(RowSteps, MatchTheExactStepping) {
    uint32_t seed = 5;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto wide = [&](int bits) { // a signed value of up to 2^(bits - 1)
        uint64_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 16 | rnd(1u << 16);
        return int64_t(v >> (64 - bits)) - (int64_t(1) << (bits - 1));
    };
    for (int i = 0; i < 3000; ++i) {
        ExactPlane p;
        const int scale = int(rnd(4));
        p.d = 1 + (scale == 0 ? int64_t(rnd(300))
                              : wide(scale == 1   ? 24
                                     : scale == 2 ? 34
                                                  : 46) &
                                    ((int64_t(1) << 46) - 1));
        p.n0 = wide(scale == 3 ? 56 : scale == 0 ? 16 : 40);
        p.nx = rnd(8) == 0 ? 0 : wide(scale == 3 ? 40 : scale == 0 ? 12 : 30); // 0: level
        p.ny = wide(20);
        p.x0 = int64_t(rnd(4096)), p.y0 = int64_t(rnd(4096));
        RowStep s;
        const int x0 = int(rnd(1024)), y = int(rnd(1024));
        s.init(p, x0, y);
        const int n = 1 + int(rnd(rnd(4) ? 40 : 2048));
        const int64_t lo = rnd(2) ? 0 : -kTexCoordLimit, hi = lo == 0 ? 255 : kTexCoordLimit;
        int32_t got[kMaxRun];
        step_row(s, n, lo, hi, got);
        RowStep t = s;
        for (int k = 0; k < n; ++k, t.next())
            ASSERT_EQ(got[k], int32_t(std::clamp(t.q, lo, hi)))
                << "plane " << i << " pixel " << k << " of " << n << " d " << p.d << " nx " << p.nx;
    }
}

} // namespace

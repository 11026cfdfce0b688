// The sampler's wide paths against the plain one, a pixel at a time, over every texel
// format, filter and wrap mode, rows of coordinates that step as real primitives' do
// (magnified, minified, mirrored, one texel row throughout) and coordinates far outside
// the texture, over random memory.
#include <bit>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "texture.h"

namespace {

using namespace ps2sim;
using gs::TexKind;

struct alignas(64) Memory {
    uint32_t w[gs::kMemWords];
};

struct Format {
    int psm;
    TexKind kind;
};
constexpr Format kFormats[] = {
    {kPsmCT32, TexKind::k32},   {kPsmZ32, TexKind::k32},   {kPsmCT24, TexKind::k24},
    {kPsmCT16, TexKind::k16},   {kPsmCT16S, TexKind::k16}, {kPsmT8, TexKind::kT8},
    {kPsmT4, TexKind::kT4},     {kPsmT8H, TexKind::kT8H},  {kPsmT4HL, TexKind::kT4HL},
    {kPsmT4HH, TexKind::kT4HH},
};

class Sampler : public testing::Test {
  protected:
    std::unique_ptr<Memory> mem = std::make_unique<Memory>();
    std::unique_ptr<gs::Layout[]> layouts = std::make_unique<gs::Layout[]>(7);
    uint32_t palette[256];
    std::mt19937 rng{22};

    void SetUp() override {
        for (uint32_t &w : mem->w)
            w = uint32_t(rng());
        for (uint32_t &p : palette)
            p = uint32_t(rng());
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // A texture of 2^tw x 2^th texels, its levels below it in memory; bases near the top
    // of memory so that some levels wrap round it.
    gs::TexEnv env(const Format &f, int tw, int th, int wms, int wmt, int mxl) {
        gs::TexEnv t;
        t.tme = true;
        t.kind = f.kind;
        t.mxl = mxl;
        t.sscale = float(1 << tw), t.tscale = float(1 << th);
        t.wms = wms, t.wmt = wmt;
        t.ta0 = pick(0, 255), t.ta1 = pick(0, 255), t.aem = pick(0, 1);
        t.palette = palette;
        const int minu = pick(0, 1023), maxu = pick(0, 1023);
        const int minv = pick(0, 1023), maxv = pick(0, 1023);
        for (int n = 0; n <= mxl; ++n) {
            gs::TexLevel &lv = t.lv[n];
            lv.w = std::max(8, (1 << tw) >> n), lv.h = std::max(8, (1 << th) >> n);
            const uint32_t bw = uint32_t(std::max(1, lv.w / 64));
            gs::build_layout(layouts[n], f.psm, bw);
            lv.l = &layouts[n];
            const uint32_t bp = uint32_t(pick(0, 16383)) & ~31u;
            lv.base = gs::blocks_to_units(bp, lv.l->unit);
            lv.minu = wms == 3 ? (minu >> n) & (lv.w - 1) : minu >> n;
            lv.maxu = maxu >> n;
            lv.minv = wmt == 3 ? (minv >> n) & (lv.h - 1) : minv >> n;
            lv.maxv = maxv >> n;
        }
        return t;
    }

    // Rows of n pixels: u from u0 by du, v from v0 by dv (sixteenths), q from q0 by dq.
    void check_row(const gs::TexEnv &t, int32_t u0, int32_t du, int32_t v0, int32_t dv, float q0,
                   float dq, int n, const char *what) {
        std::vector<int32_t> u(static_cast<size_t>(n)), v(static_cast<size_t>(n));
        std::vector<float> q(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            u[size_t(i)] =
                std::clamp<int32_t>(u0 + du * i, -gs::kTexCoordLimit, gs::kTexCoordLimit);
            v[size_t(i)] =
                std::clamp<int32_t>(v0 + dv * i, -gs::kTexCoordLimit, gs::kTexCoordLimit);
            q[size_t(i)] = q0 + dq * float(i);
        }
        check(t, u, v, q, what);
    }
    void check(const gs::TexEnv &t, const std::vector<int32_t> &u, const std::vector<int32_t> &v,
               const std::vector<float> &q, const char *what) {
        const int n = int(u.size());
        std::vector<uint32_t> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));
        gs::sample_span(t, mem->w, u.data(), v.data(), q.data(), n, got.data());
        gs::sample_span_reference(t, mem->w, u.data(), v.data(), q.data(), n, want.data());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(got[size_t(i)], want[size_t(i)])
                << what << ": pixel " << i << " of " << n << " at (" << u[size_t(i)] << ", "
                << v[size_t(i)] << ") q " << q[size_t(i)] << ", kind " << int(t.kind) << " wrap "
                << t.wms << "/" << t.wmt << " level 0 " << t.lv[0].w << "x" << t.lv[0].h << " mxl "
                << t.mxl << " mmin " << t.mmin << " mmag " << t.mmag;
    }
};

TEST_F(Sampler, WidePathsEqualThePlainOneOverFormatsFiltersAndWraps) {
    // Steps per pixel in sixteenths of a texel: magnified, 1:1, minified by 1.5 (16
    // columns for eight pixels still), 3 and 40, mirrored; and rows that cross a texel
    // row throughout.
    constexpr int32_t kSteps[] = {0, 3, 7, 16, 24, 48, 640, -5, -16, -40};
    constexpr int kLengths[] = {1, 7, 8, 9, 16, 17, 31, 100, 640};
    for (const Format &f : kFormats)
        for (int wms = 0; wms < 4; ++wms)
            for (int wmt = 0; wmt < 4; ++wmt)
                for (int filter = 0; filter < 4; ++filter) {
                    const int tw = pick(3, 10), th = pick(3, 10);
                    // 0, 1: one level, nearest or bilinear; 2: levels by the LOD of each
                    // pixel's Q (trilinear); 3: levels at a fixed LOD.
                    const int mxl = filter < 2 ? 0 : pick(1, 6);
                    gs::TexEnv t = env(f, tw, th, wms, wmt, mxl);
                    t.mmag = filter == 1 || pick(0, 1);
                    t.mmin = filter < 2 ? int(t.mmag) : pick(0, 5);
                    t.lcm = filter == 3;
                    t.lshift = pick(0, 3), t.k16 = pick(-64, 64);
                    for (int32_t du : kSteps)
                        for (int k = 0; k < 3; ++k) {
                            const int n = kLengths[pick(0, int(std::size(kLengths)) - 1)];
                            // Somewhere in the texture, or past its edges, negative, huge.
                            const int32_t u0 = pick(0, 4) == 0 ? pick(-1 << 24, 1 << 24)
                                                               : pick(-64, (16 << tw) + 64);
                            const int32_t v0 = pick(0, 4) == 0 ? pick(-1 << 24, 1 << 24)
                                                               : pick(-64, (16 << th) + 64);
                            const int32_t dv = pick(0, 2) ? 0 : pick(-20, 20);
                            const float q0 = float(pick(1, 400)) / 64.0f;
                            const float dq = pick(0, 1) ? 0.0f : float(pick(-8, 8)) / 4096.0f;
                            check_row(t, u0, du, v0, dv, q0, dq, n, "row");
                            if (HasFatalFailure()) return;
                        }
                }
}

TEST_F(Sampler, CoordinatesAtTheLimitsAndScattered) {
    for (const Format &f : kFormats)
        for (int wrap = 0; wrap < 4; ++wrap) {
            gs::TexEnv t = env(f, pick(3, 10), pick(3, 10), wrap, 3 - wrap, 0);
            t.mmag = true;
            const int32_t lim = gs::kTexCoordLimit;
            check_row(t, -lim, 0, lim, 0, 1, 0, 24, "both limits");
            check_row(t, lim - 8 * 16, 16, -lim, 0, 1, 0, 24, "up to the limit");
            check_row(t, -lim, 1 << 20, 0, 0, 1, 0, 40, "from one limit to the other");
            check_row(t, 2047 * 16, 1, 2047 * 16 + 8, 0, 1, 0, 40, "at column and row 2047");
            for (int32_t du : {16, 17, 40, 200})
                check_row(t, pick(-99999, 99999), du, pick(-99999, 99999), 0, 1, 0, gs::kMaxRun,
                          "a row of the longest run over many texture widths");
            std::vector<int32_t> u(200), v(200);
            std::vector<float> q(200, 1.0f);
            for (size_t i = 0; i < u.size(); ++i)
                u[i] = pick(-lim, lim), v[i] = pick(-lim, lim);
            check(t, u, v, q, "scattered");
            if (HasFatalFailure()) return;
        }
}

} // namespace

namespace {

// Perspective rows: S/Q and T/Q of whole rows against tex_coord of each pixel, over
// planes that change along the row or not (floors), reach the coordinate limits, divide
// by a Q of zero or change sign.
TEST(StqRow, EqualsEachPixelsCoordinates) {
    if (!gs::kHaveAvx2) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(7);
    auto real = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    const double kSpecial[] = {0.0, -0.0, 1e-300, -1e-300, 1e300};
    for (int round = 0; round < 4000; ++round) {
        gs::TexEnv t;
        t.tme = true;
        t.sscale = float(1 << (round % 11)), t.tscale = float(1 << ((round / 11) % 11));
        gs::TexPrim p;
        gs::FloatPlane *planes[3] = {&p.s, &p.t, &p.q};
        for (gs::FloatPlane *pl : planes) {
            pl->a0 = real(-4, 4), pl->ax = real(-1, 1) / 4096, pl->ay = real(-1, 1) / 4096;
            pl->x0 = real(0, 10000), pl->y0 = real(0, 10000);
            switch (rng() % 6) {
            case 0:
                pl->ax = 0;
                break; // the same along rows
            case 1:
                pl->ax = -0.0;
                break;
            case 2:
                pl->a0 = kSpecial[rng() % 5];
                pl->ax = 0;
                pl->ay = 0;
                break;
            case 3:
                pl->ax *= 1e6;
                break; // far beyond the limit
            default:
                break;
            }
        }
        const int y = int(rng() % 2048), x0 = int(rng() % 2048);
        const int n = 1 + int(rng() % std::min(100, 2048 - x0));
        int32_t u[100], v[100];
        float q[100];
        gs::stq_row_avx2(t, p, y, x0, n, u, v, q);
        for (int i = 0; i < n; ++i) {
            const double x = double(x0 + i);
            const gs::TexCoord c =
                gs::tex_coord(t, 0, 0, p.s.row(y) + p.s.step() * x, p.t.row(y) + p.t.step() * x,
                              p.q.row(y) + p.q.step() * x, 255);
            ASSERT_EQ(u[i], c.u16) << "round " << round << " pixel " << i;
            ASSERT_EQ(v[i], c.v16) << "round " << round << " pixel " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(q[i]), std::bit_cast<uint32_t>(c.q))
                << "round " << round << " pixel " << i;
        }
    }
}

} // namespace

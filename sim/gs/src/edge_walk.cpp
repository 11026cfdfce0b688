#include "edge_walk.h"

#include <algorithm>
#include <cstdlib>
#include <immintrin.h>

#include "blend.h"
#include "choices.h"
#include "simd.h"
#include "span_values.h"
#include "texture.h"

namespace ps2sim::gs {

bool g_fast_rows = true;
bool g_small_triangles = true;

namespace {

constexpr int64_t kLimit = int64_t{1} << 60;
// Triangles whose rows and width stay within these take small_avx2.
constexpr int kSmallRows = 32, kSmallCols = 32;
// Narrower ones take tiny_avx2.
constexpr int kTinyCols = 8;
// Numerators below this in magnitude are divided in 64 bits: the same floors and
// ceilings as in 128, without the slow 128-bit division.
constexpr i128 kNarrow = i128{1} << 62;

int attr(const Vertex &v, int k) {
    switch (k) {
    case 0:
        return v.r;
    case 1:
        return v.g;
    case 2:
        return v.b;
    default:
        return v.a;
    }
}
int64_t attr64(const Vertex &v, int k) {
    return k == 4 ? int64_t(v.z) : int64_t(attr(v, k));
}
bool within_reach(const Vertex &v) {
    return v.x > -kCoordReach && v.x < kCoordReach && v.y > -kCoordReach && v.y < kCoordReach;
}

} // namespace

bool Triangle::init(const Vertex *vs) {
    v = vs;
    for (int i = 0; i < 3; ++i) {
        if (!within_reach(vs[i])) return false;
        x[i] = vs[i].x, y[i] = vs[i].y;
    }
    int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0) return false;
    const int64_t s = area > 0 ? 1 : -1;
    d = area * s;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int64_t dx = x[j] - x[i], dy = y[j] - y[i];
        ax[i] = -16 * s * dy;
        by[i] = 16 * s * dx;
        c[i] = s * (dy * x[i] - dx * y[i]);
        incl[i] = ax[i] > 0 || (ax[i] == 0 && by[i] > 0);
    }
    for (int k = 0; k < 5; ++k) {
        const int64_t a0 = attr64(vs[0], k), a1 = attr64(vs[1], k), a2 = attr64(vs[2], k);
        const int64_t nx = (a1 - a0) * (y[2] - y[0]) - (a2 - a0) * (y[1] - y[0]);
        const int64_t ny = (a2 - a0) * (x[1] - x[0]) - (a1 - a0) * (x[2] - x[0]);
        p[k] = {i128{a0} * d, nx * s, ny * s};
    }
    return true;
}

bool Triangle::inside(int64_t px, int64_t py) const {
    for (int i = 0; i < 3; ++i) {
        const int64_t f = ax[i] * px + by[i] * py + c[i];
        if (incl[i] ? f < 0 : f <= 0) return false;
    }
    return true;
}

int64_t Triangle::eval(int k, int64_t px, int64_t py, int frac) const {
    const Plane &q = p[k];
    const i128 n = q.n0 + i128{q.nx} * (16 * px - x[0]) + i128{q.ny} * (16 * py - y[0]);
    // Two 64-bit divisions (whole part, then fraction of the remainder) where the values
    // allow: the same floor as the 128-bit division, several times faster.
    constexpr i128 kSmall = i128{1} << 61;
    if (n > -kSmall && n < kSmall && d < (int64_t{1} << 46)) {
        const int64_t nn = int64_t(n);
        const int64_t whole = floor_div<int64_t>(nn, d), rem = nn - whole * d;
        if (whole > -(int64_t{1} << 44) && whole < (int64_t{1} << 44))
            return whole * (int64_t{1} << frac) + (rem << frac) / d;
    }
    return saturate(floor_div<i128>(n * (i128{1} << frac), d), kLimit);
}

int64_t Triangle::step_x(int k, int frac) const {
    const i128 n = i128{p[k].nx} * (int64_t{16} << frac);
    if (n > -kNarrow && n < kNarrow) return saturate(ceil_div<int64_t>(int64_t(n), d), kLimit);
    return saturate(ceil_div<i128>(n, d), kLimit);
}

namespace {

// floor(n / d) and the remainder for one d > 0 and many n, |n| < 2^62: the quotient from
// the reciprocal in double, off by little, then set right by the remainder; no division.
struct Divider {
    int64_t d;
    double inv;
    explicit Divider(int64_t den) : d(den), inv(1.0 / double(den)) {}
    int64_t floor(int64_t n, int64_t &r) const {
        int64_t q = int64_t(double(n) * inv);
        r = n - q * d;
        while (r < 0)
            r += d, --q;
        while (r >= d)
            r -= d, ++q;
        return q;
    }
};

// floor((a + b * py) / d) for successive rows without a division per row.
template <class T> struct Stepper {
    T q, r, dq, dr, d;
    void init(T a, T b, T den, int64_t py) {
        d = den;
        const T n = a + b * T(py);
        q = floor_div<T>(n, d), r = n - q * d;
        dq = floor_div<T>(b, d), dr = b - dq * d;
    }
    void next() {
        q += dq, r += dr;
        if (r >= d) r -= d, ++q;
    }
    void prev() {
        q -= dq, r -= dr;
        if (r < 0) r += d, --q;
    }
};

// Doubles to 64-bit integers, for values below 2^51 in magnitude.
GS_AVX2 inline __m256i to_int64(__m256d v) {
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(v, magic)),
                            _mm256_castpd_si256(magic));
}

// RowPlanes::init64's steppers of the four colour planes side by side in double precision,
// where every numerator is an integer below 2^53 (exact in a double) and every quotient
// below 2^48 (so the estimate from the reciprocal is off by less than 2^-4, and the
// remainder n - q d is exact): the same quotients and remainders as the scalar floors. False where
// a bound fails.
GS_AVX2 bool colour_avx2(const Triangle &t, int py, Stepper<int64_t> *start, int64_t *step,
                         int64_t (*lanes)[4]) {
    constexpr int f = choice::kColourFraction;
    alignas(32) double n0[4], nx[4], ny[4];
    for (int k = 0; k < 4; ++k) {
        // |n0| = |a0| d < 2^37, |nx|, |ny| < 2^31 (init64 checks): exact.
        n0[k] = double(int64_t(t.p[k].n0)), nx[k] = double(t.p[k].nx), ny[k] = double(t.p[k].ny);
    }
    const __m256d vn0 = _mm256_load_pd(n0), vnx = _mm256_load_pd(nx), vny = _mm256_load_pd(ny);
    const __m256d d = _mm256_set1_pd(double(t.d)), inv = _mm256_set1_pd(1.0 / double(t.d));
    // S = n0 - nx x0 - ny y0: each product below 2^52, the sum exact.
    const __m256d sv =
        _mm256_sub_pd(_mm256_sub_pd(vn0, _mm256_mul_pd(vnx, _mm256_set1_pd(double(t.x[0])))),
                      _mm256_mul_pd(vny, _mm256_set1_pd(double(t.y[0]))));
    const __m256d b = _mm256_mul_pd(vny, _mm256_set1_pd(double(int64_t{16} << f)));
    const __m256d abs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    // |nx| < 2^31 (the products above), |S 2^f| < 2^52 and |b py| < 2^51: the row's
    // numerator below 2^53.
    const __m256d big = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(sv, abs), _mm256_set1_pd(0x1p36), _CMP_GE_OQ),
                     _mm256_cmp_pd(_mm256_and_pd(b, abs), _mm256_set1_pd(0x1p40), _CMP_GE_OQ)),
        _mm256_cmp_pd(_mm256_and_pd(vnx, abs), _mm256_set1_pd(0x1p31), _CMP_GE_OQ));
    if (_mm256_movemask_pd(big)) return false;
    const __m256d n = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(sv, _mm256_set1_pd(double(1 << f))),
                                                  _mm256_set1_pd(double(t.d - 1))),
                                    _mm256_mul_pd(b, _mm256_set1_pd(double(py))));
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    __m256d far = zero;
    auto floor = [&](__m256d v, __m256d &r) GS_AVX2 {
        // v / d - 1/2 is estimated within 2^-4: its floor is floor(v / d) or one below.
        __m256d q = _mm256_floor_pd(_mm256_sub_pd(_mm256_mul_pd(v, inv), half));
        far = _mm256_or_pd(
            far, _mm256_cmp_pd(_mm256_and_pd(q, abs), _mm256_set1_pd(0x1p48), _CMP_GE_OQ));
        r = _mm256_sub_pd(v, _mm256_mul_pd(q, d)); // 0 <= r < 2 d, exact
        const __m256d over = _mm256_cmp_pd(r, d, _CMP_GE_OQ);
        q = _mm256_add_pd(q, _mm256_and_pd(over, one));
        r = _mm256_sub_pd(r, _mm256_and_pd(over, d));
        return q;
    };
    __m256d r0, dr, sr;
    const __m256d q0 = floor(n, r0), dq = floor(b, dr);
    // The x step rounded up: -floor(-nx 2^(f + 4) / d).
    const __m256d sq = floor(_mm256_mul_pd(vnx, _mm256_set1_pd(-double(int64_t{16} << f))), sr);
    if (_mm256_movemask_pd(far)) return false;
    int64_t(*q)[4] = lanes; // q, r, dq, dr of each plane
    _mm256_store_si256(reinterpret_cast<__m256i *>(q[0]), to_int64(q0));
    _mm256_store_si256(reinterpret_cast<__m256i *>(q[1]), to_int64(r0));
    _mm256_store_si256(reinterpret_cast<__m256i *>(q[2]), to_int64(dq));
    _mm256_store_si256(reinterpret_cast<__m256i *>(q[3]), to_int64(dr));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(step), to_int64(_mm256_sub_pd(zero, sq)));
    for (int k = 0; k < 4; ++k)
        start[k] = {q[0][k], q[1][k], q[2][k], q[3][k], t.d};
    return true;
}

// The attribute planes row by row: the value at x = 0 of the current row rounded up, and
// the x steps rounded up. Interior spans and edge pixels read the same values. The rows
// step in 64 bits when every row of the scissor keeps the numerators in range (small and
// most other triangles), else in 128.
struct RowPlanes {
    Stepper<int64_t> start[5];
    Stepper<i128> wide_start[5];
    int64_t step[5] = {};
    int64_t cur[5] = {}; // the current row's values at x = 0, held within the limit
    int row = 0;
    int k0 = 0; // first plane stepped: 4 (depth only) when not shaded
    bool wide = false;
    // Every row's values over the scissor's range step in 64 bits within the limit, so
    // none needs the clamp (small triangles and most others).
    bool exact64 = false;
    bool shaded = false;
    const Vertex *last = nullptr;
    // The colour planes' steppers lane by lane (q, r, dq, dr) where colour_avx2 set them up.
    alignas(32) int64_t lanes[4][4];
    bool lanes_set = false;

    // init's steppers without 128-bit products, where the magnitudes allow: the numerator
    // at row py is (S 2^f + d - 1 + b py) with S = n0 - nx x0 - ny y0 and b = 16 ny 2^f;
    // S and b divided by d first leave a remainder part that fits 64 bits. The same
    // quotients and remainders as init's; false where a bound fails (init then goes on).
    bool init64(const Triangle &t, int py) {
        constexpr int64_t k31 = int64_t{1} << 31;
        if (t.d >= int64_t{1} << 29) return false;
        const Divider div(t.d);
        lanes_set = k0 == 0 && kHaveAvx2 && colour_avx2(t, py, start, step, lanes);
        const int k1 = lanes_set ? 4 : k0;
        for (int k = k1; k < 5; ++k) {
            const int frac = k == 4 ? choice::kDepthFraction : choice::kColourFraction;
            const Plane &p = t.p[k];
            if (p.nx <= -k31 || p.nx >= k31 || p.ny <= -k31 || p.ny >= k31) return false;
            // |n0| = |a0| d < 2^61, |nx x0|, |ny y0| < 2^51.
            const int64_t s = int64_t(p.n0) - p.nx * t.x[0] - p.ny * t.y[0];
            int64_t sr, br, mr, nr;
            const int64_t sq = div.floor(s, sr);
            const int64_t b = p.ny * (int64_t{16} << frac);
            const int64_t bq = div.floor(b, br);
            if (sq <= -(int64_t{1} << 42) || sq >= int64_t{1} << 42) return false;
            if (bq <= -(int64_t{1} << 47) || bq >= int64_t{1} << 47) return false;
            const int64_t m = sr * (int64_t{1} << frac) + (t.d - 1) + br * py; // >= 0
            const int64_t mq = div.floor(m, mr);
            start[k] = {sq * (int64_t{1} << frac) + bq * py + mq, mr, bq, br, t.d};
            const uint64_t q = uint64_t(start[k].q) + (uint64_t{1} << 59);
            if (q >= uint64_t{1} << 60) return false;
            step[k] = -div.floor(-p.nx * (int64_t{16} << frac), nr); // rounded up
        }
        return true;
    }

    void init(const Triangle &t, bool iip, int py) {
        shaded = iip;
        last = &t.v[2];
        row = py;
        k0 = shaded ? 0 : 4;
        if (g_fast_rows && init64(t, py)) {
            wide = false, exact64 = true;
            const uint8_t c[4] = {last->r, last->g, last->b, last->a};
            for (int k = 0; k < k0; ++k)
                cur[k] = int64_t(c[k]) << choice::kColourFraction;
            latch();
            return;
        }
        lanes_set = false; // init64 gave up after the colour planes
        i128 a[5], b[5];
        wide = false;
        for (int k = k0; k < 5; ++k) {
            const int frac = k == 4 ? choice::kDepthFraction : choice::kColourFraction;
            const Plane &q = t.p[k];
            const i128 one = i128{1} << frac;
            b[k] = i128{q.ny} * (int64_t{16} << frac);
            a[k] = (q.n0 - i128{q.nx} * t.x[0] - i128{q.ny} * t.y[0]) * one + (t.d - 1) + b[k] * py;
            // Rows move at most 2047 from here (the scissor's range).
            const i128 ab = a[k] < 0 ? -a[k] : a[k], bb = b[k] < 0 ? -b[k] : b[k];
            if (bb >= kNarrow / 4096 || ab >= kNarrow / 2) wide = true;
            step[k] = t.step_x(k, frac);
        }
        for (int k = k0; k < 5; ++k)
            if (wide)
                wide_start[k].init(a[k], b[k], t.d, 0);
            else
                start[k].init(int64_t(a[k]), int64_t(b[k]), t.d, 0);
        // Large numerators often have small quotients (a large triangle, a deep depth
        // range): the remainders stay below d, so the rows step in 64 bits when the
        // quotients do over the scissor's range.
        if (wide) {
            bool fits = true;
            for (int k = k0; k < 5; ++k) {
                const Stepper<i128> &w = wide_start[k];
                const i128 q = w.q < 0 ? -w.q : w.q, dq = w.dq < 0 ? -w.dq : w.dq;
                if (q >= kNarrow / 2 || dq >= kNarrow / 4096) fits = false;
            }
            if (fits) {
                for (int k = k0; k < 5; ++k) {
                    const Stepper<i128> &w = wide_start[k];
                    start[k] = {int64_t(w.q), int64_t(w.r), int64_t(w.dq), int64_t(w.dr), t.d};
                }
                wide = false;
            }
        }
        // q0 + m dq <= q <= q0 + m (dq + 1) for rows m < 2048 away: below 2^60 with these.
        exact64 = !wide;
        for (int k = k0; k < 5 && exact64; ++k) {
            const uint64_t q = uint64_t(start[k].q) + (uint64_t{1} << 59);
            const uint64_t dq = uint64_t(start[k].dq) + (uint64_t{1} << 47);
            if (q >= uint64_t{1} << 60 || dq >= uint64_t{1} << 48) exact64 = false;
        }
        // Flat colour: that of the last vertex, with no x step.
        const uint8_t c[4] = {last->r, last->g, last->b, last->a};
        for (int k = 0; k < k0; ++k)
            cur[k] = int64_t(c[k]) << choice::kColourFraction;
        latch();
    }
    void latch() {
        if (wide)
            for (int k = k0; k < 5; ++k)
                cur[k] = saturate(wide_start[k].q, kLimit);
        else
            for (int k = k0; k < 5; ++k)
                cur[k] = std::clamp(start[k].q, -kLimit, kLimit);
    }
    template <class F> void each(F f) {
        if (wide)
            for (int k = k0; k < 5; ++k)
                f(wide_start[k]);
        else
            for (int k = k0; k < 5; ++k)
                f(start[k]);
    }
    void next() {
        ++row;
        each([](auto &s) { s.next(); });
        latch();
    }
    void prev() {
        --row;
        each([](auto &s) { s.prev(); });
        latch();
    }
    void seek(int py) {
        while (row < py)
            next();
        while (row > py)
            prev();
    }
    // Plane k at pixel x of the current row; flat colour when not shaded.
    int64_t at(int k, int64_t x) const {
        return int64_t(uint64_t(cur[k]) + uint64_t(x) * uint64_t(step[k]));
    }
    Attr attr(int64_t x) const { return {at(0, x), at(1, x), at(2, x), at(3, x), at(4, x)}; }
    Attr steps() const {
        return shaded ? Attr{step[0], step[1], step[2], step[3], step[4]}
                      : Attr{0, 0, 0, 0, step[4]};
    }
};

// Four 64-bit steppers side by side (Stepper::next in each lane, without branches).
struct Stepper4 {
    __m256i q, r, dq, dr, d, d1; // d1: d - 1
};
GS_AVX2 inline __m256i load4(const int64_t *v) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(v));
}
GS_AVX2 inline void step4(Stepper4 &s) {
    s.r = _mm256_add_epi64(s.r, s.dr);
    const __m256i carry = _mm256_cmpgt_epi64(s.r, s.d1); // r >= d: all ones
    s.q = _mm256_sub_epi64(_mm256_add_epi64(s.q, s.dq), carry);
    s.r = _mm256_sub_epi64(s.r, _mm256_and_si256(carry, s.d));
}

// The rows of walk_triangle where the planes step in 64 bits with no clamp
// (RowPlanes::exact64): the colour planes in the four lanes of one stepper, depth and the
// three edges in those of another, so that a row costs a few vector steps.
struct RowWalk {
    Stepper4 cs, os;
    int64_t hby = 0, hc = 1, hmin = 0; // a row with hby * py + hc < hmin is empty
    // Indices into the row's stored values: 1-3 the edges, 4 and 5 the scissor's sides.
    int lo_at[2] = {4, 4}, hi_at[2] = {5, 5};
    alignas(32) int64_t row[8];

    GS_AVX2 void init(const DrawEnv &e, const Triangle &t, const RowPlanes &pl,
                      const Stepper<int64_t> *bound, const int *kind) {
        alignas(32) int64_t cl[5][4], ol[5][4]; // q, r, dq, dr, d of each lane
        auto lane = [](int64_t(*l)[4], int i, const Stepper<int64_t> &s) {
            l[0][i] = s.q, l[1][i] = s.r, l[2][i] = s.dq, l[3][i] = s.dr, l[4][i] = s.d;
        };
        for (int k = 0; k < 4 && !pl.lanes_set; ++k) {
            if (k >= pl.k0)
                lane(cl, k, pl.start[k]);
            else
                lane(cl, k, {pl.cur[k], 0, 0, 0, 1}); // flat: held
        }
        lane(ol, 0, pl.start[4]);
        int nlo = 0, nhi = 0;
        for (int i = 0; i < 3; ++i) {
            if (kind[i] != 0) {
                lane(ol, i + 1, bound[i]);
                (kind[i] > 0 ? lo_at[nlo++] : hi_at[nhi++]) = i + 1;
            } else {
                lane(ol, i + 1, {0, 0, 0, 0, 1});
                hby = t.by[i], hc = t.c[i], hmin = t.incl[i] ? 0 : 1;
            }
        }
        const __m256i one = _mm256_set1_epi64x(1);
        if (pl.lanes_set) {
            const __m256i d = _mm256_set1_epi64x(t.d);
            cs = {load4(pl.lanes[0]),
                  load4(pl.lanes[1]),
                  load4(pl.lanes[2]),
                  load4(pl.lanes[3]),
                  d,
                  _mm256_sub_epi64(d, one)};
        } else {
            cs = {load4(cl[0]), load4(cl[1]), load4(cl[2]),
                  load4(cl[3]), load4(cl[4]), _mm256_sub_epi64(load4(cl[4]), one)};
        }
        os = {load4(ol[0]), load4(ol[1]), load4(ol[2]),
              load4(ol[3]), load4(ol[4]), _mm256_sub_epi64(load4(ol[4]), one)};
        row[4] = e.sx0, row[5] = int64_t(e.sx1) + 1;
    }
    // Row py's span [lo, hi) and whether it has pixels; the colour planes' values at x = 0
    // in cq and depth's in row[0]; then on to the next row.
    GS_AVX2 bool next(int py, int64_t &lo, int64_t &hi, __m256i &cq) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(row), os.q);
        lo = std::max({row[4], row[lo_at[0]], row[lo_at[1]]});
        hi = std::min({row[5], row[hi_at[0]], row[hi_at[1]]});
        cq = cs.q;
        step4(cs);
        step4(os);
        return hby * py + hc >= hmin && lo < hi;
    }
};

// walk_triangle's rows through RowWalk: the spans and values are those of the general loop.
GS_AVX2 void walk_rows_avx2(const DrawEnv &e, const Triangle &t, uint32_t *mem, const RowPlanes &pl,
                            const Stepper<int64_t> *bound, const int *kind, int row0, int row1) {
    RowWalk w;
    w.init(e, t, pl, bound, kind);
    const __m256i cstep = _mm256_setr_epi64x(pl.step[0], pl.step[1], pl.step[2], pl.step[3]);
    const __m256i cstep_hi = _mm256_srli_epi64(cstep, 32);
    const uint64_t zstep = uint64_t(pl.step[4]);

    const Attr st = pl.steps();
    const Spans spans = pick_spans(e);
    auto next_row = [&](int py, RowSpan &s) GS_AVX2 {
        int64_t lo, hi;
        __m256i cq;
        const bool on = w.next(py, lo, hi, cq);
        if (on) {
            // Colour at lo: q + lo * step modulo 2^64, lo being below 2^11.
            const __m256i x = _mm256_set1_epi64x(lo);
            const __m256i at = _mm256_add_epi64(
                cq, _mm256_add_epi64(_mm256_mul_epu32(x, cstep),
                                     _mm256_slli_epi64(_mm256_mul_epu32(x, cstep_hi), 32)));
            s.x0 = int(lo), s.x1 = int(hi);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(&s.at.r), at);
            s.at.z = int64_t(uint64_t(w.row[0]) + uint64_t(lo) * zstep);
        }
        return on;
    };
    auto draw = [&](int py, const RowSpan &s) GS_AVX2 {
        (s.x1 - s.x0 <= spans.short_max ? spans.short_fn : spans.long_fn)(e, mem, py, s.x0, s.x1,
                                                                          s.at, st);
    };
    for (int py = row0; py < row1;) {
        RowSpan a, b;
        const bool on_a = next_row(py, a);
        if (spans.pair_fn && (py & 1) == 0 && py + 1 < row1) {
            const bool on_b = next_row(py + 1, b);
            if (on_a && on_b) {
                spans.pair_fn(e, mem, py, a, b, st);
            } else {
                if (on_a) draw(py, a);
                if (on_b) draw(py + 1, b);
            }
            py += 2;
            continue;
        }
        if (on_a) draw(py, a);
        ++py;
    }
}

// Small triangles of a simple untextured primitive over 32-bit buffers, in one pass: each
// pair of rows y (even) and y + 1 as the 64-byte lines they share, the lanes in the lines'
// word order (pair_avx2's), the rows' spans and values from RowWalk. What pair_avx2 sets up
// for each pair of rows (steps, ramps, constants) is set up once a triangle; a pair's lanes
// start from the two rows' values at x = 0 plus x times the steps, modulo 2^32 for colour
// (pixels inside the triangle hold values within 0..2^24) and 2^64 for depth. ZFits: no
// pixel's depth passes the buffer's range (the largest vertex depth fits it, and a pixel's
// value never rounds past that), so depth needs no clamp.
template <Zk K, int Ztst, bool ZFits>
GS_AVX2 void small_avx2(const DrawEnv &e, uint32_t *mem, RowWalk &w, const RowPlanes &pl, int row0,
                        int row1) {
    const __m256i dx = _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3);
    // Colour steps: per lane of a line's low half, dx times the step; the pair's rows
    // interleaved (r r g g b b a a) to meet the rows' values.
    const uint32_t s[4] = {uint32_t(pl.step[0]), uint32_t(pl.step[1]), uint32_t(pl.step[2]),
                           uint32_t(pl.step[3])};
    __m256i ramp[4], half[4], eight[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i sk = _mm256_set1_epi32(int(s[k]));
        ramp[k] = _mm256_mullo_epi32(dx, sk);
        half[k] = _mm256_slli_epi32(sk, 2);
        eight[k] = _mm256_slli_epi32(sk, 3);
    }
    const __m256i s2 = _mm256_setr_epi32(int(s[0]), int(s[0]), int(s[1]), int(s[1]), int(s[2]),
                                         int(s[2]), int(s[3]), int(s[3]));
    const __m256i pick[4] = {
        _mm256_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1), _mm256_setr_epi32(2, 2, 3, 3, 2, 2, 3, 3),
        _mm256_setr_epi32(4, 4, 5, 5, 4, 4, 5, 5), _mm256_setr_epi32(6, 6, 7, 7, 6, 6, 7, 7)};
    const uint64_t zs = uint64_t(pl.step[4]);
    const __m256i zramp = _mm256_setr_epi64x(0, 0, int64_t(2 * zs), int64_t(2 * zs));
    const __m256i z1 = _mm256_set1_epi64x(int64_t(zs)), z4 = _mm256_set1_epi64x(int64_t(4 * zs)),
                  z5 = _mm256_set1_epi64x(int64_t(5 * zs)),
                  dz = _mm256_set1_epi64x(int64_t(8 * zs));
    const __m256i zmax = _mm256_set1_epi64x(int64_t(e.zmax));
    auto depth8 = [&](__m256i ev, __m256i od) GS_AVX2 {
        if constexpr (ZFits)
            return _mm256_blend_epi32(_mm256_srli_epi64(ev, choice::kDepthFraction),
                                      _mm256_slli_epi64(od, 32 - choice::kDepthFraction), 0xAA);
        return _mm256_blend_epi32(avx_depth(ev, zmax), _mm256_slli_epi64(avx_depth(od, zmax), 32),
                                  0xAA);
    };
    const __m256i keep = _mm256_set1_epi32(int(e.fbmsk));
    const bool masked = e.fbmsk != 0;
    const __m256i rgb = _mm256_set1_epi32(e.aa1 && !e.abe ? 0xFFFFFF : -1);
    const __m256i top =
        _mm256_set1_epi32(int((e.aa1 && !e.abe ? 0x80000000u : 0) | (e.fba ? 0x80000000u : 0)));
    const bool zw = e.zwrite;
    const __m256i four = _mm256_set1_epi32(4), eight_x = _mm256_set1_epi32(8);
    constexpr int64_t kOff = int64_t{1} << 30; // an empty row's bounds: no lane inside

    for (int y = row0 & ~1; y < row1; y += 2) {
        int64_t la = kOff, ha = -kOff, lb = kOff, hb = -kOff;
        __m256i qa = _mm256_setzero_si256(), qb = qa;
        int64_t za = 0, zb = 0;
        if (y >= row0) {
            if (!w.next(y, la, ha, qa)) la = kOff, ha = -kOff;
            za = w.row[0];
        }
        if (y + 1 < row1) {
            if (!w.next(y + 1, lb, hb, qb)) lb = kOff, hb = -kOff;
            zb = w.row[0];
        }
        const int64_t lo = std::min(la, lb), hi = std::max(ha, hb);
        if (lo >= hi) continue;
        const int xs = int(lo) & ~7, xe = int(hi);
        // The rows' colour values at lane 0 (x = xs), as (r_a r_b g_a g_b b_a b_b a_a a_b).
        const __m256i q = _mm256_add_epi32(_mm256_blend_epi32(qa, _mm256_slli_epi64(qb, 32), 0xAA),
                                           _mm256_mullo_epi32(_mm256_set1_epi32(xs), s2));
        __m256i c0[4], c1[4];
        for (int k = 0; k < 4; ++k) {
            c0[k] = _mm256_add_epi32(_mm256_permutevar8x32_epi32(q, pick[k]), ramp[k]);
            c1[k] = _mm256_add_epi32(c0[k], half[k]);
        }
        const uint64_t zxa = uint64_t(za) + uint64_t(xs) * zs,
                       zxb = uint64_t(zb) + uint64_t(xs) * zs;
        __m256i ze0 = _mm256_add_epi64(
            _mm256_setr_epi64x(int64_t(zxa), int64_t(zxb), int64_t(zxa), int64_t(zxb)), zramp);
        __m256i zo0 = _mm256_add_epi64(ze0, z1), ze1 = _mm256_add_epi64(ze0, z4),
                zo1 = _mm256_add_epi64(ze0, z5);
        const __m256i lo0 =
            _mm256_blend_epi32(_mm256_set1_epi32(int(la)), _mm256_set1_epi32(int(lb)), 0xCC);
        const __m256i hi0 =
            _mm256_blend_epi32(_mm256_set1_epi32(int(ha)), _mm256_set1_epi32(int(hb)), 0xCC);
        const __m256i lo1 = _mm256_sub_epi32(lo0, four), hi1 = _mm256_sub_epi32(hi0, four);
        __m256i x = _mm256_add_epi32(_mm256_set1_epi32(xs), dx);
        const uint32_t frow = e.fbase + e.fl->row[y];
        uint32_t zrow = 0;
        if constexpr (K != Zk::kNone) zrow = e.zbase + e.zl->row[y];
        for (int xg = xs; xg < xe; xg += 8) {
            __m256i m0 =
                _mm256_andnot_si256(_mm256_cmpgt_epi32(lo0, x), _mm256_cmpgt_epi32(hi0, x));
            __m256i m1 =
                _mm256_andnot_si256(_mm256_cmpgt_epi32(lo1, x), _mm256_cmpgt_epi32(hi1, x));
            __m256i zl0{}, zl1{}, zn0{}, zn1{};
            uint32_t *zline = nullptr;
            if constexpr (K != Zk::kNone) {
                zline = mem + ((zrow + e.zl->col[xg]) & (kMemWords - 1));
                zn0 = depth8(ze0, zo0);
                zn1 = depth8(ze1, zo1);
                zl0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline));
                zl1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline + 8));
                m0 = depth_pass8<K, Ztst>(zn0, zl0, m0);
                m1 = depth_pass8<K, Ztst>(zn1, zl1, m1);
            }
            if (!_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) {
                const __m256i p0 = _mm256_or_si256(
                    _mm256_and_si256(avx_pack(c0[0], c0[1], c0[2], c0[3]), rgb), top);
                const __m256i p1 = _mm256_or_si256(
                    _mm256_and_si256(avx_pack(c1[0], c1[1], c1[2], c1[3]), rgb), top);
                uint32_t *fline = mem + ((frow + e.fl->col[xg]) & (kMemWords - 1));
                store_lines<K>(fline, zline, {p0, p1, m0, m1, zn0, zn1, zl0, zl1}, keep, masked,
                               zw);
            }
            for (int k = 0; k < 4; ++k)
                c0[k] = _mm256_add_epi32(c0[k], eight[k]),
                c1[k] = _mm256_add_epi32(c1[k], eight[k]);
            ze0 = _mm256_add_epi64(ze0, dz), zo0 = _mm256_add_epi64(zo0, dz);
            ze1 = _mm256_add_epi64(ze1, dz), zo1 = _mm256_add_epi64(zo1, dz);
            x = _mm256_add_epi32(x, eight_x);
        }
    }
}

// The same for the smallest triangles (a few pixels a row, which fill few lanes of a
// line): a pixel at a time, the colour in four 32-bit lanes packed with saturation as
// span_fast packs it, with no set-up beyond the rows'.
template <Zk K, int Ztst, bool ZFits>
GS_AVX2 void tiny_avx2(const DrawEnv &e, uint32_t *mem, RowWalk &w, const RowPlanes &pl, int row0,
                       int row1) {
    const __m128i s = _mm_setr_epi32(int(uint32_t(pl.step[0])), int(uint32_t(pl.step[1])),
                                     int(uint32_t(pl.step[2])), int(uint32_t(pl.step[3])));
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    const uint64_t zs = uint64_t(pl.step[4]);
    const uint32_t keep = e.fbmsk;
    const __m128i rgb = _mm_cvtsi32_si128(e.aa1 && !e.abe ? 0xFFFFFF : -1);
    const __m128i top =
        _mm_cvtsi32_si128(int((e.aa1 && !e.abe ? 0x80000000u : 0) | (e.fba ? 0x80000000u : 0)));
    const bool zw = e.zwrite;
    const uint32_t *fcol = e.fl->col;
    const uint32_t *zcol = K != Zk::kNone ? e.zl->col : nullptr;
    const uint32_t zmask = K != Zk::kNone ? e.zl->mask : 0;
    for (int y = row0; y < row1; ++y) {
        int64_t lo, hi;
        __m256i cq;
        if (!w.next(y, lo, hi, cq)) continue;
        __m128i c = _mm_add_epi32(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(cq, low)),
                                  _mm_mullo_epi32(_mm_set1_epi32(int(lo)), s));
        uint64_t z = uint64_t(w.row[0]) + uint64_t(lo) * zs;
        const uint32_t frow = e.fbase + e.fl->row[y];
        uint32_t zrow = 0;
        if constexpr (K != Zk::kNone) zrow = e.zbase + e.zl->row[y];
        for (int x = int(lo); x < int(hi); ++x, z += zs, c = _mm_add_epi32(c, s)) {
            uint32_t &fw = mem[(frow + fcol[x]) & (kMemWords - 1)];
            // The kept bits are those before the depth write: the frame may be the depth buffer.
            const uint32_t old = fw;
            if constexpr (K != Zk::kNone) {
                const uint32_t zv =
                    ZFits ? uint32_t(z >> choice::kDepthFraction) : depth(e, int64_t(z));
                const uint32_t za = (zrow + zcol[x]) & zmask;
                if constexpr (Ztst != 1)
                    if (!z_pass(Ztst, zv, z_read<K>(mem, za))) continue;
                if (zw) z_write<K>(mem, za, zv);
            }
            __m128i p = _mm_srai_epi32(c, choice::kColourFraction);
            p = _mm_packs_epi32(p, p);
            const uint32_t v = uint32_t(
                _mm_cvtsi128_si32(_mm_or_si128(_mm_and_si128(_mm_packus_epi16(p, p), rgb), top)));
            fw = (v & ~keep) | (old & keep);
        }
    }
}

using SmallFn = void (*)(const DrawEnv &, uint32_t *, RowWalk &, const RowPlanes &, int, int);
template <bool ZFits> SmallFn small_fn(const DrawEnv &e, bool tiny) {
    static constexpr SmallFn fns[3][3] = {
        {small_avx2<Zk::kNone, 1, ZFits>, small_avx2<Zk::kNone, 1, ZFits>,
         small_avx2<Zk::kNone, 1, ZFits>},
        {small_avx2<Zk::k32, 1, ZFits>, small_avx2<Zk::k32, 2, ZFits>,
         small_avx2<Zk::k32, 3, ZFits>},
        {small_avx2<Zk::k24, 1, ZFits>, small_avx2<Zk::k24, 2, ZFits>,
         small_avx2<Zk::k24, 3, ZFits>},
    };
    static constexpr SmallFn tinies[4][3] = {
        {tiny_avx2<Zk::kNone, 1, ZFits>, tiny_avx2<Zk::kNone, 1, ZFits>,
         tiny_avx2<Zk::kNone, 1, ZFits>},
        {tiny_avx2<Zk::k32, 1, ZFits>, tiny_avx2<Zk::k32, 2, ZFits>, tiny_avx2<Zk::k32, 3, ZFits>},
        {tiny_avx2<Zk::k24, 1, ZFits>, tiny_avx2<Zk::k24, 2, ZFits>, tiny_avx2<Zk::k24, 3, ZFits>},
        {tiny_avx2<Zk::k16, 1, ZFits>, tiny_avx2<Zk::k16, 2, ZFits>, tiny_avx2<Zk::k16, 3, ZFits>},
    };
    if (tiny) return tinies[int(e.zk)][e.ztst - 1];
    return fns[int(e.zk)][e.ztst - 1];
}

} // namespace

// Rows from the edge functions, exactly; each row's attributes start from their value at
// x = 0 rounded up plus x steps rounded up (see choices.h).
void walk_triangle(const DrawEnv &e, const Triangle &t, uint32_t *mem) {
    const int64_t ymin = std::min({t.y[0], t.y[1], t.y[2]});
    const int64_t ymax = std::max({t.y[0], t.y[1], t.y[2]});
    const int row0 = std::max(ceil16(ymin), e.sy0);
    const int row1 = std::min(ceil16(ymax), e.sy1 + 1);
    if (row0 >= row1) return;

    // Bounds: lo = max of the left edges' floors, hi = min of the right edges'.
    Stepper<int64_t> bound[3];
    int kind[3]; // 1 lower bound, -1 upper bound, 0 horizontal edge
    for (int i = 0; i < 3; ++i) {
        const int64_t ax = t.ax[i], by = t.by[i], c = t.c[i];
        if (ax > 0) {
            kind[i] = 1;
            bound[i].init(-c + (t.incl[i] ? ax - 1 : ax), -by, ax, row0);
        } else if (ax < 0) {
            kind[i] = -1;
            bound[i].init(c + (t.incl[i] ? -ax : -ax - 1), by, -ax, row0);
        } else {
            kind[i] = 0;
        }
    }

    RowPlanes planes;
    planes.init(t, e.iip, row0);
    if (kHaveAvx2 && planes.exact64 && g_fast_rows) {
        const int64_t width =
            std::max({t.x[0], t.x[1], t.x[2]}) - std::min({t.x[0], t.x[1], t.x[2]});
        const bool tiny = width <= 16 * kTinyCols;
        if (g_small_triangles && e.simple && !e.tex && !e.fl->bits16 && row1 - row0 <= kSmallRows &&
            width <= 16 * kSmallCols && (tiny || e.zk != Zk::k16)) {
            RowWalk w;
            w.init(e, t, planes, bound, kind);
            const bool z_fits = std::max({t.v[0].z, t.v[1].z, t.v[2].z}) <= e.zmax;
            return (z_fits ? small_fn<true>(e, tiny) : small_fn<false>(e, tiny))(e, mem, w, planes,
                                                                                 row0, row1);
        }
        return walk_rows_avx2(e, t, mem, planes, bound, kind, row0, row1);
    }
    const Attr st = planes.steps();
    const Spans spans = pick_spans(e);
    // Row py's span into s, then on to the next row; false when the row is empty.
    auto next_row = [&](int py, RowSpan &s) {
        int64_t lo = e.sx0, hi = int64_t(e.sx1) + 1;
        bool empty = false;
        for (int i = 0; i < 3; ++i) {
            if (kind[i] > 0)
                lo = std::max(lo, bound[i].q);
            else if (kind[i] < 0)
                hi = std::min(hi, bound[i].q);
            else if (const int64_t k = t.by[i] * py + t.c[i]; t.incl[i] ? k < 0 : k <= 0)
                empty = true;
        }
        const bool on = !empty && lo < hi;
        if (on) s = {int(lo), int(hi), planes.attr(lo)};
        for (int i = 0; i < 3; ++i)
            if (kind[i] != 0) bound[i].next();
        planes.next();
        return on;
    };
    auto draw = [&](int py, const RowSpan &s) {
        (s.x1 - s.x0 <= spans.short_max ? spans.short_fn : spans.long_fn)(e, mem, py, s.x0, s.x1,
                                                                          s.at, st);
    };
    for (int py = row0; py < row1;) {
        RowSpan a, b;
        const bool on_a = next_row(py, a);
        if (spans.pair_fn && (py & 1) == 0 && py + 1 < row1) {
            const bool on_b = next_row(py + 1, b);
            if (on_a && on_b) {
                spans.pair_fn(e, mem, py, a, b, st);
            } else {
                if (on_a) draw(py, a);
                if (on_b) draw(py + 1, b);
            }
            py += 2;
            continue;
        }
        if (on_a) draw(py, a);
        ++py;
    }
}

namespace {

// The pixel just outside each edge, one per step of the edge's major axis, with the
// distance from its centre to the edge in 1/65536 pixel: put(px, py, dist). The edge's
// crossing of each row (column) steps exactly, without a division per step.
template <class Put> void each_edge_pixel(const DrawEnv &e, const Triangle &t, Put put) {
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int64_t xa = t.x[i], ya = t.y[i], dx = t.x[j] - xa, dy = t.y[j] - ya;
        if (std::llabs(dy) >= std::llabs(dx)) {
            if (dy == 0) continue;
            const int r0 = std::max(ceil16(std::min(ya, t.y[j])), e.sy0);
            const int r1 = std::min(ceil16(std::max(ya, t.y[j])), e.sy1 + 1);
            if (r0 >= r1) continue;
            const int64_t sg = dy > 0 ? 1 : -1;
            // Crossing of row py in 1/65536 pixel: floor((xa dy + dx (16 py - ya)) 4096 / dy).
            Stepper<int64_t> xe;
            xe.init((xa * dy - dx * ya) * 4096 * sg, dx * 16 * 4096 * sg, dy * sg, r0);
            const bool left = t.ax[i] > 0;
            for (int py = r0; py < r1; ++py, xe.next()) {
                const int64_t xo = ceil_div<int64_t>(xe.q, 65536) - (left ? 1 : 0);
                put(xo, int64_t(py), left ? xe.q - xo * 65536 : xo * 65536 - xe.q);
            }
        } else {
            const int c0 = std::max(ceil16(std::min(xa, t.x[j])), e.sx0);
            const int c1 = std::min(ceil16(std::max(xa, t.x[j])), e.sx1 + 1);
            if (c0 >= c1) continue;
            const int64_t sg = dx > 0 ? 1 : -1;
            Stepper<int64_t> ye;
            ye.init((ya * dx - dy * xa) * 4096 * sg, dy * 16 * 4096 * sg, dx * sg, c0);
            const bool above = t.by[i] > 0;
            for (int px = c0; px < c1; ++px, ye.next()) {
                const int64_t yo = ceil_div<int64_t>(ye.q, 65536) - (above ? 1 : 0);
                put(int64_t(px), yo, above ? ye.q - yo * 65536 : yo * 65536 - ye.q);
            }
        }
    }
}

int64_t coverage(int64_t dist) {
    return std::clamp<int64_t>(65536 - dist, 0, 65535);
}

// Every edge pixel through the whole pipeline (textures, blending, tests).
void edges_general(const DrawEnv &e, const Triangle &t, RowPlanes &pl, uint32_t *mem) {
    each_edge_pixel(e, t, [&](int64_t px, int64_t py, int64_t dist) {
        if (px < e.sx0 || px > e.sx1 || py < e.sy0 || py > e.sy1) return;
        if (t.inside(px, py)) return;
        pl.seek(int(py));
        const int64_t z = std::clamp<int64_t>(pl.at(4, px) >> choice::kDepthFraction, 0, e.zmax);
        const int r = chan(pl.at(0, px)), g = chan(pl.at(1, px)), b = chan(pl.at(2, px));
        const int a = chan(pl.at(3, px));
        const int alpha = int(coverage(dist) >> choice::kCoverageToAlphaShift);
        if (e.tex)
            draw_pixel_tex(e, mem, int(px), int(py), uint32_t(z), r, g, b, a, alpha,
                           e.tp->at(*e.tex, px, py));
        else
            draw_pixel(e, mem, int(px), int(py), uint32_t(z), r, g, b, a, alpha);
    });
}

// Edge pixels of a simple untextured primitive (DrawEnv::simple): the depth test, no
// depth write, the colour with its AA1 alpha stored under the frame mask; the pixels
// draw_pixel would give, without its general stages.
template <Zk K>
void edges_simple(const DrawEnv &e, const Triangle &t, RowPlanes &pl, uint32_t *mem) {
    const uint32_t keep = e.fbmsk;
    const int fba = e.fba ? 0x80 : 0;
    each_edge_pixel(e, t, [&](int64_t px, int64_t py, int64_t dist) {
        if (px < e.sx0 || px > e.sx1 || py < e.sy0 || py > e.sy1) return;
        if (t.inside(px, py)) return;
        pl.seek(int(py));
        if constexpr (K != Zk::kNone) {
            if (e.ztst >= 2) {
                const uint32_t z = uint32_t(
                    std::clamp<int64_t>(pl.at(4, px) >> choice::kDepthFraction, 0, e.zmax));
                const uint32_t za = (e.zbase + e.zl->row[py] + e.zl->col[px]) & e.zl->mask;
                if (!z_pass(e.ztst, z, z_read<K>(mem, za))) return;
            }
        }
        const int cov = int(coverage(dist) >> choice::kCoverageToAlphaShift);
        const int a = aa1_alpha(e, chan(pl.at(3, px)), cov) | fba;
        const uint32_t v = uint32_t(chan(pl.at(0, px))) | uint32_t(chan(pl.at(1, px))) << 8 |
                           uint32_t(chan(pl.at(2, px))) << 16 | uint32_t(a & 0xFF) << 24;
        uint32_t &w = mem[(e.fbase + e.fl->row[py] + e.fl->col[px]) & e.fl->mask];
        w = (v & ~keep) | (w & keep);
    });
}

} // namespace

// One pixel per step of each edge's major axis, on the outer side of the edge.
void walk_triangle_edges(const DrawEnv &e, const Triangle &t, uint32_t *mem) {
    RowPlanes pl;
    pl.init(t, e.iip, std::clamp(ceil16(std::min({t.y[0], t.y[1], t.y[2]})), e.sy0, e.sy1));
    if (!e.simple || e.tex) return edges_general(e, t, pl, mem);
    switch (e.zk) {
    case Zk::kNone:
        return edges_simple<Zk::kNone>(e, t, pl, mem);
    case Zk::k32:
        return edges_simple<Zk::k32>(e, t, pl, mem);
    case Zk::k24:
        return edges_simple<Zk::k24>(e, t, pl, mem);
    default:
        return edges_simple<Zk::k16>(e, t, pl, mem);
    }
}

void walk_line(const DrawEnv &e, const Vertex &a, const Vertex &b, uint32_t *mem) {
    if (!within_reach(a) || !within_reach(b)) return;
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const bool xmajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t ma = xmajor ? a.x : a.y, mb = xmajor ? b.x : b.y;
    const int64_t na = xmajor ? a.y : a.x, nb = xmajor ? b.y : b.x;
    const int64_t m0 = floor_div<int64_t>(ma + 8, 16), m1 = floor_div<int64_t>(mb + 8, 16);
    if (m0 == m1) return;
    const int64_t dir = m1 > m0 ? 1 : -1;
    const int64_t count = (m1 - m0) * dir + (choice::kLineDrawsLastPixel ? 1 : 0);
    const int64_t dm = mb - ma, sg = dm > 0 ? 1 : -1;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t m = m0 + dir * k;
        const int64_t num = 16 * m - ma; // t = num / dm, clamped to the segment
        const int64_t tn = std::clamp<int64_t>(num * sg, 0, dm * sg), td = dm * sg;
        auto lerp = [&](int64_t va, int64_t vb) {
            return va + floor_div<int64_t>((vb - va) * tn, td);
        };
        const int r = e.iip ? int(lerp(a.r, b.r)) : b.r;
        const int g = e.iip ? int(lerp(a.g, b.g)) : b.g;
        const int bl = e.iip ? int(lerp(a.b, b.b)) : b.b;
        const int al = e.iip ? int(lerp(a.a, b.a)) : b.a;
        const uint32_t z =
            uint32_t(std::min<int64_t>(lerp(a.z, b.z), e.zmax ? e.zmax : 0xFFFFFFFF));
        // Minor coordinate in 1/65536 pixel.
        const int64_t minor = floor_div<int64_t>((na * td + (nb - na) * num * sg) * 4096, td);
        auto put = [&](int64_t mj, int64_t mn, int cov) {
            const int64_t px = xmajor ? mj : mn, py = xmajor ? mn : mj;
            if (px < e.sx0 || px > e.sx1 || py < e.sy0 || py > e.sy1) return;
            if (e.tex)
                draw_pixel_tex(e, mem, int(px), int(py), z, r, g, bl, al, cov,
                               line_coord(*e.tex, a, b, tn, td));
            else
                draw_pixel(e, mem, int(px), int(py), z, r, g, bl, al, cov);
        };
        if (!e.aa1) {
            put(m, floor_div<int64_t>(minor + 32768, 65536), -1);
        } else {
            const int64_t p0 = floor_div<int64_t>(minor, 65536), fr = minor - p0 * 65536;
            put(m, p0, int(std::min<int64_t>(65536 - fr, 65535) >> choice::kCoverageToAlphaShift));
            put(m, p0 + 1, int(fr >> choice::kCoverageToAlphaShift));
        }
    }
}

} // namespace ps2sim::gs

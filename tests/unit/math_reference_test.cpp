// The fast routes of the vector math library against a plain reference of the same
// definitions: sums in index order, the reciprocal of W and the scaled conversions in double.
// Special values (NaN, infinities, subnormals, the 2^31 boundary) in every combination that
// matters, then a bounded random sweep; integers must be equal and floats the same bits (a
// NaN only needs to be a NaN: payloads are the processor's business).
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ps2math.h"
#include "testing.h"

namespace {

// ---- Reference ----------------------------------------------------------------------

void ref_apply(float *out, const ps2Samp0FMATRIX m, const float *v) {
    float r[4];
    for (int i = 0; i < 4; i++)
        r[i] = ((m[i][0] * v[0] + m[i][1] * v[1]) + m[i][2] * v[2]) + m[i][3] * v[3];
    std::memcpy(out, r, sizeof r);
}

int ref_to_int(double d) {
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT_MAX;
    if (d <= -2147483648.0) return INT_MIN;
    return static_cast<int>(d);
}

float ref_rot_trans_pers(int *out, const ps2Samp0FMATRIX m, const float *v, int mode) {
    float r[4];
    ref_apply(r, m, v);
    const float divw = static_cast<float>(1.0 / static_cast<double>(r[3]));
    for (int k = 0; k < 3; k++)
        r[k] *= divw;
    for (int k = 0; k < 4; k++)
        out[k] = ref_to_int(static_cast<double>(r[k]) * (mode == 0 || k < 2 ? 16.0 : 1.0));
    return divw;
}

float ref_clamp(float x, float lo, float hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

void ref_normal_color(int *out, const ps2Samp0FMATRIX light, const ps2Samp0FMATRIX colour,
                      const float *n, const float *base) {
    float v[4], c[4];
    ref_apply(v, light, n);
    for (float &x : v)
        x = ref_clamp(x, 0.0f, 1.0f);
    ref_apply(c, colour, v);
    for (int k = 0; k < 4; k++)
        out[k] = ref_to_int(ref_clamp(base[k] * c[k], 0.0f, 255.0f));
}

// ---- Inputs -------------------------------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();

const std::vector<float> &specials() {
    static const std::vector<float> v = [] {
        std::vector<float> s = {0.0f,
                                1.0f,
                                0.5f,
                                0.0625f,     // x 16 is 1
                                0.06249999f, // x 16 truncates to 0
                                1.0f / 3,
                                134217728.0f,  // 2^27: x 16 is 2^31
                                134217720.0f,  // the float below 2^27
                                2147483648.0f, // 2^31
                                2147483520.0f, // the float below 2^31
                                2147483904.0f, // the float above 2^31
                                3e9f,
                                1e30f,
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(),
                                1e-40f,
                                kInf,
                                std::numeric_limits<float>::quiet_NaN()};
        const size_t n = s.size();
        for (size_t i = 0; i < n; i++)
            s.push_back(-s[i]);
        return s;
    }();
    return v;
}

struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // A quarter any bit pattern, a quarter a special value, half an ordinary number whose
    // exponent spans the range that projection and lighting see.
    float value() {
        const uint32_t k = next() % 4;
        if (k == 0) {
            const uint32_t bits = next();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        if (k == 1) return specials()[next() % specials().size()];
        const float mant = float(next() & 0xFFFFFF) / float(1 << 24);
        const int exp = int(next() % 48) - 16;
        return std::ldexp(next() & 1 ? -mant : mant, exp);
    }
};

bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult same_floats(const float *got, const float *want, int n) {
    for (int i = 0; i < n; i++)
        if (!same_float(got[i], want[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << got[i] << " against " << want[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_ints(const int *got, const int *want) {
    for (int i = 0; i < 4; i++)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << got[i] << " against " << want[i];
    return ::testing::AssertionSuccess();
}

std::string show(const float *v, int n) {
    std::string s;
    char b[32];
    for (int i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%s%a", i ? ", " : "", double(v[i]));
        s += b;
    }
    return s;
}

// Compares ApplyMatrix and both modes of RotTransPers for one matrix and point.
void check_projection(const ps2Samp0FMATRIX m, const float *v) {
    float got[4], want[4];
    ps2Samp0ApplyMatrix(got, m, v);
    ref_apply(want, m, v);
    ASSERT_TRUE(same_floats(got, want, 4))
        << "ApplyMatrix " << show(&m[0][0], 16) << " | " << show(v, 4);
    for (int mode : {0, 1}) {
        int gi[4], wi[4];
        const float gd = ps2Samp0RotTransPers(gi, m, v, mode);
        const float wd = ref_rot_trans_pers(wi, m, v, mode);
        ASSERT_TRUE(same_floats(&gd, &wd, 1))
            << "divw, " << show(&m[0][0], 16) << " | " << show(v, 4);
        ASSERT_TRUE(same_ints(gi, wi))
            << "mode " << mode << ", " << show(&m[0][0], 16) << " | " << show(v, 4);
    }
}

TEST(MathReference, ConversionsOfSpecialValues) {
    const std::vector<float> &s = specials();
    for (size_t i = 0; i < s.size(); i++) {
        const float v[4] = {s[i], s[(i + 1) % s.size()], s[(i + 7) % s.size()], -s[i]};
        int got[4], want[4];
        ps2Samp0FTOI0Vector(got, v);
        for (int k = 0; k < 4; k++)
            want[k] = ref_to_int(v[k]);
        ASSERT_TRUE(same_ints(got, want)) << show(v, 4);
    }
}

// The identity keeps x, y, z and W as given (every product with 0 is 0 for finite inputs),
// so each special value reaches the reciprocal and the conversions; infinite and NaN
// inputs spread through the row sums, the same in both.
TEST(MathReference, ProjectionOfSpecialValues) {
    ps2Samp0FMATRIX u;
    ps2Samp0UnitMatrix(u);
    const std::vector<float> &s = specials();
    for (float x : s)
        for (float w : s) {
            const float v[4] = {x, -x * 0.5f, x * 16.0f, w};
            check_projection(u, v);
            if (testing::Test::HasFatalFailure()) return;
        }
    // Special values inside the matrix, against an ordinary point.
    const float p[4] = {1.5f, -2.0f, 3.25f, 1.0f};
    for (float a : s)
        for (int at = 0; at < 16; at++) {
            ps2Samp0FMATRIX m;
            ps2Samp0UnitMatrix(m);
            m[3][2] = 0.25f;
            m[at / 4][at % 4] = a;
            check_projection(m, p);
            if (testing::Test::HasFatalFailure()) return;
        }
}

TEST(MathReference, RandomSweep) {
    Rng rng;
    for (int n = 0; n < 40000; n++) {
        ps2Samp0FMATRIX m, colour;
        float v[4], base[4];
        for (auto &row : m)
            for (float &x : row)
                x = rng.value();
        for (float &x : v)
            x = rng.value();
        check_projection(m, v);
        if (testing::Test::HasFatalFailure()) return;

        int got[4], want[4];
        ps2Samp0FTOI0Vector(got, v);
        for (int k = 0; k < 4; k++)
            want[k] = ref_to_int(v[k]);
        ASSERT_TRUE(same_ints(got, want)) << show(v, 4);

        for (auto &row : colour)
            for (float &x : row)
                x = rng.value();
        for (float &x : base)
            x = rng.value();
        ps2Samp0NormalColorVector(got, m, colour, v, base);
        ref_normal_color(want, m, colour, v, base);
        ASSERT_TRUE(same_ints(got, want)) << show(v, 4) << " | " << show(base, 4);
    }
}

} // namespace

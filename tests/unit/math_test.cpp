// Vector math: conventions as properties, the worked values, conversions at their limits,
// destinations shared with operands, and the two print formats.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "ps2math.h"
#include "testing.h"

// Defined in the C99 file, where it rotates a unit matrix by the same angle about all three axes,
// so HeaderWorksFromC can demand identical bits from both languages.
extern "C" void math_c99_rotate(ps2Samp0FMATRIX m0, float angle);

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Tests that expect a NaN back use same(), because equal() and near() reject every NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Pi/2 rounded to float, so a turn by it leaves cosines near 0 but not exactly 0; QuarterTurns
// therefore compares with near().
constexpr float kQuarter = 1.57079632679489661923f;
// Single-precision rounding of values of order 1, where results may differ in the last bits.
constexpr float kTol = 1e-6f;

// Arrays cannot be returned by value, so these wrappers let helpers return results and let test
// tables hold vectors and matrices through brace initialisation.
struct Vec {
    ps2Samp0FVECTOR v;
};
struct Mat {
    ps2Samp0FMATRIX m;
};

// The identity comes from the library itself, so the helpers and the expected values start from
// the same bits the functions under test see.
Mat unit() {
    Mat u;
    ps2Samp0UnitMatrix(u.m);
    return u;
}

// Values are grouped in fours inside parentheses, and each later group starts on an indented line,
// so 16 floats print as four matrix rows: 8 values give (a, b, c, d) and then (e, f, g, h) below
// it.
std::string show(const float *a, int n) {
    std::ostringstream os;
    for (int i = 0; i < n; i++)
        os << (i % 4 == 0 ? (i ? "\n  (" : "(") : ", ") << a[i] << (i % 4 == 3 ? ")" : "");
    return os.str();
}

// Bit-for-bit equality, so signed zeros and NaN payloads count.
::testing::AssertionResult same(const float *a, const float *b, int n) {
    // Compares raw bytes, so -0 against +0 fails, and two NaNs pass only when their payloads
    // match.
    if (std::memcmp(a, b, n * sizeof(float)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << show(a, n) << "\n differs from\n" << show(b, n);
}
::testing::AssertionResult same(const Mat &a, const Mat &b) {
    return same(&a.m[0][0], &b.m[0][0], 16);
}
::testing::AssertionResult same(const Vec &a, const Vec &b) {
    return same(a.v, b.v, 4);
}

// Value equality: +0 equals -0.
::testing::AssertionResult equal(const float *a, const float *b, int n) {
    // Written as !(a == b) so that any NaN fails, even when compared with a NaN.
    for (int i = 0; i < n; i++)
        if (!(a[i] == b[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << show(a, n) << "\n is not\n"
                   << show(b, n);
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult equal(const Mat &a, const Mat &b) {
    return equal(&a.m[0][0], &b.m[0][0], 16);
}
::testing::AssertionResult equal(const Vec &a, const Vec &b) {
    return equal(a.v, b.v, 4);
}

::testing::AssertionResult near(const float *a, const float *b, int n) {
    // An absolute tolerance suits results of order 1; a NaN makes the comparison false and so
    // fails.
    for (int i = 0; i < n; i++)
        if (!(std::fabs(a[i] - b[i]) <= kTol))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << show(a, n) << "\n not within " << kTol << " of\n"
                   << show(b, n);
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult near(const Mat &a, const Mat &b) {
    return near(&a.m[0][0], &b.m[0][0], 16);
}
::testing::AssertionResult near(const Vec &a, const Vec &b) {
    return near(a.v, b.v, 4);
}

Vec apply(const Mat &m, const Vec &v) {
    Vec r;
    ps2Samp0ApplyMatrix(r.v, m.m, v.v);
    return r;
}
// The product a × b is written to a separate result, so no operand shares storage with the
// destination; sharing is tested on its own further down.
Mat mul(const Mat &a, const Mat &b) {
    Mat r;
    ps2Samp0MulMatrix(r.m, a.m, b.m);
    return r;
}
// Rotating the identity gives the bare rotation; because a rotation acts after its operand,
// rot_y(a) × B reproduces RotMatrixY applied to B.
Mat rot_x(float a) {
    Mat r;
    Mat u = unit();
    ps2Samp0RotMatrixX(r.m, u.m, a);
    return r;
}
Mat rot_y(float a) {
    Mat r;
    Mat u = unit();
    ps2Samp0RotMatrixY(r.m, u.m, a);
    return r;
}
Mat rot_z(float a) {
    Mat r;
    Mat u = unit();
    ps2Samp0RotMatrixZ(r.m, u.m, a);
    return r;
}

// Integer-valued operands keep every product and sum exact, so properties compare exactly.
const Mat kA = {{{1, 2, 0, -1}, {0, 3, 1, 2}, {4, 0, -2, 1}, {1, 1, 1, 1}}};
const Mat kB = {{{2, -1, 0, 3}, {1, 0, 5, -2}, {0, 2, 1, 1}, {-3, 1, 0, 2}}};
const Vec kV = {{3, -2, 5, 1}};

// ---- Vectors and matrices ----------------------------------------------------------

TEST(MathConvention, ColumnVectorTakesTranslationFromColumnThree) {
    // Translation sits in column 3 and is scaled by the vector's w: (10, 20, 30, 1) gains (1, 2,
    // 3), while the same point with w = 0 gains nothing.
    Mat t = unit();
    t.m[0][3] = 1, t.m[1][3] = 2, t.m[2][3] = 3;
    EXPECT_TRUE(equal(apply(t, {{10, 20, 30, 1}}), Vec{{11, 22, 33, 1}}));
    EXPECT_TRUE(equal(apply(t, {{10, 20, 30, 0}}), Vec{{10, 20, 30, 0}})); // directions stay
}

TEST(MathConvention, ProductAppliesRightOperandFirst) {
    // Asserting first that the two products differ keeps the next checks meaningful, since with
    // commuting operands either order would pass.
    ASSERT_FALSE(equal(mul(kA, kB), mul(kB, kA))); // the order is observable
    EXPECT_TRUE(equal(apply(mul(kA, kB), kV), apply(kA, apply(kB, kV))));
    EXPECT_TRUE(equal(apply(mul(kB, kA), kV), apply(kB, apply(kA, kV))));
}

// Row 0 traced: 1e8 + 1 rounds to 1e8, minus 1e8 is 0, plus 1 is 1. Row 1: 1 + 1e8 is 1e8, plus 1
// is still 1e8, minus 1e8 is 0. Pairing the terms as (p0 + p1) + (p2 + p3) would give 0 for row 0,
// so any other order is caught.
TEST(MathConvention, SumsRunFromIndexZeroUpward) {
    // 1e8 + 1 rounds back to 1e8: only ((p0 + p1) + p2) + p3 gives 1 here.
    Mat m = {{{1e8f, 1, -1e8f, 1}, {1, 1e8f, 1, -1e8f}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    Vec ones = {{1, 1, 1, 1}};
    Vec r = apply(m, ones);
    EXPECT_EQ(r.v[0], 1.0f);
    EXPECT_EQ(r.v[1], 0.0f);
    // The identity with column 0 set to ones, so column 0 of m × cols is each row's plain sum,
    // expected in the same order that ApplyMatrix uses.
    Mat cols = unit();
    for (int k = 0; k < 4; k++)
        cols.m[k][0] = 1; // column 0 sums a row of the left operand
    EXPECT_EQ(mul(m, cols).m[0][0], 1.0f);
    EXPECT_EQ(mul(m, cols).m[1][0], 0.0f);
    Vec a = {{1e8f, 1, -1e8f, 5}};
    // In index order x, y and z sum to 0; if w (5) were read the result would be 5.
    EXPECT_EQ(ps2Samp0InnerProduct(a.v, ones.v), 0.0f);
}

TEST(MathVector, CrossAndDotIgnoreW) {
    // r starts as 9s, which shows that the cross product writes w as 0 rather than leaving it
    // unchanged.
    Vec r{{9, 9, 9, 9}};
    Vec x{{1, 0, 0, 5}}, y{{0, 1, 0, 7}};
    ps2Samp0OuterProduct(r.v, x.v, y.v);
    EXPECT_TRUE(equal(r, Vec{{0, 0, 1, 0}}));
    ps2Samp0OuterProduct(r.v, y.v, x.v);
    EXPECT_TRUE(equal(r, Vec{{0, 0, -1, 0}}));
    Vec a{{1, 2, 3, 100}}, b{{4, 5, 6, 100}};
    // 1·4 + 2·5 + 3·6 = 32; reading w would add 100 × 100.
    EXPECT_EQ(ps2Samp0InnerProduct(a.v, b.v), 32.0f);
}

TEST(MathVector, NormalizeScalesXyzAndCopiesW) {
    Vec r;
    Vec in{{3, 4, 0, 7}};
    ps2Samp0Normalize(r.v, in.v);
    // 0.6 and 0.8 are not exact in float, so FLOAT_EQ allows a few units in the last place.
    EXPECT_FLOAT_EQ(r.v[0], 0.6f);
    EXPECT_FLOAT_EQ(r.v[1], 0.8f);
    EXPECT_EQ(r.v[2], 0.0f);
    EXPECT_EQ(r.v[3], 7.0f);
}

TEST(MathVector, NormalizeLeavesDestinationForLengthNotAboveZero) {
    // Each input has a squared length that is not above 0, or is NaN, which fails the comparison;
    // the destination's earlier contents, NaN included, must survive bit for bit.
    const Vec cases[] = {
        {{0, 0, 0, 9}},
        {{-0.0f, -0.0f, -0.0f, 1}},
        {{kNaN, 1, 1, 1}},
        {{1e-30f, 0, 0, 1}}, // the squared length underflows to 0
    };
    for (const Vec &c : cases) {
        const Vec before{{-1.5f, 2.5f, kNaN, 8}};
        Vec r = before;
        ps2Samp0Normalize(r.v, c.v);
        EXPECT_TRUE(same(r, before)) << show(c.v, 4);
    }
}

// w takes part like x, y and z: the product's w is 4 × 2 = 8 and the scaled w is 4 × -2 = -8.
TEST(MathVector, ComponentWiseOperationsCoverW) {
    Vec a{{1, -2, 3, 4}}, b{{0.5f, 4, -1, 2}}, r;
    ps2Samp0AddVector(r.v, a.v, b.v);
    EXPECT_TRUE(equal(r, Vec{{1.5f, 2, 2, 6}}));
    ps2Samp0SubVector(r.v, a.v, b.v);
    EXPECT_TRUE(equal(r, Vec{{0.5f, -6, 4, 2}}));
    ps2Samp0MulVector(r.v, a.v, b.v);
    EXPECT_TRUE(equal(r, Vec{{0.5f, -8, -3, 8}}));
    ps2Samp0ScaleVector(r.v, a.v, -2);
    EXPECT_TRUE(equal(r, Vec{{-2, 4, -6, -8}}));
}

TEST(MathVector, CopiesKeepBitPatterns) {
    float payload;
    // A quiet NaN with payload bits; the copies must move bits rather than values, or this payload
    // and the -0 could change.
    const unsigned bits = 0x7fc12345u; // a NaN with a payload
    std::memcpy(&payload, &bits, sizeof bits);
    Vec v{{-0.0f, payload, kInf, 1}}, r;
    ps2Samp0CopyVector(r.v, v.v);
    EXPECT_TRUE(same(r, v));
    Mat m = kA, c;
    m.m[3][2] = payload;
    m.m[1][1] = -0.0f;
    ps2Samp0CopyMatrix(c.m, m.m);
    EXPECT_TRUE(same(c, m));
}

// Traced for min 2 above max 1: -1, 0.5 and 1.5 are below min and become 2, while 2 is not below
// min but is above max and becomes 1. NaN fails both comparisons and passes through; -inf and +inf
// clamp to 0 and 1.
TEST(MathVector, ClampTestsMinFirstAndPassesNaN) {
    struct Case {
        Vec in;
        float min, max;
        Vec out;
    } cases[] = {
        {{{-1, 0.5f, 2, 3}}, 0, 1, {{0, 0.5f, 1, 1}}},
        {{{-1, 0.5f, 2, 1.5f}}, 2, 1, {{2, 2, 1, 2}}}, // min above max: below min wins
        {{{kNaN, -kInf, kInf, 0}}, 0, 1, {{kNaN, 0, 1, 0}}},
    };
    for (const Case &c : cases) {
        Vec r;
        ps2Samp0ClampVector(r.v, c.in.v, c.min, c.max);
        EXPECT_TRUE(same(r, c.out)) << show(c.in.v, 4);
    }
}

// Converts by truncating toward zero and saturating: 2^31 exceeds INT_MAX and gives INT_MAX, -2^31
// is exactly INT_MIN, and NaN of either sign gives 0. The literal 16777217.0f is already 16777216
// as a float, and 2147483520 is the largest float below 2^31, so it converts exactly.
TEST(MathConvert, FloatToIntTruncatesAndSaturates) {
    struct Case {
        Vec in;
        int out[4];
    } cases[] = {
        {{{2.9f, -1.7f, 0.4f, -0.4f}}, {2, -1, 0, 0}},
        {{{kInf, -kInf, kNaN, -kNaN}}, {INT_MAX, INT_MIN, 0, 0}},
        {{{3e9f, -3e9f, 2147483648.0f, -2147483648.0f}}, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}},
        {{{2147483520.0f, -2147483520.0f, 16777217.0f, -2147483904.0f}},
         {2147483520, -2147483520, 16777216, INT_MIN}},
    };
    for (const Case &c : cases) {
        ps2Samp0IVECTOR r;
        ps2Samp0FTOI0Vector(r, c.in.v);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r[i], c.out[i]) << show(c.in.v, 4) << " [" << i << "]";
    }
}

// Above 2^24 floats are 2 apart and ties go to the even neighbour: 16777217 goes down to 16777216,
// 16777219 goes up to 16777220, and INT_MAX becomes 2^31.
TEST(MathConvert, IntToFloatRoundsToNearest) {
    ps2Samp0IVECTOR in = {-7, 16777217, 16777219, INT_MAX};
    Vec r;
    ps2Samp0ITOF0Vector(r.v, in);
    EXPECT_TRUE(equal(r, Vec{{-7, 16777216, 16777220, 2147483648.0f}}));
}

TEST(MathMatrix, TransposeSwapsRowsAndColumns) {
    Mat t;
    ps2Samp0TransposeMatrix(t.m, kA.m);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(t.m[i][j], kA.m[j][i]);
}

// Row 3 holds 5 to 8, yet the result's row 3 is the identity row; with no rotation, the
// translation only changes sign.
TEST(MathMatrix, RigidInverseOfTranslationIgnoresRowThree) {
    Mat m = unit(), r;
    m.m[0][3] = 1, m.m[1][3] = 2, m.m[2][3] = 3;
    m.m[3][0] = 5, m.m[3][1] = 6, m.m[3][2] = 7, m.m[3][3] = 8;
    ps2Samp0InversMatrix(r.m, m.m);
    Mat expect = unit();
    expect.m[0][3] = -1, expect.m[1][3] = -2, expect.m[2][3] = -3;
    EXPECT_TRUE(equal(r, expect));
}

// A rotation followed by a translation gives a rigid matrix, and its inverse must undo it from
// either side, within 1e-5.
TEST(MathMatrix, RigidInverseComposedWithItsMatrixIsIdentity) {
    Mat m, inv;
    Vec angles{{0.3f, -1.1f, 2.0f, 0}}, move{{4, -5, 6, 0}};
    Mat u = unit();
    ps2Samp0RotMatrix(m.m, u.m, angles.v);
    ps2Samp0TransMatrix(m.m, m.m, move.v);
    ps2Samp0InversMatrix(inv.m, m.m);
    // Translations of 6 leave a few units in the last place of the result.
    Mat a = mul(inv, m), b = mul(m, inv);
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR((&a.m[0][0])[i], (&u.m[0][0])[i], 1e-5f) << i;
        EXPECT_NEAR((&b.m[0][0])[i], (&u.m[0][0])[i], 1e-5f) << i;
    }
}

// With the identity as operand, the vector's w is added to m[3][3] as well: a point (w = 1) makes
// it 2, and a direction (w = 0) leaves it at 1.
TEST(MathMatrix, TranslationAddsToAllOfColumnThree) {
    Mat r, u = unit();
    Vec point{{1, 2, 3, 1}}, dir{{1, 2, 3, 0}};
    ps2Samp0TransMatrix(r.m, u.m, point.v);
    Mat expect = unit();
    expect.m[0][3] = 1, expect.m[1][3] = 2, expect.m[2][3] = 3, expect.m[3][3] = 2;
    EXPECT_TRUE(equal(r, expect));
    ps2Samp0TransMatrix(r.m, u.m, dir.v);
    expect.m[3][3] = 1;
    EXPECT_TRUE(equal(r, expect));
}

// The cases fix the sense of each turn: about X, y goes to z and z goes to -y; about Y, x goes to
// z and z goes to -x; about Z, x goes to y and y goes to -x.
TEST(MathRotation, QuarterTurns) {
    struct Case {
        const char *name;
        Mat (*rot)(float);
        Vec in, out;
    } cases[] = {
        {"X", rot_x, {{0, 1, 0, 1}}, {{0, 0, 1, 1}}}, {"X", rot_x, {{0, 0, 1, 1}}, {{0, -1, 0, 1}}},
        {"Y", rot_y, {{1, 0, 0, 1}}, {{0, 0, 1, 1}}}, {"Y", rot_y, {{0, 0, 1, 1}}, {{-1, 0, 0, 1}}},
        {"Z", rot_z, {{1, 0, 0, 1}}, {{0, 1, 0, 1}}}, {"Z", rot_z, {{0, 1, 0, 1}}, {{-1, 0, 0, 1}}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(near(apply(c.rot(kQuarter), c.in), c.out)) << c.name;
}

// Exact equality with rot_y(a) × B shows that the rotation multiplies its operand from the left.
TEST(MathRotation, SingleRotationActsAfterItsOperand) {
    const float a = 0.7f;
    Mat r;
    ps2Samp0RotMatrixY(r.m, kB.m, a);
    EXPECT_TRUE(equal(r, mul(rot_y(a), kB)));
}

// The result is bit-equal to Rx × Ry × Rz, so when applied to a vector the Z turn acts first; the
// reversed product must differ by more than the tolerance, which makes the order visible.
TEST(MathRotation, RotMatrixTurnsAboutZThenYThenX) {
    const float a = 0.4f, b = -1.3f, c = 2.2f;
    Vec angles{{a, b, c, kNaN}}; // w is not read
    Mat r, u = unit();
    ps2Samp0RotMatrix(r.m, u.m, angles.v);
    EXPECT_TRUE(same(r, mul(rot_x(a), mul(rot_y(b), rot_z(c)))));
    EXPECT_FALSE(near(r, mul(rot_z(c), mul(rot_y(b), rot_x(a)))));
}

// The same rotation built in the C unit and in C++ must give identical bits.
TEST(MathRotation, HeaderWorksFromC) {
    Mat fromc, fromcxx, u = unit();
    Vec angles{{0.5f, 0.5f, 0.5f, 0}};
    math_c99_rotate(fromc.m, 0.5f);
    ps2Samp0RotMatrix(fromcxx.m, u.m, angles.v);
    EXPECT_TRUE(same(fromc, fromcxx));
}

// ---- Destinations shared with operands ---------------------------------------------

// Each call takes a destination and two operands of up to 16 floats; the destination
// shares storage with the first operand, the second, or both.
enum Share { kFirst = 1, kSecond = 2, kBoth = 3 };
using F = float (*)[4];
using Op = std::function<void(float *, float *, float *)>;
// One function under test: out_floats is how many destination floats are compared, and op adapts
// the call to three 16-float buffers.
struct AliasCase {
    const char *name;
    int out_floats;
    unsigned shares; // bit (1 << Share) for each sharing the function accepts
    Op op;
};
// Bit masks indexed by Share (S1 = 2, S2 = 4, S12 = 8), matching the test's check of 1u << s.
constexpr unsigned S1 = 1u << kFirst, S2 = 1u << kSecond, S12 = 1u << kBoth;
// Views a 16-float buffer as four rows of four; every buffer passed in is a whole Mat.
F mat(float *p) {
    return reinterpret_cast<F>(p);
}

// Only the sharings flagged for each function are exercised; calls with no second operand, such as
// ClampVector, ignore that lambda argument.
const AliasCase kAliasCases[] = {
    {"ApplyMatrix", 4, S1 | S2,
     [](float *d, float *a, float *b) { ps2Samp0ApplyMatrix(d, mat(a), b); }},
    {"MulMatrix", 16, S1 | S2 | S12,
     [](float *d, float *a, float *b) { ps2Samp0MulMatrix(mat(d), mat(a), mat(b)); }},
    {"TransposeMatrix", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0TransposeMatrix(mat(d), mat(a)); }},
    {"InversMatrix", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0InversMatrix(mat(d), mat(a)); }},
    {"ClampVector", 4, S1,
     [](float *d, float *a, float *) { ps2Samp0ClampVector(d, a, -1, 1.5f); }},
    {"RotMatrixX", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0RotMatrixX(mat(d), mat(a), 0.3f); }},
    {"RotMatrixY", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0RotMatrixY(mat(d), mat(a), 0.3f); }},
    {"RotMatrixZ", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0RotMatrixZ(mat(d), mat(a), 0.3f); }},
    {"RotMatrix", 16, S1 | S2 | S12,
     [](float *d, float *a, float *b) { ps2Samp0RotMatrix(mat(d), mat(a), b); }},
    {"AddVector", 4, S1 | S2 | S12,
     [](float *d, float *a, float *b) { ps2Samp0AddVector(d, a, b); }},
    {"SubVector", 4, S1 | S2 | S12,
     [](float *d, float *a, float *b) { ps2Samp0SubVector(d, a, b); }},
    {"MulVector", 4, S1 | S2 | S12,
     [](float *d, float *a, float *b) { ps2Samp0MulVector(d, a, b); }},
    {"ScaleVector", 4, S1, [](float *d, float *a, float *) { ps2Samp0ScaleVector(d, a, -3); }},
    {"CopyVector", 4, S1, [](float *d, float *a, float *) { ps2Samp0CopyVector(d, a); }},
    {"CopyMatrix", 16, S1, [](float *d, float *a, float *) { ps2Samp0CopyMatrix(mat(d), mat(a)); }},
    {"Normalize", 4, S1, [](float *d, float *a, float *) { ps2Samp0Normalize(d, a); }},
    {"TransMatrix", 16, S1,
     [](float *d, float *a, float *b) { ps2Samp0TransMatrix(mat(d), mat(a), b); }},
    // Camera inputs p, zd, yd (and rot) are rows of the first operand.
    {"CameraMatrix", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0CameraMatrix(mat(d), a, a + 4, a + 8); }},
    {"RotCameraMatrix", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0RotCameraMatrix(mat(d), a, a + 4, a + 8, a + 12); }},
    // Builders: each input may be the row it lands in.
    {"NormalLightMatrix", 16, S1,
     [](float *d, float *a, float *) { ps2Samp0NormalLightMatrix(mat(d), a, a + 4, a + 8); }},
    {"LightColorMatrix", 16, S1,
     [](float *d, float *a, float *) {
         ps2Samp0LightColorMatrix(mat(d), a, a + 4, a + 8, a + 12);
     }},
};

TEST(MathAliasing, SharedDestinationGivesSameResult) {
    const Mat first = {
        {{0.5f, -1.25f, 2, 3}, {0.75f, 0.25f, -4, 1}, {1, 2, 0.5f, -1}, {0.2f, 0.4f, 0.6f, 1}}};
    const Mat second = {
        {{0.1f, -0.3f, 1.5f, 2}, {2, -1, 0.5f, 0.25f}, {-1, 3, 1, 0}, {0, 1, -2, 0.5f}}};
    for (const AliasCase &c : kAliasCases) {
        for (Share s : {kFirst, kSecond, kBoth}) {
            if (!(c.shares & (1u << s))) continue;
            // The reference runs with every buffer separate; for kBoth the second operand is a
            // copy of the first, matching the values the shared call will read.
            Mat a = first, b = s == kBoth ? first : second, ref;
            // Zeroed so that floats the reference never writes are defined, although only
            // out_floats are compared.
            std::memset(&ref, 0, sizeof ref);
            c.op(&ref.m[0][0], &a.m[0][0], &b.m[0][0]);
            // buf starts with the values of the operand it stands for (the second for kSecond, the
            // first otherwise), so the shared call reads the same inputs as the reference.
            Mat buf = s == kSecond ? second : first, x = first, y = second;
            float *p = &buf.m[0][0];
            // kBoth is 3, so both bit tests pass and the one pointer fills all three places.
            c.op(p, s & kFirst ? p : &x.m[0][0], s & kSecond ? p : &y.m[0][0]);
            // Bitwise comparison, so a function that reads an operand after overwriting part of it
            // gives a different result here.
            EXPECT_TRUE(same(p, &ref.m[0][0], c.out_floats)) << c.name << " sharing " << s;
        }
    }
}

// ---- Printing ----------------------------------------------------------------------

TEST(MathPrint, VectorFollowsTitleOnItsLine) {
    // Each component is truncated to an int and printed in a field of 8 after a tab: 1.9 shows as
    // 1 and -2.5 as -2, and the line ends with a newline and then a carriage return.
    Vec v{{1.9f, -2.5f, 3, 4}};
    EXPECT_EQ(stdout_of([&] { ps2Samp0DumpVector("v", v.v); }),
              "v\t[       1,      -2,       3,       4]\n\r");
    Vec edge{{kInf, -kInf, kNaN, -1e10f}};
    // The title is printed as plain text, not used as a format; infinities saturate to the int
    // limits, NaN shows 0, and numbers longer than 8 characters widen their fields.
    EXPECT_EQ(stdout_of([&] { ps2Samp0DumpVector("%d ", edge.v); }),
              "%d \t[2147483647,-2147483648,       0,-2147483648]\n\r");
}

// Entries print ten times larger and truncated: 0.25 gives 2, -0.25 gives -2, 123.45 gives 1234
// and 1 gives 10. The title line ends with a bare newline, and each row ends with a newline and a
// carriage return.
TEST(MathPrint, MatrixShowsTenthsUnderTitleLine) {
    Mat m = unit();
    m.m[1][2] = 0.25f;
    m.m[2][1] = -0.25f;
    m.m[3][0] = 123.45f;
    EXPECT_EQ(stdout_of([&] { ps2Samp0DumpMatrix("m", m.m); }),
              "m\n"
              "\t[      10,       0,       0,       0]\n\r"
              "\t[       0,      10,       2,       0]\n\r"
              "\t[       0,      -2,      10,       0]\n\r"
              "\t[    1234,       0,       0,      10]\n\r");
}

// ---- Camera, lighting, projection --------------------------------------------------

Mat camera(Vec p, Vec zd, Vec yd) {
    Mat m;
    ps2Samp0CameraMatrix(m.m, p.v, zd.v, yd.v);
    return m;
}

// Looking along +z with +y up, the camera only moves the world by -p; a longer zd and any w in the
// inputs change nothing.
TEST(MathCamera, AxisAlignedCameraIsTranslation) {
    EXPECT_TRUE(equal(camera({{0, 0, 0, 1}}, {{0, 0, 1, 0}}, {{0, 1, 0, 0}}), unit()));
    Mat moved = unit();
    moved.m[0][3] = -1, moved.m[1][3] = -2, moved.m[2][3] = -3;
    EXPECT_TRUE(equal(camera({{1, 2, 3, 1}}, {{0, 0, 1, 0}}, {{0, 1, 0, 0}}), moved));
    EXPECT_TRUE(equal(camera({{1, 2, 3, 1}}, {{0, 0, 2, 0}}, {{0, 1, 0, 0}}), moved));
    EXPECT_TRUE(equal(camera({{1, 2, 3, 7}}, {{0, 0, 1, 9}}, {{0, 1, 0, -4}}), moved)); // w ignored
}

// With the eye at the origin, a vertical parallel to the direction, a zero vertical or a zero
// direction each gives the identity.
TEST(MathCamera, DegenerateVectorsFallBackToIdentityRows) {
    const Vec origin{{0, 0, 0, 1}};
    EXPECT_TRUE(equal(camera(origin, {{0, 0, 1, 0}}, {{0, 0, 5, 0}}), unit())); // parallel
    EXPECT_TRUE(equal(camera(origin, {{0, 0, 1, 0}}, {{0, 0, 0, 0}}), unit())); // no vertical
    EXPECT_TRUE(equal(camera(origin, {{0, 0, 0, 0}}, {{0, 1, 0, 0}}), unit())); // no direction
}

TEST(MathCamera, ObliqueCameraIsRigidAndIgnoresLengths) {
    const Vec p{{2, -1, 4, 1}}, zd{{1, 2, -2, 0}}, yd{{0, 1, 1, 0}};
    Mat m = camera(p, zd, yd);
    // Scaled direction and vertical give the same camera.
    EXPECT_TRUE(near(camera(p, {{3, 6, -6, 0}}, {{0, 0.5f, 0.5f, 0}}), m));
    // The eye maps to the origin, a point ahead of it onto +z, one above it to +y.
    EXPECT_TRUE(near(apply(m, p), Vec{{0, 0, 0, 1}}));
    // (3, 1, 2) is p + zd and |zd| = 3, so the point lands at depth 3 on the axis; (2, 0, 5) is p
    // + yd.
    EXPECT_TRUE(near(apply(m, {{3, 1, 2, 1}}), Vec{{0, 0, 3, 1}}));
    Vec up = apply(m, {{2, 0, 5, 1}});
    EXPECT_NEAR(up.v[0], 0, kTol);
    EXPECT_GT(up.v[1], 0);
    // x = y cross z, all unit and orthogonal; row 3 is (0, 0, 0, 1).
    Vec x, y{{m.m[1][0], m.m[1][1], m.m[1][2], 0}}, z{{m.m[2][0], m.m[2][1], m.m[2][2], 0}};
    ps2Samp0OuterProduct(x.v, y.v, z.v);
    EXPECT_TRUE(near(x, Vec{{m.m[0][0], m.m[0][1], m.m[0][2], 0}}));
    // Once translation and row 3 are zeroed in both, only the 3 × 3 rotation R remains; R × Rᵀ
    // must then be the identity with m[3][3] set to 0, which shows the rows are unit length and
    // orthogonal.
    Mat rt;
    ps2Samp0TransposeMatrix(rt.m, m.m);
    for (int i = 0; i < 4; i++)
        rt.m[3][i] = m.m[3][i] = 0;
    for (int i = 0; i < 3; i++)
        m.m[i][3] = 0;
    Mat ident = unit();
    ident.m[3][3] = 0;
    EXPECT_TRUE(near(mul(m, rt), ident));
}

TEST(MathCamera, RotatedCameraTurnsAboutXThenYThenZ) {
    const Vec p{{2, -1, 4, 1}}, zd{{1, 2, -2, 0}}, yd{{0, 1, 1, 0}};
    Mat m;
    Vec none{{0, 0, 0, 0}};
    // With zero angles the result must equal plain CameraMatrix exactly.
    ps2Samp0RotCameraMatrix(m.m, p.v, zd.v, yd.v, none.v);
    EXPECT_TRUE(equal(m, camera(p, zd, yd)));

    const float a = 0.4f, b = -1.3f, c = 2.2f;
    Vec angles{{a, b, c, kNaN}};
    // With angles, the result equals the camera built from p, zd and yd turned by Rz × Ry × Rx, so
    // X acts first; this is the opposite order to RotMatrix, and the last check shows the two
    // differ.
    ps2Samp0RotCameraMatrix(m.m, p.v, zd.v, yd.v, angles.v);
    Mat work = mul(rot_z(c), mul(rot_y(b), rot_x(a)));
    EXPECT_TRUE(equal(m, camera(apply(work, p), apply(work, zd), apply(work, yd))));
    Mat other = mul(rot_x(a), mul(rot_y(b), rot_z(c))); // the order of RotMatrix
    EXPECT_FALSE(near(m, camera(apply(other, p), apply(other, zd), apply(other, yd))));
}

// Filled with 7s first, so a row the function leaves alone is visible.
TEST(MathLight, LightMatrixRowsPointBackToLights) {
    Mat m;
    for (int i = 0; i < 16; i++)
        (&m.m[0][0])[i] = 7;
    Vec l0{{0, 0, 2, 0}}, l1{{0, 0, 0, 3}}, l2{{0, 3, 4, 2}};
    // Each row holds x, y and z divided by the length, w copied, and all four negated: (0, 3, 4,
    // 2) has length 5 and gives (0, -0.6, -0.8, -2). l1 has zero x, y and z, so row 1 keeps its 7s
    // despite w = 3.
    ps2Samp0NormalLightMatrix(m.m, l0.v, l1.v, l2.v);
    EXPECT_TRUE(equal(m.m[0], Vec{{-0.0f, -0.0f, -1, -0.0f}}.v, 4));
    EXPECT_TRUE(same(m.m[1], Vec{{7, 7, 7, 7}}.v, 4)); // zero length: row kept
    EXPECT_TRUE(near(m.m[2], Vec{{-0.0f, -0.6f, -0.8f, -2}}.v, 4));
    EXPECT_TRUE(equal(m.m[3], Vec{{0, 0, 0, 1}}.v, 4));
}

TEST(MathLight, ColourMatrixHoldsColoursInColumns) {
    Vec c0{{1, 2, 3, 4}}, c1{{5, 6, 7, 8}}, c2{{9, 10, 11, 12}}, a{{13, 14, 15, 16}};
    Mat m;
    ps2Samp0LightColorMatrix(m.m, c0.v, c1.v, c2.v, a.v);
    // m[i][k] is component i of colour k, so the three colours and the ambient fill columns 0 to
    // 3.
    const float *cols[4] = {c0.v, c1.v, c2.v, a.v};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(m.m[i][k], cols[k][i]) << i << "," << k;
}

TEST(MathLight, NormalColourAddsLitAndAmbientParts) {
    // Row 0 reads the normal's z and row 3 its w; colour column 0 is white and column 3 the
    // quarter-grey ambient.
    Mat local = {{{0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}};
    Vec c0{{1, 1, 1, 0}}, none{{0, 0, 0, 0}}, ambient{{0.25f, 0.25f, 0.25f, 1}};
    Mat colour;
    ps2Samp0LightColorMatrix(colour.m, c0.v, none.v, none.v, ambient.v);
    // First case traced: the lit vector is (1, 0, 0, 1), so each channel is 1 + 0.25 = 1.25 with
    // alpha 1, giving 160 and 128 against a base of 128. A back face clamps to 0, leaving the
    // ambient 32, and w = 0 drops the ambient. 255 × 1.25 = 318.75 limits to 255, -64 × 1.25
    // limits to 0, infinity gives 255, and a NaN base gives 0. A NaN normal spreads through 0 ×
    // NaN in every row and gives 0 throughout.
    struct Case {
        Vec normal, base;
        int out[4];
    } cases[] = {
        {{{0, 0, 1, 1}}, {{128, 128, 128, 128}}, {160, 160, 160, 128}},
        {{{0, 0, -1, 1}}, {{128, 128, 128, 128}}, {32, 32, 32, 128}},   // back face: ambient only
        {{{0, 0, 1, 0}}, {{128, 128, 128, 128}}, {128, 128, 128, 0}},   // w = 0: no ambient
        {{{0, 0, 1, 1}}, {{255, 255, 255, 255}}, {255, 255, 255, 255}}, // 318.75 limited
        {{{0, 0, 1, 1}}, {{-64, 128, kInf, kNaN}}, {0, 160, 255, 0}},
        {{{kNaN, 0, 1, 1}}, {{128, 128, 128, 128}}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        ps2Samp0IVECTOR r;
        ps2Samp0NormalColorVector(r, local.m, colour.m, c.normal.v, c.base.v);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r[i], c.out[i])
                << show(c.normal.v, 4) << show(c.base.v, 4) << " [" << i << "]";
    }
}

// The fixed arguments stay the same and only the near and far planes vary; ViewScreenMatrixRows
// gives the resulting rows.
Mat view_screen(float nearz, float farz) {
    Mat m;
    ps2Samp0ViewScreenMatrix(m.m, 2, 1, 0.5f, 10, 20, 0, 100, nearz, farz);
    return m;
}

TEST(MathProjection, ViewScreenMatrixRows) {
    const Mat expect = {{{2, 0, 10, 0}, {0, 1, 20, 0}, {0, 0, -10, 110}, {0, 0, 1, 0}}};
    EXPECT_TRUE(equal(view_screen(1, 11), expect));
}

// Depth is (-10 z + 110) / z, which is 100 at z = 1 and 0 at z = 11.
TEST(MathProjection, DepthRunsFromZmaxAtNearToZminAtFar) {
    Mat m = view_screen(1, 11);
    ps2Samp0IVECTOR r;
    Vec near_point{{0, 0, 1, 1}}, far_point{{0, 0, 11, 1}};
    ps2Samp0RotTransPers(r, m.m, near_point.v, 1);
    EXPECT_EQ(r[2], 100);
    ps2Samp0RotTransPers(r, m.m, far_point.v, 1);
    EXPECT_EQ(r[2], 0);
}

// Equal planes must not divide by their zero difference: row 2 becomes (0, 0, 100, 0), so depth is
// 100 z / z = 100 at every z.
TEST(MathProjection, EqualPlanesGiveFiniteConstantDepth) {
    Mat m = view_screen(5, 5);
    const Mat expect = {{{2, 0, 10, 0}, {0, 1, 20, 0}, {0, 0, 100, 0}, {0, 0, 1, 0}}};
    EXPECT_TRUE(equal(m, expect));
    ps2Samp0IVECTOR r;
    for (float z : {1.0f, 4.0f, 64.0f}) {
        Vec point{{1, 2, z, 1}};
        ps2Samp0RotTransPers(r, m.m, point.v, 1);
        EXPECT_EQ(r[2], 100) << z;
    }
}

// Traced for (1, 2, 2, 1): the rows give 22, 42, 90 and 2, so divw is 0.5 and x, y, z scale to 11,
// 21, 45 while w stays 2. Mode 0 multiplies all four by 16 (176, 336, 720, 32); any other mode, -3
// included, multiplies only x and y.
TEST(MathProjection, RotTransPersBothModes) {
    Mat m = view_screen(1, 11);
    Vec p{{1, 2, 2, 1}};
    struct Case {
        int mode;
        int out[4];
    } cases[] = {{1, {176, 336, 45, 2}}, {0, {176, 336, 720, 32}}, {-3, {176, 336, 45, 2}}};
    for (const Case &c : cases) {
        ps2Samp0IVECTOR r;
        EXPECT_EQ(ps2Samp0RotTransPers(r, m.m, p.v, c.mode), 0.5f);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r[i], c.out[i]) << "mode " << c.mode << " [" << i << "]";
    }
}

// The identity passes each point unchanged to the reciprocal: -0.9 × 16 = -14.4 truncates to -14
// in mode 0, while mode 1 leaves -0.9, which truncates to 0. A w of 2^100 drives x, y and z toward
// zero and saturates w × 16. At W = 0 the reciprocal is infinite, so the zero z becomes 0 × inf, a
// NaN that converts to 0.
TEST(MathProjection, ConversionsTruncateAndSaturate) {
    const Mat u = unit();
    struct Case {
        Vec point;
        int mode;
        float divw;
        int out[4];
    } cases[] = {
        {{{-0.03f, 0.07f, -0.9f, 1}}, 0, 1, {0, 1, -14, 16}}, // -0.48 truncates to 0
        {{{-0.03f, 0.07f, -0.9f, 1}}, 1, 1, {0, 1, 0, 1}},
        {{{1e30f, -1e30f, 1e30f, 1}}, 0, 1, {INT_MAX, INT_MIN, INT_MAX, 16}},
        {{{1e30f, -1e30f, -1e30f, 1}}, 1, 1, {INT_MAX, INT_MIN, INT_MIN, 1}},
        {{{2, 4, 8, 0x1p100f}}, 0, 0x1p-100f, {0, 0, 0, INT_MAX}},
        {{{2, 4, 8, -0x1p100f}}, 1, -0x1p-100f, {0, 0, 0, INT_MIN}},
        {{{kNaN, 1, 1, 1}}, 0, kNaN, {0, 0, 0, 0}}, // spreads to every row
        // W = 0: the reciprocal is infinite, signed like the zero.
        {{{1, -1, 0, 0}}, 0, kInf, {INT_MAX, INT_MIN, 0, 0}},
        {{{1, -1, 0, 0}}, 1, kInf, {INT_MAX, INT_MIN, 0, 0}},
        {{{-1, -2, -3, -0.0f}}, 0, -kInf, {INT_MAX, INT_MAX, INT_MAX, 0}}, // W is -0
        {{{-1, -2, -3, -0.0f}}, 1, -kInf, {INT_MAX, INT_MAX, INT_MAX, 0}},
    };
    // In the -0 case each row-3 product is -0 and a sum of -0s stays -0, so the reciprocal is -inf
    // and turns -1, -2 and -3 into +inf.
    for (const Case &c : cases) {
        ps2Samp0IVECTOR r;
        float divw = ps2Samp0RotTransPers(r, u.m, c.point.v, c.mode);
        // NaN never equals itself, so a NaN return is accepted only when NaN is expected.
        EXPECT_TRUE(divw == c.divw || (std::isnan(divw) && std::isnan(c.divw)))
            << show(c.point.v, 4) << " returned " << divw;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r[i], c.out[i])
                << show(c.point.v, 4) << " mode " << c.mode << " [" << i << "]";
    }
}

} // namespace

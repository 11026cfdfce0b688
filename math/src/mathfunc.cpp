// Vector math library. Every sum is written out in index order so the compiler keeps it:
// the build forbids contraction and never enables reassociation.
#include "ps2math.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The R5900's own FPU has no infinities or NaNs (a division by zero gives the largest
// float there); everywhere else the edge cases below are IEEE's.
#if !defined(_MIPS_ARCH_R5900)
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "division by zero must give infinities");
#endif
static_assert(sizeof(ps2Samp0FMATRIX) == 64 && sizeof(ps2Samp0IVECTOR) == 16);

namespace {

// Four-lane values for the compiler's generic vector extension: SIMD where the target has
// it, element by element elsewhere. Lane arithmetic is the same IEEE single operation the
// scalar code would do, and every sum below is still written left to right.
typedef float f4 __attribute__((vector_size(16)));
typedef int i4 __attribute__((vector_size(16)));

inline f4 load(const float *p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float *p, f4 v) {
    std::memcpy(p, &v, sizeof v);
}
inline f4 splat(float x) {
    return f4{x, x, x, x};
}
inline f4 lane(f4 v, int k) {
    return splat(v[k]);
}

// m v with each row summed from index 0 up. The row products are transposed so that lane
// i holds row i; adding the columns in order then gives ((p0 + p1) + p2) + p3 per lane.
inline f4 apply(const float (*m)[4], f4 v) {
    f4 p0 = load(m[0]) * v, p1 = load(m[1]) * v, p2 = load(m[2]) * v, p3 = load(m[3]) * v;
    f4 a = __builtin_shuffle(p0, p1, i4{0, 4, 1, 5});
    f4 b = __builtin_shuffle(p2, p3, i4{0, 4, 1, 5});
    f4 c = __builtin_shuffle(p0, p1, i4{2, 6, 3, 7});
    f4 d = __builtin_shuffle(p2, p3, i4{2, 6, 3, 7});
    f4 k0 = __builtin_shuffle(a, b, i4{0, 1, 4, 5});
    f4 k1 = __builtin_shuffle(a, b, i4{2, 3, 6, 7});
    f4 k2 = __builtin_shuffle(c, d, i4{0, 1, 4, 5});
    f4 k3 = __builtin_shuffle(c, d, i4{2, 3, 6, 7});
    return ((k0 + k1) + k2) + k3;
}

#if defined(__x86_64__)
// Checked once; before this initialiser has run (a caller's own static initialiser) the
// plain path is taken, which gives the same results.
const bool kAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// apply() with two rows to a register: an interleave and a lane permutation give two columns
// of products at once, half the shuffles of four lanes. Same products, same sums in the same
// order.
__attribute__((target("avx2"), always_inline)) inline void
apply_avx2(float *out, const float (*m)[4], const float *v) {
    const __m256 vv = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(v));
    const __m256 p01 = _mm256_mul_ps(_mm256_loadu_ps(m[0]), vv); // rows 0 | 1
    const __m256 p23 = _mm256_mul_ps(_mm256_loadu_ps(m[2]), vv); // rows 2 | 3
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256 k01 = _mm256_permutevar8x32_ps(_mm256_unpacklo_ps(p01, p23), order);
    const __m256 k23 = _mm256_permutevar8x32_ps(_mm256_unpackhi_ps(p01, p23), order);
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(k01), _mm256_extractf128_ps(k01, 1));
    s = _mm_add_ps(s, _mm256_castps256_ps128(k23));
    s = _mm_add_ps(s, _mm256_extractf128_ps(k23, 1));
    _mm_storeu_ps(out, s);
}
#endif

// Out of line so that the AVX2 entry point keeps its fast path free of a taken branch.
__attribute__((noinline)) void apply_plain(float *out, const float (*m)[4], const float *v) {
    store(out, apply(m, load(v)));
}

struct rows {
    f4 r[4];
};

inline rows load_rows(const ps2Samp0FMATRIX m) {
    return {{load(m[0]), load(m[1]), load(m[2]), load(m[3])}};
}
inline void store_rows(ps2Samp0FMATRIX m, const rows &a) {
    for (int i = 0; i < 4; i++)
        store(m[i], a.r[i]);
}

// Row i of a b is a[i][0] b[0] + a[i][1] b[1] + a[i][2] b[2] + a[i][3] b[3], in that order.
// Operands stay in registers, so a chain of products never goes through memory.
inline rows mul(const rows &a, const rows &b) {
    rows out;
    for (int i = 0; i < 4; i++)
        out.r[i] = lane(a.r[i], 0) * b.r[0] + lane(a.r[i], 1) * b.r[1] + lane(a.r[i], 2) * b.r[2] +
                   lane(a.r[i], 3) * b.r[3];
    return out;
}

// Truncates toward zero without undefined behaviour: out-of-range values saturate and NaN
// gives 0. Callers scale by powers of two in float first, which is exact (an overflow to
// infinity saturates as the exact product would), so this gives the same integers as
// widening to double, scaling and converting there.
inline i4 to_int(f4 v) {
#if defined(__SSE2__)
    const __m128 x = (__m128)v;
    const __m128i r = _mm_cvttps_epi32(x); // INT32_MIN for NaN and both out-of-range sides
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(2147483648.0f)));
    const __m128i num = _mm_castps_si128(_mm_cmpord_ps(x, x));
    return (i4)_mm_and_si128(_mm_xor_si128(r, big), num); // INT32_MIN ^ ~0 is INT32_MAX
#else
    const f4 lo = splat(-2147483648.0f), hi = splat(2147483520.0f); // hi: the float below 2^31
    f4 x = v == v ? v : f4{};
    x = x < lo ? lo : x;
    x = x > hi ? hi : x;
    const i4 r = __builtin_convertvector(x, i4);
    return v >= splat(2147483648.0f) ? i4{} + 2147483647 : r;
#endif
}

inline void store_int(int *out, i4 v) {
    std::memcpy(out, &v, sizeof v);
}

// Below min gives min (tested first), else above max gives max, else (NaN too) unchanged.
inline f4 clamp(f4 v, float min, float max) {
    f4 lo = splat(min), hi = splat(max);
    return v < lo ? lo : (v > hi ? hi : v);
}

inline void copy_matrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    std::memcpy(m0, m1, sizeof(ps2Samp0FMATRIX));
}

void set_identity(ps2Samp0FMATRIX m) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = i == j ? 1.0f : 0.0f;
}

struct turn {
    float c, s;
};
inline turn angle(float a) {
    return {cosf(a), sinf(a)};
}

// The three rotation matrices, built as whole rows so they never pass through memory.
inline rows rot_x(turn t) {
    return {{f4{1, 0, 0, 0}, f4{0, t.c, -t.s, 0}, f4{0, t.s, t.c, 0}, f4{0, 0, 0, 1}}};
}
// The sine's sign sits in row 0, so a positive angle turns +x toward +z.
inline rows rot_y(turn t) {
    return {{f4{t.c, 0, -t.s, 0}, f4{0, 1, 0, 0}, f4{t.s, 0, t.c, 0}, f4{0, 0, 0, 1}}};
}
inline rows rot_z(turn t) {
    return {{f4{t.c, -t.s, 0, 0}, f4{t.s, t.c, 0, 0}, f4{0, 0, 1, 0}, f4{0, 0, 0, 1}}};
}

} // namespace

extern "C" {

#if defined(__x86_64__)
// The whole entry point is compiled for AVX2 so that its fast path falls through; nothing
// before the check uses an AVX instruction (the check is an integer compare).
__attribute__((target("avx2")))
#endif
void ps2Samp0ApplyMatrix(ps2Samp0FVECTOR v0, const ps2Samp0FMATRIX m0, const ps2Samp0FVECTOR v1) {
#if defined(__x86_64__)
    if (__builtin_expect(kAvx2, 1)) return apply_avx2(v0, m0, v1);
#endif
    apply_plain(v0, m0, v1);
}

void ps2Samp0MulMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FMATRIX m2) {
    store_rows(m0, mul(load_rows(m1), load_rows(m2)));
}

void ps2Samp0OuterProduct(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    v0[0] = v1[1] * v2[2] - v1[2] * v2[1];
    v0[1] = v1[2] * v2[0] - v1[0] * v2[2];
    v0[2] = v1[0] * v2[1] - v1[1] * v2[0];
    v0[3] = 0.0f;
}

float ps2Samp0InnerProduct(const ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1) {
    return v0[0] * v1[0] + v0[1] * v1[1] + v0[2] * v1[2];
}

void ps2Samp0Normalize(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1) {
    float s = v1[0] * v1[0] + v1[1] * v1[1] + v1[2] * v1[2];
    float norm = static_cast<float>(std::sqrt(static_cast<double>(s)));
    if (!(norm > 0.0f)) return;
    float dnorm = static_cast<float>(1.0 / static_cast<double>(norm));
    v0[0] = v1[0] * dnorm;
    v0[1] = v1[1] * dnorm;
    v0[2] = v1[2] * dnorm;
    v0[3] = v1[3];
}

void ps2Samp0TransposeMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    ps2Samp0FMATRIX t;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            t[i][j] = m1[j][i];
    copy_matrix(m0, t);
}

void ps2Samp0InversMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    ps2Samp0FMATRIX m;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = m1[j][i];
    for (int i = 0; i < 3; i++)
        m[i][3] = -(m1[0][3] * m[i][0] + m1[1][3] * m[i][1] + m1[2][3] * m[i][2]);
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
    copy_matrix(m0, m);
}

void ps2Samp0AddVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] + v2[i];
}

void ps2Samp0SubVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] - v2[i];
}

void ps2Samp0MulVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] * v2[i];
}

void ps2Samp0ScaleVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, float t) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] * t;
}

void ps2Samp0TransMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FVECTOR tv) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m0[i][j] = m1[i][j];
    for (int i = 0; i < 4; i++)
        m0[i][3] = m1[i][3] + tv[i];
}

void ps2Samp0CopyVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1) {
    // memmove: the very same array is allowed, and a byte copy keeps NaN payloads.
    std::memmove(v0, v1, sizeof(ps2Samp0FVECTOR));
}

void ps2Samp0CopyMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    std::memmove(m0, m1, sizeof(ps2Samp0FMATRIX));
}

void ps2Samp0FTOI0Vector(ps2Samp0IVECTOR v0, const ps2Samp0FVECTOR v1) {
    store_int(v0, to_int(load(v1)));
}

void ps2Samp0ITOF0Vector(ps2Samp0FVECTOR v0, const ps2Samp0IVECTOR v1) {
    for (int i = 0; i < 4; i++)
        v0[i] = static_cast<float>(v1[i]);
}

void ps2Samp0UnitMatrix(ps2Samp0FMATRIX m0) {
    set_identity(m0);
}

void ps2Samp0RotMatrixX(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float rx) {
    store_rows(m0, mul(rot_x(angle(rx)), load_rows(m1)));
}

void ps2Samp0RotMatrixY(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float ry) {
    store_rows(m0, mul(rot_y(angle(ry)), load_rows(m1)));
}

void ps2Samp0RotMatrixZ(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float rz) {
    store_rows(m0, mul(rot_z(angle(rz)), load_rows(m1)));
}

void ps2Samp0RotMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FVECTOR rot) {
    // Z, then Y, then X; the sines come first so the products stay in registers.
    turn z = angle(rot[2]), y = angle(rot[1]), x = angle(rot[0]);
    rows m = load_rows(m1);
    store_rows(m0, mul(rot_x(x), mul(rot_y(y), mul(rot_z(z), m))));
}

void ps2Samp0ClampVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, float min, float max) {
    store(v0, clamp(load(v1), min, max));
}

void ps2Samp0DumpVector(const char *s, const ps2Samp0FVECTOR v) {
    int r[4];
    store_int(r, to_int(load(v)));
    fputs(s, stdout);
    printf("\t[%8d,%8d,%8d,%8d]\n\r", r[0], r[1], r[2], r[3]);
}

void ps2Samp0DumpMatrix(const char *s, const ps2Samp0FMATRIX m) {
    puts(s);
    for (int i = 0; i < 4; i++) {
        int r[4];
        store_int(r, to_int(load(m[i]) * 10.0f));
        printf("\t[%8d,%8d,%8d,%8d]\n\r", r[0], r[1], r[2], r[3]);
    }
}

void ps2Samp0CameraMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR p, const ps2Samp0FVECTOR zd,
                          const ps2Samp0FVECTOR yd) {
    ps2Samp0FMATRIX m0;
    ps2Samp0FVECTOR xd;
    set_identity(m0);
    ps2Samp0OuterProduct(xd, yd, zd);
    ps2Samp0Normalize(m0[0], xd);
    ps2Samp0Normalize(m0[2], zd);
    ps2Samp0OuterProduct(m0[1], m0[2], m0[0]);
    ps2Samp0TransposeMatrix(m0, m0);
    ps2Samp0TransMatrix(m0, m0, p);
    ps2Samp0InversMatrix(m, m0);
}

void ps2Samp0RotCameraMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR p, const ps2Samp0FVECTOR zd,
                             const ps2Samp0FVECTOR yd, const ps2Samp0FVECTOR rot) {
    ps2Samp0FMATRIX work;
    ps2Samp0FVECTOR direction, vertical, position;
    set_identity(work);
    ps2Samp0RotMatrixX(work, work, rot[0]);
    ps2Samp0RotMatrixY(work, work, rot[1]);
    ps2Samp0RotMatrixZ(work, work, rot[2]);
    ps2Samp0ApplyMatrix(direction, work, zd);
    ps2Samp0ApplyMatrix(vertical, work, yd);
    ps2Samp0ApplyMatrix(position, work, p);
    ps2Samp0CameraMatrix(m, position, direction, vertical);
}

void ps2Samp0NormalLightMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR l0,
                               const ps2Samp0FVECTOR l1, const ps2Samp0FVECTOR l2) {
    const float *l[3] = {l0, l1, l2};
    for (int k = 0; k < 3; k++) {
        ps2Samp0FVECTOR t;
        ps2Samp0ScaleVector(t, l[k], -1.0f);
        ps2Samp0Normalize(m[k], t);
    }
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
}

void ps2Samp0LightColorMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR c0, const ps2Samp0FVECTOR c1,
                              const ps2Samp0FVECTOR c2, const ps2Samp0FVECTOR a) {
    ps2Samp0CopyVector(m[0], c0);
    ps2Samp0CopyVector(m[1], c1);
    ps2Samp0CopyVector(m[2], c2);
    ps2Samp0CopyVector(m[3], a);
    ps2Samp0TransposeMatrix(m, m);
}

void ps2Samp0NormalColorVector(ps2Samp0IVECTOR c0, const ps2Samp0FMATRIX local_light,
                               const ps2Samp0FMATRIX light_color, const ps2Samp0FVECTOR v0,
                               const ps2Samp0FVECTOR c1) {
    f4 vect = clamp(apply(local_light, load(v0)), 0.0f, 1.0f);
    vect = clamp(load(c1) * apply(light_color, vect), 0.0f, 255.0f);
    store_int(c0, to_int(vect));
}

void ps2Samp0ViewScreenMatrix(ps2Samp0FMATRIX m, float scrz, float ax, float ay, float cx, float cy,
                              float zmin, float zmax, float nearz, float farz) {
    float cz, az;
    if (nearz == farz) {
        // No depth range to spread: give every point the near plane's depth.
        cz = zmax;
        az = 0.0f;
    } else {
        cz = ((-zmax) * nearz + zmin * farz) / ((-nearz) + farz);
        az = ((farz * nearz) * ((-zmin) + zmax)) / ((-nearz) + farz);
    }
    ps2Samp0FMATRIX mt;
    set_identity(m);
    m[0][0] = scrz;
    m[1][1] = scrz;
    m[2][2] = 0.0f;
    m[3][3] = 0.0f;
    m[3][2] = 1.0f;
    m[2][3] = 1.0f;
    set_identity(mt);
    mt[0][0] = ax;
    mt[1][1] = ay;
    mt[2][2] = az;
    mt[0][3] = cx;
    mt[1][3] = cy;
    mt[2][3] = cz;
    ps2Samp0MulMatrix(m, mt, m);
}

float ps2Samp0RotTransPers(ps2Samp0IVECTOR v0, const ps2Samp0FMATRIX m0, const ps2Samp0FVECTOR v1,
                           int mode) {
    f4 retv = apply(m0, load(v1));
    // Single precision gives the same quotient as double narrowed: double has more than
    // twice float's bits, so rounding twice cannot differ from rounding once.
    float divw = 1.0f / retv[3];
    retv *= f4{divw, divw, divw, 1.0f}; // W stays undivided
    retv *= mode == 0 ? splat(16.0f) : f4{16.0f, 16.0f, 1.0f, 1.0f};
    store_int(v0, to_int(retv));
    return divw;
}

} // extern "C"

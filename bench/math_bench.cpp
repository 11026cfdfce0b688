// Vector math library against GLM: the same six operations on the same data. Both sides
// are out-of-line calls (the library is, so GLM's code sits behind noinline functions),
// and a start-up check confirms that each pair computes the same thing.
#define GLM_ENABLE_EXPERIMENTAL
#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ps2math.h"

namespace {

// Must stay a power of two: each benchmark steps its index with k = (k + 1) & (kN - 1), which for
// 64 cycles 0..63 and back to 0.
constexpr int kN = 64; // inputs cycled through, so nothing folds to a constant

// Each input is held twice, in the library's types and converted to GLM's, with the same index k
// meaning the same values in every array, so a pair of benchmarks works on identical data.
struct Inputs {
    ps2Samp0FMATRIX m[kN], m2[kN], light[kN], colour[kN];
    ps2Samp0FVECTOR v[kN], rot[kN], normal[kN], base[kN];
    glm::mat4 gm[kN], gm2[kN], glight[kN], gcolour[kN];
    glm::vec4 gv[kN], grot[kN], gnormal[kN], gbase[kN];
};

// The element at library m[i][j] lands in g[j][i], so g's flat memory order is the transpose of
// the library's; check_equivalence transposes GLM matrix results back before comparing them as
// flat arrays.
glm::mat4 to_glm(const ps2Samp0FMATRIX m) {
    glm::mat4 g;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            g[j][i] = m[i][j]; // GLM indexes column first
    return g;
}
// Components stay in order, so &gv.x can be read as four floats alongside the library vector.
glm::vec4 to_glm(const ps2Samp0FVECTOR v) {
    return {v[0], v[1], v[2], v[3]};
}

// The fixed seed gives the same inputs on every run; m is a rotation by a followed by a
// translation by t, m2 has free entries in [-2, 2], and normal is normalized with w kept for the
// normalize comparisons.
Inputs make_inputs() {
    Inputs in;
    unsigned seed = 12345;
    // A linear congruential step; 16 bits of the new seed scale into [lo, hi], so 0 gives lo and
    // 65535 gives hi.
    auto rnd = [&](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * static_cast<float>((seed >> 8) & 0xffff) / 65535.0f;
    };
    for (int k = 0; k < kN; k++) {
        ps2Samp0FMATRIX unit;
        ps2Samp0UnitMatrix(unit);
        ps2Samp0FVECTOR a = {rnd(-3, 3), rnd(-3, 3), rnd(-3, 3), 0};
        ps2Samp0FVECTOR t = {rnd(-10, 10), rnd(-10, 10), rnd(10, 50), 0};
        ps2Samp0RotMatrix(in.m[k], unit, a);
        ps2Samp0TransMatrix(in.m[k], in.m[k], t);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                in.m2[k][i][j] = rnd(-2, 2);
        ps2Samp0FVECTOR v = {rnd(-5, 5), rnd(-5, 5), rnd(-5, 5), 1};
        ps2Samp0CopyVector(in.v[k], v);
        // The same angles used to build m are kept as the rotation input for the RotMatrix pair.
        ps2Samp0CopyVector(in.rot[k], a);
        ps2Samp0FVECTOR n = {rnd(-1, 1), rnd(-1, 1), rnd(-1, 1), 1};
        ps2Samp0Normalize(in.normal[k], n);
        // Colour components lie in 0..255, matching the clamp in glm_normal_color.
        ps2Samp0FVECTOR base = {rnd(0, 255), rnd(0, 255), rnd(0, 255), 128};
        ps2Samp0CopyVector(in.base[k], base);
        ps2Samp0FVECTOR l0 = {rnd(-1, 1), rnd(-1, 1), 1, 0}, l1 = {1, rnd(-1, 1), 0, 0},
                        l2 = {0, 1, rnd(-1, 1), 0};
        ps2Samp0NormalLightMatrix(in.light[k], l0, l1, l2);
        ps2Samp0FVECTOR c0 = {rnd(0, 1), rnd(0, 1), rnd(0, 1), 0}, c1 = {0.5f, 0.2f, 0.1f, 0},
                        c2 = {0.1f, 0.2f, 0.5f, 0}, amb = {0.2f, 0.2f, 0.2f, 1};
        ps2Samp0LightColorMatrix(in.colour[k], c0, c1, c2, amb);
        in.gm[k] = to_glm(in.m[k]);
        in.gm2[k] = to_glm(in.m2[k]);
        in.glight[k] = to_glm(in.light[k]);
        in.gcolour[k] = to_glm(in.colour[k]);
        in.gv[k] = to_glm(in.v[k]);
        in.grot[k] = to_glm(in.rot[k]);
        in.gnormal[k] = to_glm(in.normal[k]);
        in.gbase[k] = to_glm(in.base[k]);
    }
    return in;
}

// Built during static initialisation, before main runs, so the check and every benchmark read the
// same data.
const Inputs in = make_inputs();

// ---- The same operations with GLM ---------------------------------------------------

__attribute__((noinline)) void glm_apply(glm::vec4 &out, const glm::mat4 &m, const glm::vec4 &v) {
    out = m * v;
}
__attribute__((noinline)) void glm_mul(glm::mat4 &out, const glm::mat4 &a, const glm::mat4 &b) {
    out = a * b;
}
// This library's y rotation turns +x toward +z, the opposite sense of GLM's.
__attribute__((noinline)) void glm_rot(glm::mat4 &out, const glm::mat4 &m, const glm::vec4 &r) {
    // The XYZ rotation multiplies from the left, so it applies after m.
    out = glm::eulerAngleXYZ(r.x, -r.y, r.z) * m;
}
__attribute__((noinline)) void glm_normalize(glm::vec4 &out, const glm::vec4 &v) {
    out = glm::vec4(glm::normalize(glm::vec3(v)), v.w);
}
// Divides x, y and z by w, keeps w, then scales all four by 16 and truncates to integers; for r =
// (32, 16, 8, 2), divw is 0.5, xyz become (16, 8, 4) and the result is (256, 128, 64, 32).
__attribute__((noinline)) float glm_rot_trans_pers(glm::ivec4 &out, const glm::mat4 &m,
                                                   const glm::vec4 &v) {
    glm::vec4 r = m * v;
    float divw = 1.0f / r.w;
    r = glm::vec4(glm::vec3(r) * divw, r.w);
    out = glm::ivec4(r * 16.0f);
    return divw;
}
// light * n is clamped to 0..1, mapped through colour, multiplied component by component with
// base, clamped to 0..255 and truncated.
__attribute__((noinline)) void glm_normal_color(glm::ivec4 &out, const glm::mat4 &light,
                                                const glm::mat4 &colour, const glm::vec4 &n,
                                                const glm::vec4 &base) {
    glm::vec4 v = glm::clamp(light * n, 0.0f, 1.0f);
    v = glm::clamp(base * (colour * v), 0.0f, 255.0f);
    out = glm::ivec4(v);
}

// ---- Start-up check: each pair agrees -----------------------------------------------

void agree(const char *what, const float *a, const float *b, int n, float tol) {
    for (int i = 0; i < n; i++)
        if (!(std::fabs(a[i] - b[i]) <= tol)) {
            std::fprintf(stderr, "math_bench: %s: element %d is %g here, %g with GLM\n", what, i,
                         a[i], b[i]);
            std::exit(1);
        }
}
// A difference of one is allowed because float-to-int truncation can fall on different sides of an
// integer when the two float results differ slightly.
void agree(const char *what, const int *a, const int *b, int n) {
    for (int i = 0; i < n; i++)
        if (std::abs(a[i] - b[i]) > 1) {
            std::fprintf(stderr, "math_bench: %s: element %d is %d here, %d with GLM\n", what, i,
                         a[i], b[i]);
            std::exit(1);
        }
}

// Every input index is run through all six pairs; the first element outside tolerance prints both
// values and exits with status 1. Tolerances are tighter for rotation (1e-5) and for normalize and
// 1/w (1e-6) than for the general products (1e-4).
void check_equivalence() {
    for (int k = 0; k < kN; k++) {
        ps2Samp0FVECTOR v;
        ps2Samp0FMATRIX m;
        ps2Samp0IVECTOR iv;
        glm::vec4 gv;
        glm::mat4 gm;
        glm::ivec4 giv;
        ps2Samp0ApplyMatrix(v, in.m[k], in.v[k]);
        glm_apply(gv, in.gm[k], in.gv[k]);
        agree("ApplyMatrix", v, &gv.x, 4, 1e-4f);
        ps2Samp0MulMatrix(m, in.m[k], in.m2[k]);
        glm_mul(gm, in.gm[k], in.gm2[k]);
        // Back to the library's row order, so the flat comparison matches element for element.
        gm = glm::transpose(gm);
        agree("MulMatrix", &m[0][0], &gm[0][0], 16, 1e-4f);
        ps2Samp0RotMatrix(m, in.m2[k], in.rot[k]);
        glm_rot(gm, in.gm2[k], in.grot[k]);
        gm = glm::transpose(gm);
        agree("RotMatrix", &m[0][0], &gm[0][0], 16, 1e-5f);
        ps2Samp0Normalize(v, in.v[k]);
        glm_normalize(gv, in.gv[k]);
        agree("Normalize", v, &gv.x, 4, 1e-6f);
        float d1 = ps2Samp0RotTransPers(iv, in.m[k], in.v[k], 0);
        float d2 = glm_rot_trans_pers(giv, in.gm[k], in.gv[k]);
        agree("RotTransPers", &d1, &d2, 1, 1e-6f);
        agree("RotTransPers", iv, &giv.x, 4);
        ps2Samp0NormalColorVector(iv, in.light[k], in.colour[k], in.normal[k], in.base[k]);
        glm_normal_color(giv, in.glight[k], in.gcolour[k], in.gnormal[k], in.gbase[k]);
        agree("NormalColorVector", iv, &giv.x, 4);
    }
}

// ---- Benchmarks ---------------------------------------------------------------------

void ApplyMatrix_ps2math(benchmark::State &st) {
    // The same pattern holds in each benchmark below: DoNotOptimize keeps every result alive so
    // the call cannot be dropped, and k cycles through all kN inputs so nothing folds to a
    // constant.
    ps2Samp0FVECTOR out;
    int k = 0;
    for (auto _ : st) {
        ps2Samp0ApplyMatrix(out, in.m[k], in.v[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void ApplyMatrix_glm(benchmark::State &st) {
    glm::vec4 out;
    int k = 0;
    for (auto _ : st) {
        glm_apply(out, in.gm[k], in.gv[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void MulMatrix_ps2math(benchmark::State &st) {
    ps2Samp0FMATRIX out;
    int k = 0;
    for (auto _ : st) {
        ps2Samp0MulMatrix(out, in.m[k], in.m2[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void MulMatrix_glm(benchmark::State &st) {
    glm::mat4 out;
    int k = 0;
    for (auto _ : st) {
        glm_mul(out, in.gm[k], in.gm2[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void RotMatrix_ps2math(benchmark::State &st) {
    ps2Samp0FMATRIX out;
    int k = 0;
    for (auto _ : st) {
        ps2Samp0RotMatrix(out, in.m2[k], in.rot[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void RotMatrix_glm(benchmark::State &st) {
    glm::mat4 out;
    int k = 0;
    for (auto _ : st) {
        glm_rot(out, in.gm2[k], in.grot[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void Normalize_ps2math(benchmark::State &st) {
    ps2Samp0FVECTOR out;
    int k = 0;
    for (auto _ : st) {
        ps2Samp0Normalize(out, in.v[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void Normalize_glm(benchmark::State &st) {
    glm::vec4 out;
    int k = 0;
    for (auto _ : st) {
        glm_normalize(out, in.gv[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void RotTransPers_ps2math(benchmark::State &st) {
    ps2Samp0IVECTOR out;
    int k = 0;
    for (auto _ : st) {
        // Both the returned reciprocal and the integer output are kept, so neither half of the
        // work can be removed.
        benchmark::DoNotOptimize(ps2Samp0RotTransPers(out, in.m[k], in.v[k], 0));
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void RotTransPers_glm(benchmark::State &st) {
    glm::ivec4 out;
    int k = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(glm_rot_trans_pers(out, in.gm[k], in.gv[k]));
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void NormalColorVector_ps2math(benchmark::State &st) {
    ps2Samp0IVECTOR out;
    int k = 0;
    for (auto _ : st) {
        ps2Samp0NormalColorVector(out, in.light[k], in.colour[k], in.normal[k], in.base[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}
void NormalColorVector_glm(benchmark::State &st) {
    glm::ivec4 out;
    int k = 0;
    for (auto _ : st) {
        glm_normal_color(out, in.glight[k], in.gcolour[k], in.gnormal[k], in.gbase[k]);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (kN - 1);
    }
}

// Registered in pairs, so each library result is reported next to its GLM counterpart.
BENCHMARK(ApplyMatrix_ps2math);
BENCHMARK(ApplyMatrix_glm);
BENCHMARK(MulMatrix_ps2math);
BENCHMARK(MulMatrix_glm);
BENCHMARK(RotMatrix_ps2math);
BENCHMARK(RotMatrix_glm);
BENCHMARK(Normalize_ps2math);
BENCHMARK(Normalize_glm);
BENCHMARK(RotTransPers_ps2math);
BENCHMARK(RotTransPers_glm);
BENCHMARK(NormalColorVector_ps2math);
BENCHMARK(NormalColorVector_glm);

} // namespace

int main(int argc, char **argv) {
    // Runs before the benchmark library parses arguments, so a disagreement ends the program with
    // status 1 before any timing.
    check_equivalence();
    benchmark::Initialize(&argc, argv);
    // Unknown command-line arguments end the program with status 1 instead of being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

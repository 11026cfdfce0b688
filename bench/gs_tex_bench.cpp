// Textured drawing in the GS model: full-screen textured sprites (PSMCT32 nearest, PSMT8
// through a CLUT bilinear) and a perspective-correct textured floor mesh, with Mesa's
// llvmpipe (OSMesa) drawing the same floor beside it.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "ps2sim/gs.h"
#include "ps2sim/gs_watch.h"

#ifdef GS_BENCH_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace {

constexpr uint32_t kTex = 300 * 32, kClut = 310 * 32; // blocks past the 640 x 480 frame

uint64_t xyz(int x16, int y16, uint32_t z = 0) {
    return uint64_t(uint16_t(x16)) | uint64_t(uint16_t(y16)) << 16 | uint64_t(z) << 32;
}
uint64_t fbits(float f) {
    return std::bit_cast<uint32_t>(f);
}
uint32_t colour(int x, int y) {
    return uint32_t(x * 3) | uint32_t(y * 5) << 8 | uint32_t((x ^ y) & 255) << 16 | 0x80u << 24;
}

// A 640 x 480 PSMCT32 frame without depth, shown by read circuit 1, and 256 x 256
// textures: CT32 at kTex, T8 (indices x ^ y) at kTex + 256 with its CLUT at kClut.
void setup(ps2sim::Gs &gs) {
    gs.write_reg(0x4C, 0 | uint64_t(10) << 16);
    gs.write_reg(0x4E, 400 | uint64_t(1) << 24 | uint64_t(1) << 32);
    gs.write_reg(0x18, 0);
    gs.write_reg(0x40, uint64_t(639) << 16 | uint64_t(479) << 48);
    gs.write_reg(0x1A, 1);
    gs.write_reg(0x46, 1);
    gs.write_reg(0x47, 1u << 16 | 1u << 17);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            gs.write_pixel(ps2sim::kPsmCT32, kTex, 4, x, y, colour(x, y));
            gs.write_pixel(ps2sim::kPsmT8, kTex + 256, 4, x, y, uint32_t(x ^ y) & 255);
        }
    for (int e = 0; e < 256; ++e)
        gs.write_pixel(ps2sim::kPsmCT32, kClut, 1, (e & 7) | ((e & 16) >> 1),
                       ((e & 8) >> 3) | ((e & 0xE0) >> 4), colour(e, 255 - e));
    gs.write_priv(0x00, 1 | 1 << 2 | 1 << 5 | 0xFF << 8); // PMODE: circuit 1
    gs.write_priv(0x07, 10 << 9);                         // DISPFB1
    gs.write_priv(0x08, uint64_t(1) << 23 | uint64_t(1279) << 32 | uint64_t(479) << 44);
}

uint64_t tex0(uint32_t tbp, int psm, int tfx, int cld) {
    return uint64_t(tbp) | uint64_t(4) << 14 | uint64_t(psm) << 20 | uint64_t(8) << 26 |
           uint64_t(8) << 30 | uint64_t(1) << 34 | uint64_t(tfx) << 35 | uint64_t(kClut) << 37 |
           uint64_t(cld) << 61;
}

// A+D packet of (address, value) pairs.
struct Packet {
    std::vector<uint64_t> w{0, 0xE};
    void ad(int a, uint64_t v) { w.push_back(v), w.push_back(uint64_t(a)); }
    std::span<const std::byte> bytes() {
        w[0] = uint64_t((w.size() - 2) / 2) | 1ull << 15 | 1ull << 60;
        return {reinterpret_cast<const std::byte *>(w.data()), w.size() * 8};
    }
};

// 640 x 480 sprite textured from (0, 0) to (u1, v1) texels.
void textured_sprite(benchmark::State &state, uint64_t t0, uint64_t t1, int u1, int v1) {
    ps2sim::Gs gs;
    setup(gs);
    Packet p;
    p.ad(0x06, t0);
    p.ad(0x14, t1);
    p.ad(0x00, 6 | 1 << 4 | 1 << 8);
    p.ad(0x01, 0x80808080);
    p.ad(0x03, 0);
    p.ad(0x05, xyz(0, 0));
    p.ad(0x03, uint64_t(u1 * 16) | uint64_t(v1 * 16) << 16);
    p.ad(0x05, xyz(640 * 16, 480 * 16));
    const auto b = p.bytes();
    for (auto _ : state)
        gs.packet(b);
    state.counters["pixel/s"] =
        benchmark::Counter(double(state.iterations()) * 640 * 480, benchmark::Counter::kIsRate);
}

void BM_TexSpriteCt32Nearest(benchmark::State &state) {
    textured_sprite(state, tex0(kTex, ps2sim::kPsmCT32, 1, 0), 0, 640, 480);
}
BENCHMARK(BM_TexSpriteCt32Nearest)->Unit(benchmark::kMicrosecond);

void BM_TexSpriteT8Bilinear(benchmark::State &state) {
    // Magnified 2x: every pixel blends four texels.
    textured_sprite(state, tex0(kTex + 256, 0x13, 0, 1), 1 << 5 | 1 << 6, 320, 240);
}
BENCHMARK(BM_TexSpriteT8Bilinear)->Unit(benchmark::kMicrosecond);

// The floor: cells of x -8..8 and depth 1..17, 1.2 below the eye, 320 pixels from the
// screen centred at (320, 240); S and T cover 8 texture widths across and one per unit
// of depth.
constexpr int kCols = 16, kRows = 16;
struct FloorVertex {
    float sx, sy, s, t, q;
    float x, y, z; // eye space, for Mesa
};
FloorVertex floor_vertex(int col, int row) {
    const float x = float(col - kCols / 2), z = float(1 + row), q = 1.0f / z;
    const float s = float(col) / 2.0f, t = z;
    return {320.0f + 320.0f * x * q, 240.0f + 384.0f * q, s * q, t * q, q, x, -1.2f, -z};
}

// watched: with the warnings attached, as every ps2sim run draws (each primitive's
// texels checked against what wrote them). t8: the 8-bit texture through its CLUT, as the
// sprites example's floor reads.
void perspective_floor(benchmark::State &state, bool watched, bool t8 = false) {
    ps2sim::Gs gs;
    ps2sim::Warnings warnings;
    setup(gs);
    if (watched) {
        // The texture again as a program sends it, so that it counts as uploaded.
        gs.set_watcher(&warnings);
        std::vector<uint64_t> up = {4 | 1ull << 60,
                                    0xE,
                                    uint64_t(kTex) << 32 | uint64_t(4) << 48,
                                    0x50,
                                    0,
                                    0x51,
                                    256 | uint64_t(256) << 32,
                                    0x52,
                                    0,
                                    0x53,
                                    256 * 256 / 4 | 2ull << 58,
                                    0};
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; x += 2)
                up.push_back(colour(x, y) | uint64_t(colour(x + 1, y)) << 32);
        up.insert(up.end(), {1 | 1ull << 15 | 1ull << 60, 0xE, 0, 0x3F}); // TEXFLUSH
        gs.packet({reinterpret_cast<const std::byte *>(up.data()), up.size() * 8});
    }
    Packet p;
    p.ad(0x00, 6); // clear
    p.ad(0x01, 0x80301810);
    p.ad(0x05, xyz(0, 0));
    p.ad(0x05, xyz(640 * 16, 480 * 16));
    p.ad(0x06, t8 ? tex0(kTex + 256, ps2sim::kPsmT8, 0, 1) : tex0(kTex, ps2sim::kPsmCT32, 0, 0));
    p.ad(0x14, 1 << 5 | 1 << 6); // bilinear
    for (int row = 0; row < kRows; ++row) {
        p.ad(0x00, 4 | 1 << 4); // strip, STQ
        for (int col = 0; col <= kCols; ++col)
            for (int k = 1; k >= 0; --k) {
                const FloorVertex v = floor_vertex(col, row + k);
                p.ad(0x02, fbits(v.s) | fbits(v.t) << 32);
                p.ad(0x01, 0x80808080 | fbits(v.q) << 32);
                p.ad(0x05, xyz(int(v.sx * 16), int(v.sy * 16)));
            }
    }
    const auto b = p.bytes();
    for (auto _ : state) {
        gs.packet(b);
        gs.vblank();
        benchmark::DoNotOptimize(gs.frame().rgb.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_TexPerspectiveFloor(benchmark::State &state) {
    perspective_floor(state, false);
}
BENCHMARK(BM_TexPerspectiveFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_TexPerspectiveFloorWatched(benchmark::State &state) {
    perspective_floor(state, true);
}
BENCHMARK(BM_TexPerspectiveFloorWatched)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_TexPerspectiveFloorT8(benchmark::State &state) {
    perspective_floor(state, false, true);
}
BENCHMARK(BM_TexPerspectiveFloorT8)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef GS_BENCH_OSMESA
// The same floor in Mesa: clear, the 256 x 256 RGBA texture bilinear and repeating,
// perspective-correct by default, 640 x 480, the picture read back as RGBA (GL_RGB sends
// Mesa down a slow conversion path). Its rasteriser threads are read once per process:
// LP_NUM_THREADS=0 in the environment draws on the calling thread. CPU time is the
// process's, its workers included.
void BM_TexPerspectiveFloorLlvmpipe(benchmark::State &state) {
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
    std::vector<uint8_t> fb(640 * 480 * 4), rgba(640 * 480 * 4);
    if (!ctx || !OSMesaMakeCurrent(ctx, fb.data(), GL_UNSIGNED_BYTE, 640, 480)) {
        state.SkipWithError("OSMesa context");
        return;
    }
    std::vector<uint32_t> tex(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            tex[size_t(y * 256 + x)] = colour(x, y);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -0.75, 0.75, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0x10 / 255.f, 0x18 / 255.f, 0x30 / 255.f, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int row = 0; row < kRows; ++row) {
            glBegin(GL_TRIANGLE_STRIP);
            for (int col = 0; col <= kCols; ++col)
                for (int k = 1; k >= 0; --k) {
                    const FloorVertex v = floor_vertex(col, row + k);
                    glColor3ub(0xFF, 0xFF, 0xFF);
                    glTexCoord2f(v.s / v.q, v.t / v.q);
                    glVertex3f(v.x, v.y, v.z);
                }
            glEnd();
        }
        glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    glDeleteTextures(1, &id);
    OSMesaDestroyContext(ctx);
}
BENCHMARK(BM_TexPerspectiveFloorLlvmpipe)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
#endif

} // namespace

BENCHMARK_MAIN();

// GS model benchmarks. The demo's frame is the real library's packets, captured once
// through the scripted kernel and replayed: swap (display registers, drawing environment
// and clear), the triangle, and the scan-out at the vertical blank.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "demo.h"
#include "ps2gs.h"
#include "ps2sim/gs.h"
#include "ps2sim/png.h"
#include "ps2sys/fake.h"

#ifdef GS_BENCH_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace {

// One captured request: a packet, a privileged write, or a vertical blank.
struct Event {
    enum Kind { kPacket, kPriv, kVblank } kind;
    std::vector<uint64_t> data; // packet quadwords as 64-bit words
    int reg = 0;
    uint64_t value = 0;
};

struct Capture {
    std::vector<Event> startup;
    std::vector<Event> frames[2]; // one frame of each buffer
};

// Runs the demo's start-up and two frames through the library, capturing every request.
Capture capture_demo() {
    Capture cap;
    std::vector<Event> *out = &cap.startup;
    ps2fake::reset();
    ps2fake::on("ioctl").req(PS2IOC_SPLIST).does([&out](ps2fake::Call &, void *arg) -> long {
        const auto *pl = static_cast<const ps2_plist *>(arg);
        for (int i = 0; i < pl->num; ++i) {
            const auto *w = static_cast<const uint64_t *>(pl->packet[i].ptr);
            out->push_back({Event::kPacket, std::vector<uint64_t>(w, w + pl->packet[i].len / 8)});
        }
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SGSSREG).does([&out](ps2fake::Call &, void *arg) -> long {
        const auto *r = static_cast<const ps2_gssreg *>(arg);
        out->push_back({Event::kPriv, {}, r->reg, r->val});
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SDISPLAY).does([&out](ps2fake::Call &, void *) -> long {
        out->push_back({Event::kPriv,
                        {},
                        PS2_GSSREG_DISPLAY2,
                        276 | uint64_t(34) << 12 | uint64_t(1) << 23 | uint64_t(1279) << 32 |
                            uint64_t(479) << 44});
        return 0;
    });
    ps2fake::on("ioctl").req(PS2IOC_SPMODE).does([&out](ps2fake::Call &, void *arg) -> long {
        const auto *p = static_cast<const ps2_pmode *>(arg);
        out->push_back({Event::kPriv, {}, PS2_GSSREG_PMODE, uint64_t(p->sw == 2 ? 2 : 0) | 1 << 2});
        return 0;
    });
    ps2fake::on("ioctl").req(WAITEVENT).does([&out](ps2fake::Call &c, void *) -> long {
        if (c.value & PS2_GSEVENT_VBSTART) out->push_back({Event::kVblank, {}});
        return 0;
    });
    ps2fake::console_on(0, 1); // so that the demo's start-up runs as it is
    init_all();
    ps2_gs_sync_v(0);
    ps2_gs_start_display(1);
    ps2_gs_set_half_offset(&g_db.draw0, 0);
    for (int frame = 0; frame < 2; ++frame) {
        out = &cap.frames[frame];
        ps2_gs_swap_dbuff(&g_db, frame);
        int x = 0, y = 0;
        draw_frame(0, x, y); // the demo's triangle at rest
        ps2_gs_sync_v(0);
    }
    return cap;
}

void play(ps2sim::Gs &gs, const std::vector<Event> &evs) {
    for (const Event &e : evs) {
        switch (e.kind) {
        case Event::kPacket:
            gs.packet({reinterpret_cast<const std::byte *>(e.data.data()), e.data.size() * 8});
            break;
        case Event::kPriv:
            gs.write_priv(e.reg, e.value);
            break;
        case Event::kVblank:
            gs.vblank();
            break;
        }
    }
}

const Capture &demo() {
    static const Capture cap = capture_demo();
    return cap;
}

void BM_DemoFrame(benchmark::State &state) {
    const Capture &cap = demo();
    ps2sim::Gs gs;
    play(gs, cap.startup);
    int f = 0;
    for (auto _ : state) {
        play(gs, cap.frames[f]);
        f ^= 1;
        benchmark::DoNotOptimize(gs.frame().rgb.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time: llvmpipe draws in worker threads, so CPU time of this thread would flatter it.
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef GS_BENCH_OSMESA
// The same scene with Mesa: clear colour and depth, one Gouraud triangle with a depth
// test, 640 x 480, and the picture read back.
void BM_DemoFrameLlvmpipe(benchmark::State &state) {
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<uint8_t> fb(640 * 480 * 4), rgb(640 * 480 * 3);
    if (!ctx || !OSMesaMakeCurrent(ctx, fb.data(), GL_UNSIGNED_BYTE, 640, 480)) {
        state.SkipWithError("OSMesa context");
        return;
    }
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 480, 0, -1, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glShadeModel(GL_SMOOTH);
    glClearColor(0x10 / 255.f, 0x10 / 255.f, 0x80 / 255.f, 1);
    glClearDepth(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBegin(GL_TRIANGLES);
        glColor3ub(0x55, 0x55, 0x55);
        glVertex3f(320, 176, 0.9f);
        glColor3ub(0x77, 0x77, 0x77);
        glVertex3f(448, 304, 0.5f);
        glColor3ub(0xFF, 0xFF, 0xFF);
        glVertex3f(192, 304, 0.1f);
        glEnd();
        glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    OSMesaDestroyContext(ctx);
}
BENCHMARK(BM_DemoFrameLlvmpipe)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// Registers of the demo's 640 x 480 PSMCT32 frame with its PSMZ24 depth buffer.
void setup_big(ps2sim::Gs &gs, int ztst) {
    gs.write_reg(0x4C, 0 | uint64_t(10) << 16);
    gs.write_reg(0x4E, 300 | uint64_t(1) << 24);
    gs.write_reg(0x18, 0);
    gs.write_reg(0x40, uint64_t(639) << 16 | uint64_t(479) << 48);
    gs.write_reg(0x1A, 1);
    gs.write_reg(0x46, 1);
    gs.write_reg(0x47, 1u << 16 | uint64_t(ztst) << 17);
}

uint64_t xyz(int x, int y, uint32_t z) {
    return uint64_t(x * 16) | uint64_t(y * 16) << 16 | uint64_t(z) << 32;
}

void BM_SpriteFillCt32Z24(benchmark::State &state) {
    ps2sim::Gs gs;
    setup_big(gs, 1);
    const uint64_t q[] = {
        0x1000000000008004ull, 0xE, 6, 0x00, 0x80402010, 0x01, xyz(0, 0, 0x1234), 0x05,
        xyz(640, 480, 0x1234), 0x05};
    for (auto _ : state)
        gs.packet({reinterpret_cast<const std::byte *>(q), sizeof q});
    state.counters["pixel/s"] =
        benchmark::Counter(double(state.iterations()) * 640 * 480, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpriteFillCt32Z24)->Unit(benchmark::kMicrosecond);

void BM_GouraudTriangleDepthTested(benchmark::State &state) {
    ps2sim::Gs gs;
    setup_big(gs, 2); // GEQUAL: the same depth passes every time
    // Half of a w x h rectangle: 640 x 480 is the screen; 128 x 128 stays in the caches.
    const int w = int(state.range(0)), h = int(state.range(1));
    const uint64_t q[] = {0x1000000000008007ull,
                          0xE,
                          0x0B,
                          0x00,
                          0x80FF0000,
                          0x01,
                          xyz(0, 0, 0x100000),
                          0x05,
                          0x8000FF00,
                          0x01,
                          xyz(w, 0, 0x800000),
                          0x05,
                          0x800000FF,
                          0x01,
                          xyz(0, h, 0xFFFFFF),
                          0x05};
    for (auto _ : state)
        gs.packet({reinterpret_cast<const std::byte *>(q), sizeof q});
    state.counters["pixel/s"] =
        benchmark::Counter(double(state.iterations()) * w * h / 2, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GouraudTriangleDepthTested)
    ->Args({640, 480})
    ->Args({128, 128})
    ->Unit(benchmark::kMicrosecond);

void BM_PngPerFrame(benchmark::State &state) {
    const Capture &cap = demo();
    ps2sim::Gs gs;
    play(gs, cap.startup);
    play(gs, cap.frames[0]);
    play(gs, cap.frames[1]);
    const std::string path = "/tmp/gs_bench_frame.png";
    for (auto _ : state)
        if (!ps2sim::write_png(gs.frame(), path)) state.SkipWithError("write_png");
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngPerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// GS model benchmarks. The demo's frame is the real library's packets, captured once
// through the scripted kernel and replayed: swap (display registers, drawing environment
// and clear), the triangle, and the scan-out at the vertical blank.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "demo.h"
#include "ps2gs.h"
#include "ps2sim/gs.h"
#include "ps2sim/png.h"
#include "ps2sys/fake.h"

#include <sys/wait.h>
#include <unistd.h>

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
    ps2fake::on("ioctl")
        .req(PS2IOC_SPLIST)
        .does([&out](ps2fake::RecordedCall &, void *arg) -> long {
            const auto *pl = static_cast<const ps2_plist *>(arg);
            for (int i = 0; i < pl->num; ++i) {
                const auto *w = static_cast<const uint64_t *>(pl->packet[i].ptr);
                out->push_back(
                    {Event::kPacket, std::vector<uint64_t>(w, w + pl->packet[i].len / 8)});
            }
            return 0;
        });
    ps2fake::on("ioctl")
        .req(PS2IOC_SGSSREG)
        .does([&out](ps2fake::RecordedCall &, void *arg) -> long {
            const auto *r = static_cast<const ps2_gssreg *>(arg);
            out->push_back({Event::kPriv, {}, r->reg, r->val});
            return 0;
        });
    ps2fake::on("ioctl").req(PS2IOC_SDISPLAY).does([&out](ps2fake::RecordedCall &, void *) -> long {
        out->push_back({Event::kPriv,
                        {},
                        PS2_GSSREG_DISPLAY2,
                        276 | uint64_t(34) << 12 | uint64_t(1) << 23 | uint64_t(1279) << 32 |
                            uint64_t(479) << 44});
        return 0;
    });
    ps2fake::on("ioctl")
        .req(PS2IOC_SPMODE)
        .does([&out](ps2fake::RecordedCall &, void *arg) -> long {
            const auto *p = static_cast<const ps2_pmode *>(arg);
            out->push_back(
                {Event::kPriv, {}, PS2_GSSREG_PMODE, uint64_t(p->sw == 2 ? 2 : 0) | 1 << 2});
            return 0;
        });
    ps2fake::on("ioctl").req(WAITEVENT).does([&out](ps2fake::RecordedCall &c, void *) -> long {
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

// Wall and CPU time of a run, CPU being the whole process's (every thread of it), and the
// two reported per unit (frame or triangle) under names that say which is which.
struct Clocks {
    std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
    double cpu0 = cpu_now();
    static double cpu_now() {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    double wall() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    double cpu() const { return cpu_now() - cpu0; }
};

void report(benchmark::State &state, double units, double wall, double cpu, const char *unit,
            double scale) {
    state.counters[std::string("wall_") + unit] = wall / units * scale;
    state.counters[std::string("cpu_") + unit] = cpu / units * scale;
}

void BM_DemoFrame(benchmark::State &state) {
    const Capture &cap = demo();
    ps2sim::Gs gs;
    play(gs, cap.startup);
    int f = 0;
    Clocks clocks;
    for (auto _ : state) {
        play(gs, cap.frames[f]);
        f ^= 1;
        benchmark::DoNotOptimize(gs.frame().rgb.data());
    }
    report(state, double(state.iterations()), clocks.wall(), clocks.cpu(), "us/frame", 1e6);
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMicrosecond);

// The small-triangle scenes: 1,000 right triangles with legs of L pixels on a grid across
// the 640 x 480 screen, Gouraud shaded, each vertex a colour and a depth, the depth test
// on (GEQUAL: every pixel passes, every pixel is tested and written).
struct Tri {
    int x[3], y[3];
    uint32_t z[3];
    uint8_t rgb[3][3];
};

std::vector<Tri> small_triangles(int leg) {
    std::vector<Tri> out;
    const int cell = leg + 1, cols = 640 / cell;
    for (int k = 0; k < 1000; ++k) {
        const int x = (k % cols) * cell, y = (k / cols) * cell;
        const uint32_t z = 0x100000 + uint32_t(k) * 0x1000;
        const uint8_t c = uint8_t(k * 7);
        out.push_back({{x, x + leg, x},
                       {y, y, y + leg},
                       {z, z + 0x800, z + 0x400},
                       {{c, 0x40, 0xFF}, {0xFF, c, 0x40}, {0x40, 0xFF, c}}});
    }
    return out;
}

// The scene as one GIF packet: PRIM (Gouraud triangles), then RGBAQ and XYZ2 per vertex.
std::vector<uint64_t> gs_packet(const std::vector<Tri> &tris) {
    const uint64_t n = 1 + tris.size() * 6;
    std::vector<uint64_t> q = {0x1000000000008000ull | n, 0xE, 0x0B, 0x00};
    for (const Tri &t : tris)
        for (int v = 0; v < 3; ++v) {
            const uint8_t *c = t.rgb[v];
            q.insert(q.end(), {uint64_t(c[0]) | uint64_t(c[1]) << 8 | uint64_t(c[2]) << 16 |
                                   uint64_t(0x80) << 24,
                               0x01, xyz(t.x[v], t.y[v], t.z[v]), 0x05});
        }
    return q;
}

void BM_SmallTriangles(benchmark::State &state) {
    ps2sim::Gs gs;
    setup_big(gs, 2);
    const std::vector<uint64_t> q = gs_packet(small_triangles(int(state.range(0))));
    Clocks clocks;
    for (auto _ : state)
        gs.packet({reinterpret_cast<const std::byte *>(q.data()), q.size() * 8});
    report(state, double(state.iterations()) * 1000, clocks.wall(), clocks.cpu(), "ns/tri", 1e9);
    int drawn = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            drawn += gs.read_pixel(ps2sim::kPsmCT32, 0, 10, x, y) != 0;
    state.counters["pixels/tri"] = drawn / 1000.0;
}
BENCHMARK(BM_SmallTriangles)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// A plain scalar rasteriser as a reference point: bounding box, three integer edge
// functions stepped per pixel (four bits of sub-pixel, top-left rule), colour and depth
// stepped in float, GEQUAL against a 32-bit depth buffer, linear 640 x 480 buffers.
class ScalarRaster {
  public:
    ScalarRaster() : colour_(640 * 480), depth_(640 * 480) {}

    void triangle(const Tri &t) {
        int a = 0, b = 1, c = 2;
        auto X = [&](int v) { return t.x[v] * 16; };
        auto Y = [&](int v) { return t.y[v] * 16; };
        int area = (X(b) - X(a)) * (Y(c) - Y(a)) - (Y(b) - Y(a)) * (X(c) - X(a));
        if (area == 0) return;
        if (area < 0) std::swap(b, c), area = -area;
        const int order[3][2] = {{a, b}, {b, c}, {c, a}};
        int x0 = 640, x1 = -1, y0 = 480, y1 = -1;
        for (int v = 0; v < 3; ++v) {
            x0 = std::min(x0, t.x[v]), x1 = std::max(x1, t.x[v]);
            y0 = std::min(y0, t.y[v]), y1 = std::max(y1, t.y[v]);
        }
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 639), y1 = std::min(y1, 479);
        // Edge k from p to q: E = (qx - px)(y - py) - (qy - py)(x - px), >= 0 inside.
        int e[3], dx[3], dy[3];
        for (int k = 0; k < 3; ++k) {
            const int p = order[k][0], q = order[k][1];
            dx[k] = -(Y(q) - Y(p)) * 16;
            dy[k] = (X(q) - X(p)) * 16;
            // With inside positive, a top edge runs to +x and a left edge upward.
            const bool top_left = (Y(q) == Y(p) && X(q) > X(p)) || Y(q) < Y(p);
            e[k] = (X(q) - X(p)) * (y0 * 16 - Y(p)) - (Y(q) - Y(p)) * (x0 * 16 - X(p)) -
                   (top_left ? 0 : 1);
        }
        // Attribute planes: value at (x0, y0) and steps per pixel.
        float at[4][3], v0[4], sx[4], sy[4];
        for (int v = 0; v < 3; ++v) {
            const int k = v == 0 ? a : v == 1 ? b : c;
            for (int i = 0; i < 3; ++i)
                at[i][v] = t.rgb[k][i];
            at[3][v] = float(t.z[k]);
        }
        const float fx1 = float(X(b) - X(a)) / 16, fy1 = float(Y(b) - Y(a)) / 16;
        const float fx2 = float(X(c) - X(a)) / 16, fy2 = float(Y(c) - Y(a)) / 16;
        const float inv = 256.0f / float(area);
        for (int i = 0; i < 4; ++i) {
            const float d1 = at[i][1] - at[i][0], d2 = at[i][2] - at[i][0];
            sx[i] = (d1 * fy2 - d2 * fy1) * inv;
            sy[i] = (d2 * fx1 - d1 * fx2) * inv;
            v0[i] = at[i][0] + sx[i] * float(x0 - t.x[a]) + sy[i] * float(y0 - t.y[a]);
        }
        for (int y = y0; y <= y1; ++y) {
            int w0 = e[0], w1 = e[1], w2 = e[2];
            float r = v0[0], g = v0[1], bl = v0[2], z = v0[3];
            uint32_t *cp = &colour_[size_t(y) * 640], *zp = &depth_[size_t(y) * 640];
            for (int x = x0; x <= x1; ++x) {
                if ((w0 | w1 | w2) >= 0) {
                    const uint32_t zz = uint32_t(z);
                    if (zz >= zp[x]) {
                        zp[x] = zz;
                        cp[x] = uint32_t(r) | uint32_t(g) << 8 | uint32_t(bl) << 16 | 0x80u << 24;
                    }
                }
                w0 += dx[0], w1 += dx[1], w2 += dx[2];
                r += sx[0], g += sx[1], bl += sx[2], z += sx[3];
            }
            e[0] += dy[0], e[1] += dy[1], e[2] += dy[2];
            for (int i = 0; i < 4; ++i)
                v0[i] += sy[i];
        }
    }
    const uint32_t *colour() const { return colour_.data(); }

  private:
    std::vector<uint32_t> colour_, depth_;
};

void BM_SmallTrianglesScalar(benchmark::State &state) {
    ScalarRaster raster;
    const std::vector<Tri> tris = small_triangles(int(state.range(0)));
    Clocks clocks;
    for (auto _ : state) {
        for (const Tri &t : tris)
            raster.triangle(t);
        benchmark::DoNotOptimize(raster.colour());
    }
    report(state, double(state.iterations()) * 1000, clocks.wall(), clocks.cpu(), "ns/tri", 1e9);
    state.counters["pixels/tri"] =
        double(std::count_if(raster.colour(), raster.colour() + 640 * 480,
                             [](uint32_t c) { return c != 0; })) /
        1000.0;
}
BENCHMARK(BM_SmallTrianglesScalar)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

#ifdef GS_BENCH_OSMESA
// Mesa's llvmpipe (OSMesa) beside ours. It reads the number of its rasteriser threads
// (LP_NUM_THREADS, 0: draw on the calling thread) once per process, so each setting runs in
// a child process of its own: about half a second after a warm-up, and the child reports
// frames, wall time and its CPU time over all its threads.
struct ChildRun {
    double calls = 0, units = 0, wall = 0, cpu = 0;
    double drawn = 0; // pixels of the last picture that are not black
};

// Runs the scene in a child per benchmark iteration. threads: the LP_NUM_THREADS value, or
// nullptr for llvmpipe's default (one per processor). frame() draws once and returns the
// units (frames, triangles) it drew; the iteration time is wall time per frame() call, and
// the counters give wall and CPU time per unit.
template <class Setup, class Frame>
ChildRun run_llvmpipe(benchmark::State &state, const char *threads, Setup setup, Frame frame,
                      const char *unit, double scale) {
    ChildRun out;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) break;
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::close(fds[0]);
            if (threads)
                ::setenv("LP_NUM_THREADS", threads, 1);
            else
                ::unsetenv("LP_NUM_THREADS");
            ChildRun r;
            std::vector<uint8_t> fb(640 * 480 * 4);
            OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
            if (ctx && OSMesaMakeCurrent(ctx, fb.data(), GL_UNSIGNED_BYTE, 640, 480)) {
                setup();
                frame();
                Clocks clocks;
                do
                    r.units += frame(), ++r.calls;
                while (clocks.wall() < 0.5);
                r.wall = clocks.wall();
                r.cpu = clocks.cpu();
                for (size_t i = 0; i < fb.size(); i += 4)
                    r.drawn += (fb[i] | fb[i + 1] | fb[i + 2]) != 0;
            }
            if (::write(fds[1], &r, sizeof r) != ssize_t(sizeof r)) ::_exit(1);
            ::_exit(0);
        }
        ::close(fds[1]);
        out = {};
        const bool got = ::read(fds[0], &out, sizeof out) == ssize_t(sizeof out);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.units <= 0) break;
        state.SetIterationTime(out.wall / out.calls);
        report(state, out.units, out.wall, out.cpu, unit, scale);
    }
    if (out.units <= 0) state.SkipWithError("llvmpipe run failed");
    return out;
}

// 640 x 480 with y down, as the GS sees it; depth from the GS's 24-bit values.
void gl_screen() {
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 480, 0, -1, 1);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glClearDepth(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

// The demo's scene: clear colour and depth, one Gouraud triangle with a depth test, and the
// picture read back as RGBA (GL_RGB sends Mesa down a slow conversion path; ours scans out
// 32-bit pixels too).
void BM_DemoFrameLlvmpipe(benchmark::State &state, const char *threads) {
    static std::vector<uint8_t> rgba(640 * 480 * 4);
    auto setup = [] {
        gl_screen();
        glDepthFunc(GL_GREATER);
        glClearColor(0x10 / 255.f, 0x10 / 255.f, 0x80 / 255.f, 1);
    };
    auto frame = [] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBegin(GL_TRIANGLES);
        glColor3ub(0x55, 0x55, 0x55);
        glVertex3f(320, 176, 0.9f);
        glColor3ub(0x77, 0x77, 0x77);
        glVertex3f(448, 304, 0.5f);
        glColor3ub(0xFF, 0xFF, 0xFF);
        glVertex3f(192, 304, 0.1f);
        glEnd();
        glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
        return 1.0;
    };
    run_llvmpipe(state, threads, setup, frame, "us/frame", 1e6);
}
BENCHMARK_CAPTURE(BM_DemoFrameLlvmpipe, one_thread, "0")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DemoFrameLlvmpipe, default_threads, nullptr)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The small-triangle scene from vertex arrays, finished (glFinish) each time; no read-back,
// as ours leaves its pixels in local memory.
void BM_SmallTrianglesLlvmpipe(benchmark::State &state, int leg, const char *threads) {
    static std::vector<float> xyz_;
    static std::vector<uint8_t> rgb;
    xyz_.clear(), rgb.clear();
    for (const Tri &t : small_triangles(leg))
        for (int v = 0; v < 3; ++v) {
            // GL samples at pixel centres, the GS at integer points: a little under half a
            // pixel puts no centre on an edge and covers the GS's pixels.
            const float d = 0.5f - 1.0f / 64;
            xyz_.insert(xyz_.end(), {float(t.x[v]) + d, float(t.y[v]) + d,
                                     float(t.z[v]) / 16777216.0f * 2 - 1});
            rgb.insert(rgb.end(), t.rgb[v], t.rgb[v] + 3);
        }
    auto setup = [] {
        gl_screen();
        glDepthFunc(GL_GEQUAL);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, xyz_.data());
        glColorPointer(3, GL_UNSIGNED_BYTE, 0, rgb.data());
    };
    auto frame = [] {
        glDrawArrays(GL_TRIANGLES, 0, 3000);
        glFinish();
        return 1000.0;
    };
    const ChildRun r = run_llvmpipe(state, threads, setup, frame, "ns/tri", 1e9);
    state.counters["pixels/tri"] = r.drawn / 1000.0;
}
BENCHMARK_CAPTURE(BM_SmallTrianglesLlvmpipe, 4_one_thread, 4, "0")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SmallTrianglesLlvmpipe, 4_default_threads, 4, nullptr)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SmallTrianglesLlvmpipe, 16_one_thread, 16, "0")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SmallTrianglesLlvmpipe, 16_default_threads, 16, nullptr)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#endif

// lazy:0 writes every pixel (the fill rate); lazy:1 records the whole pages, as the model
// does by default, and writes nothing until they are used.
void BM_SpriteFillCt32Z24(benchmark::State &state) {
    ps2sim::Gs gs;
    gs.lazy_clear(state.range(0) != 0);
    setup_big(gs, 1);
    const uint64_t q[] = {
        0x1000000000008004ull, 0xE, 6, 0x00, 0x80402010, 0x01, xyz(0, 0, 0x1234), 0x05,
        xyz(640, 480, 0x1234), 0x05};
    for (auto _ : state)
        gs.packet({reinterpret_cast<const std::byte *>(q), sizeof q});
    state.counters["pixel/s"] =
        benchmark::Counter(double(state.iterations()) * 640 * 480, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpriteFillCt32Z24)->ArgName("lazy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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

// Textured rows over the 640 x 480 frame and its PSMZ24 depth buffer, from a 64 x 64
// PSMCT32 texture of varied alpha at block 8192, sampled nearest, repeated.
void setup_textured(ps2sim::Gs &gs, int ztst) {
    setup_big(gs, ztst);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            gs.write_pixel(0x00, 8192, 1, x, y,
                           uint32_t(x * 4) | uint32_t(y * 4) << 8 | uint32_t((x ^ y) * 4) << 16 |
                               uint32_t(0x40 + ((x + y) & 0x7F)) << 24);
    // TEX0: the texture, 64 x 64, TCC, MODULATE; TEX1 nearest; CLAMP repeat; FOGCOL.
    gs.write_reg(0x06, 8192 | uint64_t(1) << 14 | uint64_t(6) << 26 | uint64_t(6) << 30 |
                           uint64_t(1) << 34);
    gs.write_reg(0x14, 0);
    gs.write_reg(0x08, 0);
    gs.write_reg(0x3D, 0x301810);
}

// A+D writes as one packet.
std::vector<uint64_t> ad_packet(std::initializer_list<std::pair<int, uint64_t>> regs) {
    std::vector<uint64_t> q{0x1000000000008000ull | regs.size(), 0xE};
    for (auto [a, v] : regs)
        q.push_back(v), q.push_back(uint64_t(a));
    return q;
}

// The floor of a scene: half of a w x h rectangle, Gouraud, textured (UV), fogged from
// clear to thick, the depth tested (GEQUAL) and written.
void BM_TexturedFoggedTriangle(benchmark::State &state) {
    ps2sim::Gs gs;
    setup_textured(gs, 2);
    const int w = int(state.range(0)), h = int(state.range(1));
    auto uv = [](int u, int v) { return uint64_t(u * 16) | uint64_t(v * 16) << 16; };
    auto xyzf = [](int x, int y, uint32_t z, int f) {
        return uint64_t(x * 16) | uint64_t(y * 16) << 16 | uint64_t(z) << 32 | uint64_t(f) << 56;
    };
    const std::vector<uint64_t> q = ad_packet({
        {0x00, 3 | 1 << 3 | 1 << 4 | 1 << 5 | 1 << 8}, // Gouraud, TME, FGE, FST
        {0x01, 0x80FF8040},
        {0x03, uv(0, 0)},
        {0x04, xyzf(0, 0, 0x100000, 255)},
        {0x01, 0x8040FF80},
        {0x03, uv(w, 0)},
        {0x04, xyzf(w, 0, 0x800000, 160)},
        {0x01, 0x808040FF},
        {0x03, uv(0, h)},
        {0x04, xyzf(0, h, 0xFFFFFF, 40)},
    });
    for (auto _ : state)
        gs.packet({reinterpret_cast<const std::byte *>(q.data()), q.size() * 8});
    state.counters["pixel/s"] =
        benchmark::Counter(double(state.iterations()) * w * h / 2, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TexturedFoggedTriangle)
    ->Args({640, 480})
    ->Args({128, 128})
    ->Unit(benchmark::kMicrosecond);

// A w x h sprite, 1:1, MODULATE by a flat colour, blended by the texel's alpha over the
// frame ((Cs - Cd) As / 128 + Cd), the depth written: the sprites of a 2D scene.
void BM_BlendedTexturedSprite(benchmark::State &state) {
    ps2sim::Gs gs;
    setup_textured(gs, 1);
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<uint64_t> q = ad_packet({
        {0x42, 0 | 1 << 2 | 0 << 4 | 1 << 6}, // ALPHA: Cs, Cd, As, Cd
        {0x00, 6 | 1 << 4 | 1 << 6 | 1 << 8}, // sprite, TME, ABE, FST
        {0x01, 0x80806040},
        {0x03, 0},
        {0x05, xyz(0, 0, 0x1234)},
        {0x03, uint64_t(w * 16) | uint64_t(h * 16) << 16},
        {0x05, xyz(w, h, 0x1234)},
    });
    for (auto _ : state)
        gs.packet({reinterpret_cast<const std::byte *>(q.data()), q.size() * 8});
    state.counters["pixel/s"] =
        benchmark::Counter(double(state.iterations()) * w * h, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendedTexturedSprite)
    ->Args({640, 480})
    ->Args({128, 128})
    ->Unit(benchmark::kMicrosecond);

// The scan-out of one 640 x 480 picture by path: circuit 2 alone from a block-aligned
// 32-bit buffer is the plain copy every other path is measured against. The buffers hold a
// pattern with varied alpha; nothing is pending, so every run reads memory.
struct ScanCase {
    uint64_t pmode;  // EN1/EN2, MMOD, SLBG, ALP; CRTMD added
    int psm1, psm2;  // display formats of circuits 1 and 2
    int dbx, dby;    // read offset of both circuits
    int dx1, dy1;    // placement of circuit 1 (pixels)
    bool frame_mode; // interlaced FRAME mode: each buffer line shown twice
    int magh;        // VCK a pixel
};

uint64_t scan_display(int dx, int dy, int w, int h, int magh) {
    return uint64_t(dx * magh) | uint64_t(dy) << 12 | uint64_t(magh - 1) << 23 |
           uint64_t(magh * w - 1) << 32 | uint64_t(h - 1) << 44;
}

void BM_ScanOut(benchmark::State &state, ScanCase c) {
    ps2sim::Gs gs;
    // Circuit 2's buffer at page 0, circuit 1's at page 160: 640 wide (FBW 10).
    for (int y = 0; y < 496; ++y)
        for (int x = 0; x < 648; ++x) {
            const uint32_t v = uint32_t(x * 3) | uint32_t(y * 5) << 8 | uint32_t(x ^ y) << 16 |
                               uint32_t(x + y) << 24;
            for (const auto &[fbp, psm] : {std::pair{0, c.psm2}, {160, c.psm1}}) {
                const bool b16 = psm == ps2sim::kPsmCT16 || psm == ps2sim::kPsmCT16S;
                gs.write_pixel(b16 ? psm : ps2sim::kPsmCT32, uint32_t(fbp) * 32, 10, x, y,
                               b16 ? v & 0xFFFF : v);
            }
        }
    gs.write_priv(0x02, c.frame_mode ? 3 : 0);
    gs.write_priv(0x00, c.pmode | 1 << 2);
    gs.write_priv(0x07, 160 | uint64_t(10) << 9 | uint64_t(c.psm1) << 15 | uint64_t(c.dbx) << 32 |
                            uint64_t(c.dby) << 43);
    gs.write_priv(0x08, scan_display(c.dx1, c.dy1, 640, 480, c.magh));
    gs.write_priv(0x09, 0 | uint64_t(10) << 9 | uint64_t(c.psm2) << 15 | uint64_t(c.dbx) << 32 |
                            uint64_t(c.dby) << 43);
    gs.write_priv(0x0A, scan_display(0, 0, 640, 480, c.magh));
    gs.write_priv(0x0E, 0x302010);
    for (auto _ : state) {
        gs.vblank();
        benchmark::DoNotOptimize(gs.frame().rgb.data());
    }
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(state.iterations()) * double(gs.frame().width) * double(gs.frame().height) / 1e6,
        benchmark::Counter::kIsRate);
}
constexpr uint64_t kEn1 = 1, kEn2 = 2, kMmod = 1 << 5, kSlbg = 1 << 7;
constexpr uint64_t alp(int a) {
    return uint64_t(a) << 8;
}
BENCHMARK_CAPTURE(BM_ScanOut, copy, ScanCase{kEn2, 0, 0, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, circuit1_alp_ff,
                  ScanCase{kEn1 | kMmod | alp(0xFF), 0, 0, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, circuit1_pixel_alpha, ScanCase{kEn1, 0, 0, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, merged_alp,
                  ScanCase{kEn1 | kEn2 | kMmod | alp(0x60), 0, 0, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, merged_pixel_alpha, ScanCase{kEn1 | kEn2, 0, 0, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, merged_ct16_over_ct24,
                  ScanCase{kEn1 | kEn2, ps2sim::kPsmCT16, ps2sim::kPsmCT24, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
// Circuit 1 over BGCOLOR (SLBG), moved 8 pixels right and down: the picture grows to 648 x
// 488 and its edges are the background alone.
BENCHMARK_CAPTURE(BM_ScanOut, background, ScanCase{kEn1 | kEn2 | kSlbg, 0, 0, 0, 0, 8, 8, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, ct16, ScanCase{kEn2, 0, ps2sim::kPsmCT16, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, ct16s, ScanCase{kEn2, 0, ps2sim::kPsmCT16S, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, ct24, ScanCase{kEn2, 0, ps2sim::kPsmCT24, 0, 0, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, frame_mode_halved, ScanCase{kEn2, 0, 0, 0, 0, 0, 0, true, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, odd_offset, ScanCase{kEn2, 0, 0, 3, 5, 0, 0, false, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanOut, magh4, ScanCase{kEn2, 0, 0, 0, 0, 0, 0, false, 4})
    ->Unit(benchmark::kMicrosecond);

void BM_PngPerFrame(benchmark::State &state) {
    const Capture &cap = demo();
    ps2sim::Gs gs;
    play(gs, cap.startup);
    play(gs, cap.frames[0]);
    play(gs, cap.frames[1]);
    const std::string path = "/tmp/gs_bench_frame.png";
    ps2sim::PngWriter writer; // as the --png writer thread does, one for the whole run
    for (auto _ : state)
        if (!writer.write(gs.frame(), path.c_str())) state.SkipWithError("PngWriter");
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngPerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// The inspector's speed on a long recording: 10,000 frames of the sprites example under
// ps2sim --record (made once, kept in $TMPDIR as ps2sim-inspect-bench.rec; delete it to
// record again). Frames and draws are picked spread over the recording, each iteration a
// different one.
//
// - Open: the file mapped and indexed by frame (what opening costs before any replay).
// - OpenAndShowFrame/cold: open the file, then frame n's draw list and picture, on a new
//   inspector each time (nothing replayed yet: the replay reaches frame n from the start).
// - ShowFrame/warm: the same on an inspector that has been through the recording once
//   (snapshots kept within its budget).
// - PictureAfterDraw: the drawing target after draw k of a frame, with its before picture
//   and the pixels the draw wrote (a warm inspector, a frame not asked about before).
// - PixelHistory: a pixel's history on the frame with the most primitives.
// - PixelHistory5000: the same on a recording made here whose frames draw 5,000
//   primitives each (small Gouraud triangles over a clear, double-buffered).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ps2sim/gs.h"
#include "ps2sim/gs_inspect.h"
#include "ps2sim/gs_record.h"

namespace {

constexpr int kFrames = 10000;

const std::string &recording() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/ps2sim-inspect-bench.rec";
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) {
            // Under a name of its own until it is whole: another run of this benchmark
            // must not take a recording still being written (or cut) for the one to keep.
            const std::string part = p + ".part" + std::to_string(::getpid());
            const std::string cmd = std::string(PS2SIM) + " --headless --frames " +
                                    std::to_string(kFrames) + " --record " + part + " -- " +
                                    SPRITES + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0 || std::rename(part.c_str(), p.c_str()) != 0) {
                std::fprintf(stderr, "recording failed: %s\n", cmd.c_str());
                ::unlink(part.c_str());
            }
        }
        return p;
    }();
    return path;
}

std::unique_ptr<ps2sim::Inspector> open_or_skip(benchmark::State &state) {
    std::string err;
    auto in = ps2sim::Inspector::open(recording(), &err);
    if (!in) state.SkipWithError(err.c_str());
    return in;
}

// Frame i of a walk over the recording: spread, never the same twice in a row.
int spread(int i, int frames) {
    return 1 + int((uint64_t(i) * 7919 + 4231) % uint64_t(frames - 2));
}

void BM_Open(benchmark::State &state) {
    for (auto _ : state) {
        auto in = open_or_skip(state);
        if (!in) return;
        benchmark::DoNotOptimize(in->frames());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenAndShowFrameCold(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        auto in = open_or_skip(state);
        if (!in) return;
        const int n = spread(i++, in->blanks());
        ps2sim::FrameEvents fe;
        ps2sim::Rgba pic;
        if (!in->events(n, fe) || !in->picture(n, pic)) return state.SkipWithError("frame");
        benchmark::DoNotOptimize(pic.px.data());
    }
}
BENCHMARK(BM_OpenAndShowFrameCold)->Unit(benchmark::kMillisecond)->Iterations(3);

ps2sim::Inspector *warm(benchmark::State &state) {
    static std::unique_ptr<ps2sim::Inspector> in;
    if (!in) {
        in = open_or_skip(state);
        if (!in) return nullptr;
        if (!in->warm()) return nullptr;
    }
    return in.get();
}

void BM_ShowFrameWarm(benchmark::State &state) {
    ps2sim::Inspector *in = warm(state);
    if (!in) return;
    int i = 0;
    for (auto _ : state) {
        const int n = spread(i++, in->blanks());
        ps2sim::FrameEvents fe;
        ps2sim::Rgba pic;
        if (!in->events(n, fe) || !in->picture(n, pic)) return state.SkipWithError("frame");
        benchmark::DoNotOptimize(pic.px.data());
    }
    state.counters["snapshot_MB"] = double(in->snapshot_bytes()) / 1e6;
}
BENCHMARK(BM_ShowFrameWarm)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PictureAfterDraw(benchmark::State &state) {
    ps2sim::Inspector *in = warm(state);
    if (!in) return;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int n = spread(i++ + 1000, in->blanks());
        ps2sim::FrameEvents fe;
        if (!in->events(n, fe) || fe.draws.empty()) return state.SkipWithError("frame");
        const int k = int((uint64_t(i) * 131) % fe.draws.size());
        ps2sim::FrameEvents other; // leave the frame: its start must be found again
        in->events(spread(i + 5000, in->blanks()), other);
        state.ResumeTiming();
        ps2sim::TargetView t;
        in->target(n, k, t);
        benchmark::DoNotOptimize(t.after.px.data());
    }
}
BENCHMARK(BM_PictureAfterDraw)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PixelHistory(benchmark::State &state) {
    ps2sim::Inspector *in = warm(state);
    if (!in) return;
    // The frame with the most draws among a sample.
    int best = 1;
    size_t most = 0;
    for (int n = 1; n < in->blanks(); n += in->blanks() / 50) {
        ps2sim::FrameEvents fe;
        if (in->events(n, fe) && fe.draws.size() > most) most = fe.draws.size(), best = n;
    }
    state.counters["draws"] = double(most);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ps2sim::FrameEvents other;
        in->events(spread(i + 17, in->blanks()), other);
        state.ResumeTiming();
        ps2sim::PixelHistory h;
        const int x = 40 + (i * 37) % 560, y = 40 + (i * 53) % 360;
        ++i;
        if (!in->picture_history(best + 1, x, y, h)) return state.SkipWithError("history");
        benchmark::DoNotOptimize(h.steps.data());
    }
}
BENCHMARK(BM_PixelHistory)->Unit(benchmark::kMillisecond)->Iterations(40);

// An A+D packet of (register, value) pairs.
void ad(std::vector<uint64_t> &q, std::initializer_list<std::pair<int, uint64_t>> regs) {
    q.push_back(regs.size() | 1ull << 60); // EOP on the last tag of a packet only
    q.push_back(0xE);
    for (auto [a, v] : regs)
        q.push_back(v), q.push_back(uint64_t(a));
}

// 8 frames of 5,000 Gouraud triangles each over a 640 x 448 clear, drawn to one of two
// buffers in turn and shown from the other; made once in $TMPDIR.
const std::string &dense() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        const std::string p =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/ps2sim-inspect-bench-5000.rec";
        auto rec = ps2sim::RecordingGs::create(std::make_unique<ps2sim::Gs>(), p, nullptr,
                                               ps2sim::KeyframeBudget{1e9, 0});
        if (!rec) return p;
        rec->write_priv(0x00, 1 | 1 << 5 | 0xFF << 8);                    // PMODE
        rec->write_priv(0x08, uint64_t(639) << 32 | uint64_t(447) << 44); // DISPLAY1
        uint32_t seed = 1;
        auto rnd = [&seed](uint32_t n) {
            seed = seed * 1103515245 + 12345;
            return (seed >> 8) % n;
        };
        for (int f = 0; f < 8; ++f) {
            const uint64_t fbp = (f & 1) ? 70 : 0;
            rec->write_priv(0x07, ((f & 1) ? 0 : 70) | 10ull << 9); // DISPFB1: the other one
            std::vector<uint64_t> q;
            ad(q, {{0x1A, 1},
                   {0x4C, fbp | 10ull << 16},
                   {0x4E, 140},
                   {0x18, 0},
                   {0x40, 639ull << 16 | 447ull << 48},
                   {0x47, 1ull << 16 | 1ull << 17}, // depth ALWAYS for the clear
                   {0x00, 6},
                   {0x01, 0x80302010},
                   {0x05, 0},
                   {0x05, uint64_t(640 * 16) | uint64_t(448 * 16) << 16},
                   {0x47, 1ull << 16 | 2ull << 17}}); // GEQUAL for the triangles
            for (int t = 0; t < 5000; ++t) {
                const uint32_t x = rnd(600), y = rnd(420), z = rnd(1 << 20);
                ad(q, {{0x00, 3 | 1 << 3},
                       {0x01, 0x80000000u | rnd(1 << 24)},
                       {0x05, uint64_t(x * 16) | uint64_t(y * 16) << 16 | uint64_t(z) << 32},
                       {0x01, 0x80000000u | rnd(1 << 24)},
                       {0x05,
                        uint64_t((x + 30) * 16) | uint64_t((y + 5) * 16) << 16 | uint64_t(z) << 32},
                       {0x01, 0x80000000u | rnd(1 << 24)},
                       {0x05, uint64_t((x + 10) * 16) | uint64_t((y + 25) * 16) << 16 |
                                  uint64_t(z) << 32}});
            }
            // One DMA transfer's worth at a time.
            const size_t per = ps2sim::kMaxPacketBytes / 8 / 2 * 2;
            for (size_t at = 0; at < q.size();) {
                size_t n = std::min(per, q.size() - at);
                // Whole A+D packets only: each is a tag and its quadwords.
                size_t end = at, last = at;
                while (end < q.size()) {
                    const size_t len = 2 + 2 * (q[end] & 0x7FFF);
                    if (end + len - at > n) break;
                    last = end;
                    end += len;
                }
                q[last] |= 1ull << 15;
                rec->packet({reinterpret_cast<const std::byte *>(&q[at]), (end - at) * 8});
                at = end;
            }
            rec->vblank();
        }
        rec->flush();
        return p;
    }();
    return path;
}

void BM_PixelHistory5000(benchmark::State &state) {
    std::string err;
    auto in = ps2sim::Inspector::open(dense(), &err);
    if (!in) return state.SkipWithError(err.c_str());
    ps2sim::FrameEvents fe;
    if (!in->events(6, fe)) return state.SkipWithError("frame");
    state.counters["draws"] = double(fe.draws.size());
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ps2sim::FrameEvents other; // elsewhere first, as a page does between questions
        in->events(i % 2 ? 2 : 4, other);
        state.ResumeTiming();
        ps2sim::PixelHistory h;
        const int x = 20 + (i * 37) % 600, y = 20 + (i * 53) % 400;
        ++i;
        if (!in->picture_history(7, x, y, h)) return state.SkipWithError("history");
        benchmark::DoNotOptimize(h.steps.data());
    }
}
BENCHMARK(BM_PixelHistory5000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();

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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "ps2sim/gs_inspect.h"

namespace {

constexpr int kFrames = 10000;

const std::string &recording() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/ps2sim-inspect-bench.rec";
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) {
            const std::string cmd = std::string(PS2SIM) + " --headless --frames " +
                                    std::to_string(kFrames) + " --record " + p + " -- " + SPRITES +
                                    " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "recording failed: %s\n", cmd.c_str());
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

} // namespace

BENCHMARK_MAIN();

// The virtual console's speed: the demo headless under ps2sim, without pictures, for
// 10,000 frames; frames per second and microseconds per seam call (a whole round trip:
// the program's call, ps2sim serving it, the answer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void DemoHeadless(benchmark::State &state) {
    const long frames = state.range(0);
    for (auto _ : state) {
        std::string cmd = std::string(PS2SIM) + " --headless --frames " + std::to_string(frames) + " -- " + DEMO +
                          " 2>&1 >/dev/null";
        auto t0 = std::chrono::steady_clock::now();
        FILE *p = ::popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("cannot start ps2sim");
            return;
        }
        char line[512];
        long calls = 0, ran = 0;
        while (std::fgets(line, sizeof line, p)) {
            std::sscanf(line, "ps2sim: end: %ld calls served", &calls);
            if (std::string(line).find("after") != std::string::npos) {
                const char *a = std::strstr(line, "after ");
                if (a) ran = std::atol(a + 6);
            }
        }
        int st = ::pclose(p);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        if (st != 0 || ran != frames || calls == 0) {
            state.SkipWithError(("the run did not end as asked: status " + std::to_string(st) + ", " + std::to_string(ran) + " frames, " + std::to_string(calls) + " calls").c_str());
            return;
        }
        state.counters["fps"] = double(frames) / s;
        state.counters["us_per_call"] = s * 1e6 / double(calls);
        state.counters["calls_per_frame"] = double(calls) / double(frames);
    }
}
BENCHMARK(DemoHeadless)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The virtual console's speed: the demo headless under ps2sim, without pictures, for
// 10,000 frames; frames per second, microseconds per seam call (a whole round trip: the
// program's call, ps2sim serving it, the answer) and where the CPU time of a frame goes.
// ps2sim builds the full GS and scans out at every vertical blank.
//
// The split is taken from outside, ps2sim unchanged:
// - ps2sim's own CPU time and the program's come from /proc/PID/stat of ps2sim once it has
//   exited but before it is reaped (utime + stime, and cutime + cstime: the program is its
//   one reaped child);
// - the GS's share from the same run recorded (--record) and replayed here into the GS
//   model, the run's packets, register writes and vertical blanks with their scan-outs;
// - the rest of ps2sim's time is the kernel model with ps2sim's side of the transport
//   (futex waits and wake-ups on the mailbox, the socket for calls that wait); the
//   program's time is its own work with its side of the transport (signal masks, futex
//   waits and wake-ups, the socket for calls that wait). Telling the kernel model from the
//   transport would need a timer inside ps2sim's serving loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ps2sim/gs.h"
#include "ps2sim/gs_record.h"

namespace {

struct Run {
    std::string error; // empty when the run ended as asked
    long calls = 0, frames = 0;
    double wall = 0, sim_cpu = 0, program_cpu = 0; // seconds
};

// Runs ps2sim with args; its stdout (and the program's) goes to /dev/null.
Run run_ps2sim(const std::vector<std::string> &args) {
    Run r;
    int err[2];
    if (::pipe(err) != 0) return {"pipe"};
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return {"fork"};
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        ::close(err[0]);
        std::vector<char *> argv{const_cast<char *>(PS2SIM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PS2SIM, argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    FILE *in = ::fdopen(err[0], "r");
    char line[512];
    while (in && std::fgets(line, sizeof line, in)) {
        std::sscanf(line, "ps2sim: end: %ld calls served", &r.calls);
        if (const char *a = std::strstr(line, "after ")) r.frames = std::atol(a + 6);
    }
    if (in) std::fclose(in);
    siginfo_t si{};
    ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOWAIT); // exited, still readable in /proc
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char path[64], stat[1024] = {};
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    if (FILE *f = std::fopen(path, "r")) {
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        stat[n] = 0;
        std::fclose(f);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Fields after the command name: state is field 3, utime..cstime are fields 14-17.
    unsigned long long ut = 0, st = 0, cut = 0, cst = 0;
    const char *p = std::strrchr(stat, ')');
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu",
                          &ut, &st, &cut, &cst) != 4)
        r.error = "cannot read " + std::string(path);
    const double tick = double(::sysconf(_SC_CLK_TCK));
    r.sim_cpu = double(ut + st) / tick;
    r.program_cpu = double(cut + cst) / tick;
    if (status != 0 || r.calls == 0)
        r.error = "the run did not end as asked: status " + std::to_string(status) + ", " +
                  std::to_string(r.frames) + " frames, " + std::to_string(r.calls) + " calls";
    return r;
}

double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds the GS model takes for a recorded run (the file read and parsed included,
// a small part of it).
double gs_cpu(const std::string &rec, long *frames, std::string *error) {
    ps2sim::Gs gs;
    *frames = 0;
    const double c0 = cpu_now();
    // Pictures are not asked for, as in a headless run without them.
    const auto skip = [&](const ps2sim::GsModel &, uint64_t) {
        gs.picture_unwanted();
        ++*frames;
    };
    if (!ps2sim::replay(rec, gs, skip, error)) return -1;
    return cpu_now() - c0;
}

void DemoHeadless(benchmark::State &state) {
    const long frames = state.range(0);
    const std::string n_frames = std::to_string(frames);
    double sim = 0, program = 0, calls = 0, wall = 0;
    for (auto _ : state) {
        const Run r = run_ps2sim({"--headless", "--frames", n_frames, "--", DEMO});
        if (!r.error.empty() || r.frames != frames) {
            state.SkipWithError(
                (r.error.empty() ? "ran " + std::to_string(r.frames) + " frames" : r.error)
                    .c_str());
            return;
        }
        state.SetIterationTime(r.wall);
        sim += r.sim_cpu, program += r.program_cpu, calls += double(r.calls), wall += r.wall;
    }
    const double n = double(state.iterations()) * double(frames);
    state.counters["fps"] = n / wall;
    state.counters["us_per_call"] = wall * 1e6 / calls;
    state.counters["calls_per_frame"] = calls / n;
    state.counters["cpu_us/frame"] = (sim + program) * 1e6 / n;
    state.counters["program_us/frame"] = program * 1e6 / n;
    state.counters["ps2sim_us/frame"] = sim * 1e6 / n;

    // The GS's part: the same run recorded, replayed into the model here.
    char rec[] = "/tmp/sim_bench_XXXXXX";
    const int fd = ::mkstemp(rec);
    if (fd < 0) return;
    ::close(fd);
    std::string err;
    long replayed = 0;
    const Run r = run_ps2sim({"--headless", "--frames", n_frames, "--record", rec, "--", DEMO});
    const double gs = r.error.empty() ? gs_cpu(rec, &replayed, &err) : -1;
    ::unlink(rec);
    if (gs < 0 || replayed < frames) {
        state.SkipWithError(("recorded run: " + (r.error.empty() ? err : r.error)).c_str());
        return;
    }
    state.counters["gs_us/frame"] = gs * 1e6 / double(replayed);
    state.counters["ps2sim_rest_us/frame"] = sim * 1e6 / n - gs * 1e6 / double(replayed);
}
BENCHMARK(DemoHeadless)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

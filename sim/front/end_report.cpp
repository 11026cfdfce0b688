/*
 * Turns a RunEnd and the kernel's state into the end report on standard error and into ps2sim's
 * exit status, and builds the fields of the trace's end event. killed_after_end and stopped pick
 * out the reasons for which ps2sim ended the run; killed_how gives the text of the killed ones and
 * is shared by the trace fields and the report. report flushes host output first so that the
 * dropped-line count is final, then lets the program line, the consoles and each output error mark
 * the run as failed; a timeout overrides the status.
 */
#include "end_report.h"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>

#include "ps2sim/gs_watch.h"
#include "ps2sim/host_out.h"
#include "ps2sim/kernel.h"
#include "run_limits.h"
#include "script.h"

namespace ps2sim {

bool killed_after_end(EndReason r) {
    return r == EndReason::grace || r == EndReason::second_signal || r == EndReason::closed;
}

bool stopped(EndReason r) {
    return r == EndReason::stuck || r == EndReason::replies_unread || r == EndReason::malformed ||
           r == EndReason::wrong_abi;
}

std::string killed_how(const RunEnd &e) {
    char how[128];
    switch (e.reason) {
    case EndReason::grace:
        std::snprintf(how, sizeof how, "killed after %s: the program did not end within %d s",
                      signal_name(e.sig), kGraceS);
        return how;
    case EndReason::second_signal:
        // For second_signal, e.sig holds the second signal, not the ending one.
        return std::string("killed after a second signal (") + signal_name(e.sig) + ")";
    case EndReason::closed:
        std::snprintf(how, sizeof how,
                      "killed: the program closed its connection and did not end within %d s",
                      kGraceS);
        return how;
    // program, late and the stopped reasons have no text, so end_fields adds no "how" for them.
    default:
        return "";
    }
}

std::string end_fields(const RunEnd &e) {
    // A program that exited with 3 under --timeout gives "status":3,"timeout":true; one ended by a
    // signal gives "signal" with its name instead.
    std::string f = WIFEXITED(e.status)
                        ? "\"status\":" + std::to_string(WEXITSTATUS(e.status))
                        : std::string("\"signal\":\"") + signal_name(WTERMSIG(e.status)) + "\"";
    if (std::string how = killed_how(e); !how.empty()) f += ",\"how\":\"" + how + "\"";
    if (e.timed_out) f += ",\"timeout\":true";
    return f;
}

namespace {

// How the program ended; false when that is a failure.
bool program_line(const RunEnd &e, int frames) {
    // The reasons come before the wait status: a kill or stop by ps2sim is a failure whatever the
    // status says.
    if (killed_after_end(e.reason)) {
        std::fprintf(stderr, "ps2sim: end: %s, after %d frames\n", killed_how(e).c_str(), frames);
        return false;
    }
    if (stopped(e.reason)) {
        std::fprintf(stderr, "ps2sim: end: the run was stopped after %d frames\n", frames);
        return false;
    }
    if (WIFEXITED(e.status)) {
        std::fprintf(stderr, "ps2sim: end: program exited with status %d after %d frames\n",
                     WEXITSTATUS(e.status), frames);
        return WEXITSTATUS(e.status) == 0;
    }
    // Neither exited nor signalled counts as success.
    if (!WIFSIGNALED(e.status)) return true;
    int sig = WTERMSIG(e.status);
    // Ending by a signal succeeds only when that signal is among those asked for.
    bool asked = false;
    for (int s : e.sent)
        asked |= s == sig;
    // A late run was killed by ps2sim, so even a signal that matches one in sent is not taken as
    // asked.
    if (e.reason == EndReason::late) asked = false;
    std::fprintf(stderr, "ps2sim: end: program ended by %s%s after %d frames\n", signal_name(sig),
                 asked ? " as asked" : ", which the scenario did not send", frames);
    return asked;
}

// Each console it touched: back in text mode with its settings, or not.
bool console_lines(const Kernel &kernel) {
    // screen_restored is a single flag for the kernel, so one failed restore marks every console
    // line.
    bool ok = true, screen = kernel.screen_restored();
    for (const ConsoleState &c : kernel.touched_consoles()) {
        std::string what = c.text ? "text mode" : "left in graphics mode";
        if (c.mode_restored) {
            what += ", switching mode restored";
        } else {
            char b[96];
            std::snprintf(b, sizeof b, ", switching mode %s (relsig %d, acqsig %d) not restored",
                          c.mode.mode == VT_PROCESS ? "VT_PROCESS" : "VT_AUTO", c.mode.relsig,
                          c.mode.acqsig);
            what += b;
        }
        what += screen ? ", screen settings restored" : ", screen settings not restored";
        std::fprintf(stderr, "ps2sim: console %d: %s\n", c.number, what.c_str());
        // Each console must be back in text mode, with its switching mode and the screen settings
        // restored.
        ok = ok && c.text && c.mode_restored && screen;
    }
    std::fprintf(stderr, "ps2sim: console %d in front (console %d at the start)\n",
                 kernel.front_console(), kernel.start_console());
    return ok;
}

} // namespace

int report(const RunEnd &e, const Kernel &kernel, const Warnings &warnings, const Options &o) {
    // What a reader left waiting has a moment more; the rest is counted now.
    host_flush_for(500);
    bool ok = program_line(e, kernel.frame());
    if (uint64_t n = host_dropped_lines())
        std::fprintf(stderr,
                     "ps2sim: end: %llu line%s of output dropped: nobody read ps2sim's standard "
                     "output or error\n",
                     static_cast<unsigned long long>(n), n == 1 ? "" : "s");
    std::fprintf(stderr, "ps2sim: end: %ld calls served\n", e.calls);
    if (e.strays)
        std::fprintf(stderr, "ps2sim: end: %ld calls from other processes or threads refused\n",
                     e.strays);
    if (e.others)
        std::fprintf(stderr, "ps2sim: end: processes the program started were still running after "
                             "it ended; killed\n");
    if (long n = warnings.total())
        std::fprintf(stderr, "ps2sim: end: %ld warning%s\n%s", n, n == 1 ? "" : "s",
                     warnings.report().c_str());
    // console_lines is called before ok is tested, so the console lines print even after an
    // earlier failure.
    ok = console_lines(kernel) && ok;
    if (int err = kernel.console_error()) {
        std::fprintf(stderr, "ps2sim: console-log: %s: %s\n",
                     o.console_log.empty() ? "standard output" : o.console_log.c_str(),
                     std::strerror(err));
        ok = false;
    }
    int unit = 0;
    // unit names the stream that failed: 1 is standard output, any other value standard error.
    if (int err = kernel.output_error(&unit)) {
        std::fprintf(stderr, "ps2sim: output: the program's standard %s: %s\n",
                     unit == 1 ? "output" : "error", std::strerror(err));
        ok = false;
    }
    if (int err = kernel.trace_error()) {
        std::fprintf(stderr, "ps2sim: trace: %s: %s\n",
                     o.trace == "-" ? "standard output" : o.trace.c_str(), std::strerror(err));
        ok = false;
    }
    // A timeout gives kExitTimeout whether or not the rest failed; otherwise any failure above
    // gives 1.
    if (e.timed_out) return kExitTimeout;
    return ok ? 0 : 1;
}

} // namespace ps2sim

// One run of a program under the virtual console: options, launch, serving its calls,
// the clock, the scenario, the end report.
#pragma once

#include <string>
#include <vector>

namespace ps2sim {

struct Options {
    long frames = 0;         // 0: no limit
    std::string script;      // scenario file
    std::string trace;       // JSON Lines trace file; "-": standard output
    std::string console_log; // text written to consoles goes here instead of standard output
    int console = 0;         // 0: started from outside any console
    std::string png;         // picture files, a pattern with an optional %d for the frame
    unsigned every = 1;      // with a numbered pattern, every K-th frame
    std::string record;      // record file of everything the GS is given
    bool headless = false;   // no window even with a display
    int gamepad = 0;         // the pad a host game controller plays
    double timeout = 0;      // wall-clock limit on the run in seconds; 0: none
    double stall = 5;        // warn after this long without a vertical blank; 0: never
    std::string sysroot = "/usr/mipsel-linux-gnu"; // libraries of a MIPS program under qemu
    std::vector<std::string> program;              // PROGRAM ARGS...
};

// ps2sim's exit status when --timeout ended the run (as timeout(1) has it).
inline constexpr int kExitTimeout = 124;

// Parses the command line. Returns -1 to go on, else the exit status (0 after --help,
// 2 after a bad option, with one line on stderr).
int parse_options(int argc, char **argv, Options &o);

// Runs the program; the exit status of ps2sim.
int run_session(const Options &o);

} // namespace ps2sim

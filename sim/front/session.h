// One run of a program under the virtual console: options, launch, serving its calls,
// the clock, the scenario, the end report.
#pragma once

#include <string>
#include <vector>

namespace ps2sim {

struct Options {
    long frames = 0;      // 0: no limit
    std::string script;   // scenario file
    std::string trace;    // JSON Lines trace file
    int console = 0;      // 0: started from outside any console
    std::string png;      // picture files, a pattern with an optional %d for the frame
    unsigned every = 1;   // with a numbered pattern, every K-th frame
    std::string record;   // record file of everything the GS is given
    bool headless = false;  // no window even with a display
    int gamepad = 0;        // the pad a host game controller plays
    std::vector<std::string> program; // PROGRAM ARGS...
};

// Parses the command line. Returns -1 to go on, else the exit status (0 after --help,
// 2 after a bad option, with one line on stderr).
int parse_options(int argc, char **argv, Options &o);

// Runs the program; the exit status of ps2sim.
int run_session(const Options &o);

} // namespace ps2sim

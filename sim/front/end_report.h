// How a run ended: the reason, the report on stderr, and the trace's end event.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace ps2sim {

class Kernel;
class Warnings;

enum class EndReason {
    program,        // the program ended (on its own or at the signal that ended the run)
    grace,          // killed: it did not end within its grace after the ending signal
    second_signal,  // killed: ps2sim had a second signal from the user
    closed,         // killed: it closed its connection and did not end within the grace
    late,           // killed: still running 600 frames after the ending signal
    stuck,          // stopped: it waits for what can never happen
    replies_unread, // stopped: it does not read its replies
    malformed,      // stopped: a malformed message
    wrong_abi,      // stopped: a message of an ABI ps2sim does not serve it in
};

// Whether ps2sim ended the run on the program's behalf: a kill after the ending signal,
// or a stop for a fault of the program's.
bool killed_after_end(EndReason r);
bool stopped(EndReason r);

struct RunEnd {
    EndReason reason = EndReason::program;
    int sig = 0;            // the ending signal (grace), or the second signal
    int status = 0;         // the program's wait status
    bool timed_out = false; // --timeout sent the ending signal
    std::vector<int> sent;  // signals asked for (the scenario, the user, the limits)
    long calls = 0, strays = 0;
    int others = 0; // processes it started, still there at its end
};

// "killed after SIGTERM: ..." for the killed reasons, else empty.
std::string killed_how(const RunEnd &e);
// The fields of the trace's "end" event.
std::string end_fields(const RunEnd &e);
// Writes the end report; the exit status of ps2sim.
int report(const RunEnd &e, const Kernel &kernel, const Warnings &warnings, const Options &o);

} // namespace ps2sim

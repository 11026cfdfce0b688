// Keeps ps2sim running when something other than the terminal stops it: the program can
// send SIGSTOP to ps2sim (its parent), which no handler can refuse, and a stopped ps2sim
// would hold the run, --timeout included, for good.
#pragma once

#include <sys/types.h>

namespace ps2sim {

// Starts the guard, a small process that continues ps2sim within 20 ms of a stop the
// user did not ask for, and takes ps2sim's stop signals: the terminal's suspend key
// (SIGTSTP, and SIGTTIN and SIGTTOU for a background job) still stops ps2sim until it is
// continued; the same signals sent by a process (the program, mostly) are ignored. Call
// it while ps2sim has one thread. Without the guard (it could not be started) ps2sim
// runs as before.
void start_stop_guard();
// The guard's process, -1 for none: not one of the program's.
pid_t stop_guard_pid();
// Times the guard continued ps2sim.
unsigned stops_undone();
// ps2sim's SIGCHLD handler passes on a child's stop: the guard stopped is continued.
void stop_guard_child_stopped(pid_t pid);

} // namespace ps2sim

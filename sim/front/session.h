// One run of a program under the virtual console: options (options.h), launch
// (launcher.h), serving its calls (server.h), the end report (end_report.h).
#pragma once

#include "options.h"

namespace ps2sim {

// Runs the program; the exit status of ps2sim.
int run_session(const Options &o);

} // namespace ps2sim

// The commands that read a record file instead of running a program:
//   ps2sim dump FILE.rec [--frame N | --from N --to M] [--json]
//   ps2sim replay FILE.rec [--png PATTERN [--every K]] [--frame N | --from N --to M] [--headless]
#pragma once

#include <string>

namespace ps2sim {

// argv[1] is "dump" or "replay"; the exit status: 0, 1 for a file that cannot be read
// or written, 2 for bad usage (one line on stderr).
int run_dump(int argc, char **argv);
int run_replay(int argc, char **argv);

// Their options, for the parser and --help.
struct Command;
const Command &dump_command();
const Command &replay_command();

} // namespace ps2sim

// The commands that read a record file instead of running a program:
//   ps2sim dump FILE.rec [--frame N | --from N --to M] [--json]
//   ps2sim replay FILE.rec [--png PATTERN [--every K]] [--frame N | --from N --to M] [--headless]
//   ps2sim inspect FILE.rec [--port N] [--no-browser] | --html DIR [--from N] [--to M]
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
const Command &inspect_command();

// ps2sim inspect's command line (sim/inspect serves or writes it).
struct InspectArgs {
    std::string file, html;  // html: the folder of a static export; empty: serve
    long port = 0;           // 0: a free one
    long from = -1, to = -1; // -1: not given
    bool browser = true;
};
// -1 when a is filled in; else the exit status of bad usage or --help.
int parse_inspect(int argc, char **argv, InspectArgs &a);

} // namespace ps2sim

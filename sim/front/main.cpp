// ps2sim [options] -- PROGRAM [ARGS...]: runs PROGRAM on the virtual console.
// ps2sim replay FILE --png PATTERN: renders a record file again, without the program.
// ps2sim --version: the release, the same as the installed package's.
#include <cstdio>
#include <cstring>

#include "session.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ps2sim %s\n", PS2_VERSION);
        return 0;
    }
    ps2sim::Options o;
    int st = ps2sim::parse_options(argc, argv, o);
    if (st >= 0) return st;
    return o.replay.empty() ? ps2sim::run_session(o) : ps2sim::run_replay(o);
}

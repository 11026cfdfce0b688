// ps2sim [options] -- PROGRAM [ARGS...]: runs PROGRAM on the virtual console.
// ps2sim replay FILE --png PATTERN: renders a record file again, without the program.
#include "session.h"

int main(int argc, char **argv) {
    ps2sim::Options o;
    int st = ps2sim::parse_options(argc, argv, o);
    if (st >= 0) return st;
    return o.replay.empty() ? ps2sim::run_session(o) : ps2sim::run_replay(o);
}

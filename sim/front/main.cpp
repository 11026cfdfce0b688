// ps2sim [options] -- PROGRAM [ARGS...]: runs PROGRAM on the virtual console.
#include "session.h"

int main(int argc, char **argv) {
    ps2sim::Options o;
    int st = ps2sim::parse_options(argc, argv, o);
    if (st >= 0) return st;
    return ps2sim::run_session(o);
}

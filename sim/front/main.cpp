// ps2sim [options] -- PROGRAM [ARGS...]: runs PROGRAM on the virtual console.
// ps2sim replay FILE ...: renders a record file again, without the program.
// ps2sim dump FILE ...: prints a record file as the GS takes it apart.
// ps2sim inspect FILE ...: the frame inspector in the browser.
// ps2sim --version: the release, the same as the installed package's.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "session.h"
#include "tools.h"
#ifdef PS2SIM_INSPECT
#include "inspect.h"
#endif

namespace {

// Started with a standard descriptor closed, ps2sim would open its recording or trace
// there and then write messages into it: each closed one leads to /dev/null first.
bool fill_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower ones are open: this takes the lowest free descriptor, fd.
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!fill_standard_descriptors()) return 1; // nowhere to say so
    // A file-size limit makes a write fail (EFBIG) rather than kill ps2sim mid-record: the
    // recording, trace or picture is then ended whole and the failure reported.
    ::signal(SIGXFSZ, SIG_IGN);
    if (argc > 1 && std::strcmp(argv[1], "dump") == 0) return ps2sim::run_dump(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "replay") == 0) return ps2sim::run_replay(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "inspect") == 0) {
        ps2sim::InspectArgs a;
        if (int st = ps2sim::parse_inspect(argc, argv, a); st >= 0) return st;
#ifdef PS2SIM_INSPECT
        return ps2sim::run_inspect(a);
#else
        std::fprintf(stderr, "ps2sim: inspect: this ps2sim was built without cpp-httplib\n");
        return 2;
#endif
    }
    ps2sim::Options o;
    int st = ps2sim::parse_options(argc, argv, o);
    if (st >= 0) return st;
    return ps2sim::run_session(o);
}

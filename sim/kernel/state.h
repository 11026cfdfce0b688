// The kernel's state behind its public face: the process, the descriptor table and the
// devices. Process-level calls are in process.cpp, the routing of calls in kernel.cpp.
#pragma once

#include "core.h"
#include "devices.h"

namespace ps2sim {

struct Kernel::State {
    State(const KernelConfig &cfg, GsModel &gs, const Memory &mem);

    Core core;
    Files files;
    HostStdio stdio;
    NullDevice null;
    Consoles consoles;
    EventDevice events;
    GsDevice gs;
    Joysticks pads;
    Device *const devices[size_t(Dev::count)]; // by Dev

    // A call in the model's numbers; it waits when it sets p.wait.
    Outcome serve(Pending &p);
    void trace(const Pending &p, const Outcome &out);

    // process.cpp
    Outcome open(const Syscall &c);
    Outcome fstat(const Syscall &c);
    Outcome stat(const Syscall &c);
    Outcome fcntl(const Syscall &c);
    Outcome dup(const Syscall &c);
    Outcome setsid();
    Outcome setpgid(const Syscall &c);
    Outcome usleep(Pending &p);
};

} // namespace ps2sim

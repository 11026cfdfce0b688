// The kernel's state behind its public face: the process, the descriptor table and the
// devices. Process-level calls are in process.cpp, the routing of calls in kernel.cpp.
#pragma once

#include "devices.h"
#include "model.h"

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
    Outcome open(const Call &c);
    Outcome fstat(const Call &c);
    Outcome stat(const Call &c);
    Outcome fcntl(const Call &c);
    Outcome dup(const Call &c);
    Outcome setsid();
    Outcome setpgid(const Call &c);
    Outcome usleep(Pending &p);
};

} // namespace ps2sim

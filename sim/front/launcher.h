// Starting the program: its pipes and socket, the mailbox, ps2sim's own signals, the
// emulator's command line for a console build, fork and exec with an error pipe.
#pragma once

#include <sys/types.h>

#include "mailbox.h"
#include "options.h"

namespace ps2sim {

struct Launched {
    pid_t pid = -1;
    int sock = -1;          // ps2sim's end of the program's socket
    int out[2] = {-1, -1};  // the program's standard output and error, read here
    Mailbox *box = nullptr; // the mailbox, or nullptr: the socket alone
    bool emulated = false;  // run by qemu-user: a MIPS program
};

// Starts o.program: 0, or the exit status after a one-line message (2: the program cannot
// be run, not found or not executable, a bad input like a bad file; 1: ps2sim could not
// start it). box is made here when it can be.
int launch(const Options &o, Mailbox &box, Launched &l);

// ps2sim's handlers for SIGINT, SIGTERM and SIGHUP (passed on to the program) and SIGCHLD:
// each rings the mailbox's bell, when there is one, so that a wait on it ends at once.
void take_signals(uint32_t *bell);
void drop_bell();

} // namespace ps2sim

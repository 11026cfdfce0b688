// The program served: its signals and what it does with them, whether it is stopped or
// reaped, and the one kill of its process group at the end of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace ps2sim {

// What a program does with signals (bit n-1 for signal n).
struct Disposition {
    uint64_t ignored = 0, caught = 0;
};

// The start of /proc/PID/NAME, NUL-terminated; false when it cannot be read.
bool read_proc(long pid, const char *name, char *buf, size_t cap);
// A process's state letter and parent, from /proc/PID/stat; 0 when it is gone.
char proc_state(long pid, int *ppid = nullptr);
// A host program's, from its status file (an emulated program's come with its calls).
Disposition disposition(pid_t pid);
// Signals whose default action is to do nothing.
bool default_ignored(int sig);
// Whether sig, sent now, ends a wait made with blocked mask `blocked`: the program dies
// or its handler runs.
bool ends_wait(int sig, uint64_t blocked, const Disposition &d);
// True when the process is stopped (SIGSTOP, SIGTSTP, a tracer).
bool stopped(pid_t pid);
// True once the process sits in ppoll (its wait for a reply), waiting at most limit_ns.
bool sits_in_ppoll(pid_t pid, int64_t limit_ns);
// Kills what is left of what the program started: its process group, and any process
// that left the group and was handed to ps2sim (the subreaper) when its parent died.
// Returns how many processes were still there.
int kill_descendants(pid_t pgid);

class Program {
  public:
    Program(pid_t pid, bool emulated) : pid_(pid), served_(pid), emulated_(emulated) {}

    pid_t pid() const { return pid_; }
    // The process served: the one that makes the first call, which is pid() unless a
    // wrapper (a debugger, valgrind) started the program.
    pid_t served() const { return served_; }
    void set_served(pid_t p) { served_ = p; }
    bool emulated() const { return emulated_; }

    // Sends sig to the thread that runs the program, as the program numbers it; -1 (with a
    // line on stderr) for one that cannot reach it.
    int signal(int sig);
    bool stopped() const { return ps2sim::stopped(served_); }
    void resume() const;
    // Its signal actions: an emulated program's as it last told them, else the kernel's.
    Disposition disposition() const;
    void set_disposition(const Disposition &d) { disp_ = d; }

    // Reaps it: true once it has ended (status() then holds its wait status).
    bool reap(bool block);
    bool reaped() const { return reaped_; }
    int status() const { return status_; }

    // Kills it and its process group, once.
    void kill();
    bool killed() const { return killed_; }

  private:
    pid_t pid_, served_;
    bool emulated_;
    Disposition disp_;
    int status_ = 0;
    bool reaped_ = false, killed_ = false;
};

} // namespace ps2sim

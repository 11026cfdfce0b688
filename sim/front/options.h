// The command line: one table of options per command drives the parser, --help and the
// check that the man page lists the same options.
#pragma once

#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace ps2sim {

struct Options {
    long frames = 0;         // 0: no limit
    std::string script;      // scenario file
    std::string trace;       // JSON Lines trace file; "-": standard output
    std::string console_log; // text written to consoles goes here instead of standard output
    int console = 0;         // 0: started from outside any console
    std::string png;         // picture files, a pattern with an optional %d for the frame
    unsigned every = 1;      // with a numbered pattern, every K-th frame
    std::string record;      // record file of everything the GS is given
    bool headless = false;   // no window even with a display
    int gamepad = 0;         // the pad a host game controller plays
    double timeout = 0;      // wall-clock limit on the run in seconds; 0: none
    double stall = 5;        // warn after this long without a vertical blank; 0: never
    std::string sysroot = "/usr/mipsel-linux-gnu"; // libraries of a MIPS program under qemu
    std::string gs_thread;                         // "on", "off"; empty: on with two CPUs
    std::vector<std::string> program;              // PROGRAM ARGS...
};

// ps2sim's exit status when --timeout ended the run (as timeout(1) has it).
inline constexpr int kExitTimeout = 124;

// What an option takes.
enum class Value {
    none,    // a flag
    number,  // a whole number in [lo, hi]
    seconds, // a decimal number of seconds in [lo, hi] (above lo when lo > 0)
    text,    // a file, pattern or directory: not empty
    help,    // --help: this command's text, then exit 0
    version, // --version: the release, then exit 0
};

struct OptionValue {
    double number = 0;
    std::string text;
};

// One row: the option, its value, where it goes and its line of --help.
struct Option {
    const char *name;  // "--frames"
    const char *value; // "N" in --help; nullptr for a flag
    Value kind;
    double lo, hi;
    void (*store)(void *target, const OptionValue &v); // nullptr: help and version
    const char *help;                                  // --help's text; a '\n' goes on indented
    const char *missing;                               // "needs a number": no value given
    const char *bad; // "is not a number of frames": a value out of range
};

// store<&Options::frames>: the row's value into that field.
template <class C, class F> C class_of(F C::*);
template <auto M> void store(void *target, const OptionValue &v) {
    using C = decltype(class_of(M));
    auto &f = static_cast<C *>(target)->*M;
    using F = std::remove_reference_t<decltype(f)>;
    if constexpr (std::is_same_v<F, std::string>)
        f = v.text;
    else if constexpr (std::is_same_v<F, bool>)
        f = true;
    else
        f = F(v.number);
}

// A command and its rows: ps2sim itself (name nullptr), replay, dump.
struct Command {
    const char *name;     // the word after ps2sim; nullptr: running a program
    const char *synopsis; // what follows "ps2sim NAME" in the usage lines
    const char *about;    // what --help says of it, after the options
    std::span<const Option> options;
};

const Command &run_command();
// Every command, ps2sim's own first: --help and the man page check go through them.
std::span<const Command *const> commands();

// The ps2sim usage line: "ps2sim: [CMD: ]usage: MSG (see --help)"; returns 2.
int usage_error(const Command &c, const std::string &msg);

// Reads options from argv[i] on into target while they start with "--"; stops after "--"
// or at the first other word, i then naming it. Returns -1 to go on, else the exit
// status (0 after --help or --version, 2 after a bad option with one line on stderr).
int parse_command(const Command &c, int argc, char **argv, int &i, void *target);

// The text of --help, built from the tables.
std::string help_text();

// Whether the run's GS works on a thread of its own (--gs-thread).
bool gs_thread_wanted(const Options &o);

// Parses ps2sim's own command line. Returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, Options &o);

} // namespace ps2sim

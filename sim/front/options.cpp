/*
 * Holds the run's option table and the generic parser that every command's table goes through.
 * parse_command walks argv while words start with "--", looks each one up in the command's rows,
 * checks its value by the row's kind and range, and writes it into the target through the row's
 * store function. help_text builds --help from the same rows and the fixed texts here, so a new
 * row adds both the option and its help line. parse_options adds the run's checks across options
 * and takes the remaining words as the program.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sched.h>

#include "host_input.h"
#include "tools.h"

namespace ps2sim {

namespace {

// The largest int, the top of --frames and --every, kept as a double so it compares with the row's
// range directly.
constexpr double kMaxCount = 0x7fffffff;
// A 365-day year in seconds, the top of --timeout and --stall.
constexpr double kYear = 31536000;

// ps2sim -- PROGRAM: the run's options, in --help's order.
const Option kRunOptions[] = {
    {"--frames", "N", Value::number, 1, kMaxCount, store<&Options::frames>,
     "end the run after N vertical blanks (SIGTERM, as a user's kill)", "needs a number",
     "is not a number of frames"},
    {"--script", "FILE", Value::text, 0, 0, store<&Options::script>,
     "scenario: pad input, console switches, signals, keyed by frame (below)", "needs a file", ""},
    {"--trace", "FILE", Value::text, 0, 0, store<&Options::trace>,
     "every call as one JSON object a line; -: on standard output (the\n"
     "program's standard output then goes to standard error)",
     "needs a file", ""},
    {"--console-log", "FILE", Value::text, 0, 0, store<&Options::console_log>,
     "the text the program writes to consoles, as \"[ttyN] \" lines,\n"
     "goes to FILE instead of standard output",
     "needs a file", ""},
    {"--console", "N", Value::number, 0, 63, store<&Options::console>,
     "start on virtual console N (1-63); 0: from outside any console", "needs a number",
     "is not a console 0-63"},
    {"--png", "PATTERN", Value::text, 0, 0, store<&Options::png>,
     "write the pictures to files: out/frame%05d.png names each frame by\n"
     "its number, a name without a number keeps the last frame",
     "needs a file pattern", ""},
    {"--every", "K", Value::number, 1, kMaxCount, store<&Options::every>,
     "with a numbered pattern, write every K-th frame only", "needs a number",
     "is not a number of frames"},
    {"--record", "FILE", Value::text, 0, 0, store<&Options::record>,
     "record everything the GS is given, for ps2sim replay", "needs a file", ""},
    {"--headless", nullptr, Value::none, 0, 0, store<&Options::headless>,
     "no window, even with a display", "", ""},
    {"--gamepad", "N", Value::number, 0, 1, store<&Options::gamepad>,
     "the host's game controller plays pad N (0 or 1; default 0)", "needs a pad number",
     "is not pad 0 or 1"},
    {"--timeout", "S", Value::seconds, 0, kYear, store<&Options::timeout>,
     "end the run after S seconds of wall time, as SIGTERM would (exit 124)",
     "needs a number of seconds", "is not a number of seconds above 0"},
    {"--stall", "S", Value::seconds, -1, kYear, store<&Options::stall>,
     "warn when no vertical blank came for S seconds of wall time\n"
     "(default 5; 0: never), naming the program's last calls",
     "needs a number of seconds", "is not a number of seconds (0: off)"},
    {"--sysroot", "DIR", Value::text, 0, 0, store<&Options::sysroot>,
     "libraries of a 32-bit little-endian MIPS program, which runs\n"
     "through qemu-mipsel (default /usr/mipsel-linux-gnu)",
     "needs a directory", ""},
    {"--gs-thread", "on|off", Value::text, 0, 0, store<&Options::gs_thread>,
     "the GS draws on a thread of its own while the program runs\n"
     "(default: on with two CPUs); the same pictures, trace and record",
     "needs on or off", ""},
    {"--help", nullptr, Value::help, 0, 0, nullptr, "this text", "", ""},
    {"--version", nullptr, Value::version, 0, 0, nullptr, "the release of ps2sim", "", ""},
};

// A null name marks ps2sim's own command: usage lines and error messages then carry no command
// word.
const Command kRun{
    nullptr, "[options] -- PROGRAM [ARGS...]",
    "Runs PROGRAM on the virtual console: its kernel calls are served here, time passes\n"
    "only while it waits, and the run ends with a report on stderr.\n",
    kRunOptions};

// help_text appends this after the key help, followed by the scenario text, the other commands'
// parts and the warnings text.
const char kAboutRun[] =
    "Closing the window hangs up on the program (SIGHUP). The title counts the warnings.\n"
    "SIGINT, SIGTERM or SIGHUP to ps2sim is passed on to the program at once; a program that\n"
    "has not ended 2 s after the signal that ends its run (this one, --frames, --timeout,\n"
    "the scenario's end) is killed with everything it started, and so it is at a second\n"
    "signal. Only the program's first thread is served: calls from its other threads or\n"
    "from processes it forks are refused (EPERM). A watchdog (--stall) names the program's\n"
    "last calls when no vertical blank comes. A run with no window, --frames, --timeout or\n"
    "scenario end says at its start that it runs until the program ends.\n"
    "The program's standard input is /dev/null; what it writes to a console shows as\n"
    "\"[ttyN] \" lines without control sequences. Limits: a packet list of 32 packets of at\n"
    "most 65535 quadwords each (one DMA transfer), else EINVAL; a script of at most 16 MiB\n"
    "in lines of at most 1024 characters; a record file's initial state of 16 MiB.\n";

const char kScenario[] =
    "A scenario (--script) has one event a line, keyed by frame; # starts a comment:\n"
    "  F pad 0|1 press|release BUTTON|left|right|up|down   a button (0-31) or a direction\n"
    "  F pad 0|1 axis 0|1 VALUE    an axis position, -32767 to 32767\n"
    "  F console N                 the user switches to console N (as Alt+FN)\n"
    "  F signal NAME               send SIGTERM, SIGUSR1, ... to the program\n"
    "  F end                       end the run, as --frames does\n";

const char kWarningsAndStatus[] =
    "Warnings (probable mistakes: a write to an undefined register, IMAGE data with no\n"
    "transfer, data after EOP, a packet without EOP, primitives outside the drawing area\n"
    "for want of XYOFFSET, a refused console switch, a texture sampled with no TEXFLUSH\n"
    "after its upload, read with a TBW other than its upload's DBW, or read (or a CLUT)\n"
    "from memory nothing wrote, an indexed texture with no CLUT, a transfer of size 0 or\n"
    "with too little or too much data) are counted in the end report with the first of\n"
    "each kind and its place (frame, packet, quadword, register), and each is an\n"
    "\"event\":\"warning\" line of the trace.\n"
    "Exit status: 0 when the program exited with 0 or was ended as asked and left its\n"
    "consoles in text mode with their settings restored; 1 otherwise; 2 for bad usage or\n"
    "a bad input file;\n"
    "124 when --timeout ended the run.\n";

// Only a whole decimal number passes: "12x" leaves end on 'x', and a value strtol cannot hold sets
// errno (ERANGE), so both fail.
bool to_number(const std::string &s, double lo, double hi, double &v) {
    // Without this check an empty string would pass as 0, because strtol leaves end at the
    // terminating nul.
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(s.c_str(), &end, 10);
    v = double(n);
    return !*end && !errno && v >= lo && v <= hi;
}

// Seconds, as a decimal number; a range from above 0 when lo is 0 and the row says so.
bool to_seconds(const std::string &s, double lo, double hi, double &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // A negative lo allows 0 itself: --stall (lo -1) takes 0 to turn the watchdog off, while
    // --timeout (lo 0) must be above 0, so "--timeout 0" fails.
    return !*end && (lo < 0 ? v >= 0 : v > lo) && v <= hi;
}

const Option *find(const Command &c, const std::string &name) {
    for (const Option &o : c.options)
        if (name == o.name) return &o;
    return nullptr;
}

// An option of the run that no record command takes: it "does not apply" to them.
bool run_only(const std::string &name) {
    // An option the run's table does not know is unknown everywhere, not merely out of place.
    if (!find(run_command(), name)) return false;
    for (const Command *c : commands())
        if (c->name && find(*c, name)) return false;
    // --help and --version are kept out here so they are never reported as applying to the run
    // alone.
    return name != "--help" && name != "--version";
}

// "  --name VALUE    help", continuation lines indented.
void option_lines(std::string &out, const Command &c) {
    for (const Option &o : c.options) {
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // The name and value column is padded to 18, or gets two spaces after it when longer: "
        // --frames N" (12) grows to 18, "  --console-log FILE" (20) to 22.
        head.resize(head.size() < 18 ? 18 : head.size() + 2, ' ');
        out += head;
        for (const char *p = o.help; *p; ++p) {
            out += *p;
            // Each continuation line of a row's help starts under the first line's text, in column
            // 18.
            if (*p == '\n') out += std::string(18, ' ');
        }
        out += '\n';
    }
}

} // namespace

const Command &run_command() {
    return kRun;
}

std::span<const Command *const> commands() {
    // This order is the order of the usage lines and of the commands' sections in --help, with the
    // run first.
    static const Command *const all[] = {&kRun, &replay_command(), &dump_command(),
                                         &inspect_command()};
    return all;
}

int usage_error(const Command &c, const std::string &msg) {
    if (c.name)
        std::fprintf(stderr, "ps2sim: %s: usage: %s (see --help)\n", c.name, msg.c_str());
    else
        std::fprintf(stderr, "ps2sim: usage: %s (see --help)\n", msg.c_str());
    return 2;
}

int parse_command(const Command &c, int argc, char **argv, int &i, void *target) {
    // On return i names the first word not taken as an option, which parse_options then reads as
    // the program.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            // "--" itself is used up, so i names the word after it.
            ++i;
            break;
        }
        if (a.rfind("--", 0) != 0) break;
        std::string val;
        bool has_val = false;
        // --name=value is split here so that the name alone is looked up.
        if (size_t eq = a.find('='); eq != std::string::npos) {
            val = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_val = true;
        }
        const Option *o = find(c, a);
        // Rejects an unknown name, and a flag, --help or --version given "=value"; the "kind >=
        // help" test relies on help and version being the last two kinds.
        if (!o || (o->kind == Value::none && has_val) || (o->kind >= Value::help && has_val)) {
            // An option that only the run takes gets the clearer "does not apply" message from a
            // named command, unless it came with "=value".
            if (!has_val && c.name && run_only(a))
                return usage_error(c, a + " does not apply to " + c.name);
            return usage_error(c, "unknown option '" + std::string(argv[i]) + "'");
        }
        if (o->kind == Value::help) {
            std::fputs(help_text().c_str(), stdout);
            return 0;
        }
        if (o->kind == Value::version) {
            std::printf("ps2sim %s\n", PS2_VERSION);
            return 0;
        }
        OptionValue v;
        if (o->kind != Value::none) {
            // A value that looks like an option is a missing value ("--trace --").
            if (!has_val) {
                // The value comes from the next word unless that is missing or begins with "--",
                // so "--trace --" reports the missing file and does not swallow the separator.
                if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
                    return usage_error(c, a + " " + o->missing);
                val = argv[++i];
            } else if (val.rfind("--", 0) == 0) {
                return usage_error(c, a + " " + o->missing);
            }
            v.text = val;
            // Text needs only to be non-empty; a number or seconds is read into v.number and
            // checked against the row's lo and hi.
            bool ok = o->kind == Value::text     ? !val.empty()
                      : o->kind == Value::number ? to_number(val, o->lo, o->hi, v.number)
                                                 : to_seconds(val, o->lo, o->hi, v.number);
            // For a text option the only failure is an empty value, as in "--trace=", reported as
            // missing.
            if (!ok && o->kind == Value::text) return usage_error(c, a + " " + o->missing);
            if (!ok) return usage_error(c, a + " '" + val + "' " + o->bad);
        }
        // A flag reaches here with a default value; store sets its bool to true whatever v holds.
        o->store(target, v);
    }
    return -1;
}

std::string help_text() {
    std::string out = "usage: ";
    for (const Command *c : commands())
        out += std::string(c == commands()[0] ? "" : "       ") + "ps2sim " +
               (c->name ? std::string(c->name) + " " : "") + c->synopsis + "\n";
    out += "       ps2sim --version\n";
    out += kRun.about;
    option_lines(out, kRun);
    out += "With a display (DISPLAY or WAYLAND_DISPLAY naming a server that answers) and without\n"
           "--headless, the picture shows in a window, paced to the wall clock at the mode's\n"
           "vertical rate, and the host plays the pads (keys act at the next vertical blank,\n"
           "as a script line for that frame would):\n";
    out += key_help();
    out += kAboutRun;
    out += kScenario;
    for (const Command *c : commands()) {
        if (!c->name) continue;
        out += c->about;
        option_lines(out, *c);
    }
    out += kWarningsAndStatus;
    return out;
}

bool gs_thread_wanted(const Options &o) {
    if (!o.gs_thread.empty()) return o.gs_thread == "on";
    // One CPU: the thread would only take turns with the program and ps2sim.
    cpu_set_t cpus;
    // When the affinity cannot be read the thread is used, as it is with two or more CPUs.
    return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) >= 2;
}

int parse_options(int argc, char **argv, Options &o) {
    const Command &c = run_command();
    int i = 1;
    // i starts at 1, past the program name; a status of 0 or 2 from the parser ends the run here.
    if (int st = parse_command(c, argc, argv, i, &o); st >= 0) return st;
    // every keeps its default 1 unless given, so any other value means --every came without --png.
    if (o.every != 1 && o.png.empty()) return usage_error(c, "--every needs --png");
    // The parser only checks that --gs-thread is non-empty; the allowed words are checked here.
    if (!o.gs_thread.empty() && o.gs_thread != "on" && o.gs_thread != "off")
        return usage_error(c, "--gs-thread '" + o.gs_thread + "' is not on or off");
    // Every remaining word, options-like or not, belongs to the program and its arguments.
    for (; i < argc; ++i)
        o.program.push_back(argv[i]);
    if (o.program.empty()) return usage_error(c, "no program given");
    return -1;
}

} // namespace ps2sim

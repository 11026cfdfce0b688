/*
 * Turns a scenario text into ScriptEvents, one per line of the form frame, verb, words, and sorts
 * them by frame. parse_script splits each line into words after cutting any '#' comment and checks
 * each word against its verb. On the first fault it empties out and sets error to file:line: and
 * the reason. load_script reads the whole file within kMaxScriptBytes before handing it to
 * parse_script. signal_number and signal_name map both ways through kSignals, the signals a script
 * may send.
 */
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ps2sim {

namespace {

struct SigName {
    const char *name;
    int sig;
};
// Stop signals are left out: a stopped program would hold the clock.
constexpr SigName kSignals[] = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},   {"SIGILL", SIGILL},
    {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},     {"SIGFPE", SIGFPE},
    {"SIGKILL", SIGKILL},     {"SIGUSR1", SIGUSR1}, {"SIGSEGV", SIGSEGV},   {"SIGUSR2", SIGUSR2},
    {"SIGPIPE", SIGPIPE},     {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},   {"SIGCHLD", SIGCHLD},
    {"SIGCONT", SIGCONT},     {"SIGURG", SIGURG},   {"SIGXCPU", SIGXCPU},   {"SIGXFSZ", SIGXFSZ},
    {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGWINCH", SIGWINCH}, {"SIGIO", SIGIO},
    {"SIGPWR", SIGPWR},       {"SIGSYS", SIGSYS},
};

// The whole word must be a decimal number within lo..hi inclusive: "12x" or an empty word fails.
bool to_int(const std::string &s, long lo, long hi, int &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

// A word of the script as an error quotes it: in quotes, cut short when long, and every
// byte that is not printable ASCII written as \xNN, so that an error never carries a
// control sequence to the terminal.
std::string quote(const std::string &w) {
    constexpr size_t kExcerpt = 32;
    std::string q = "'";
    for (size_t i = 0; i < w.size() && i < kExcerpt; ++i) {
        const unsigned char c = static_cast<unsigned char>(w[i]);
        if (c >= 0x20 && c < 0x7f) {
            q += char(c);
        } else {
            // A byte such as 0x1b (escape) is written as \x1b: high nibble, then low.
            static constexpr char kHex[] = "0123456789abcdef";
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
        }
    }
    // A word longer than 32 bytes shows its first 32 and then an ellipsis inside the quotes.
    return q + (w.size() > kExcerpt ? "...'" : "'");
}

} // namespace

// 0 for any name not in kSignals, stop signals included; no signal has number 0.
int signal_number(const std::string &name) {
    for (const SigName &s : kSignals)
        if (name == s.name) return s.sig;
    return 0;
}

const char *signal_name(int sig) {
    for (const SigName &s : kSignals)
        if (s.sig == sig) return s.name;
    return "?";
}

bool parse_script(const std::string &file, const std::string &text, std::vector<ScriptEvent> &out,
                  std::string &error) {
    out.clear();
    std::istringstream in(text);
    std::string raw;
    int lineno = 0;
    // Every error also clears out, so a caller never sees part of a script.
    auto bad = [&](const std::string &what) {
        error = file + ":" + std::to_string(lineno) + ": " + what;
        out.clear();
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineno;
        // A byte-order mark (an editor's UTF-8 mark at the start of the file) is no word.
        if (lineno == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
        // The length is checked before the comment is cut, so a long comment also fails.
        if (raw.size() > kMaxScriptLine)
            return bad("the line is longer than " + std::to_string(kMaxScriptLine) + " characters");
        std::string line = raw.substr(0, raw.find('#'));
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string t; ws >> t;)
            w.push_back(t);
        if (w.empty()) continue;
        ScriptEvent e;
        e.line = lineno;
        // Frames run from 0 to the largest int; a negative frame is a fault.
        if (!to_int(w[0], 0, 0x7fffffff, e.frame))
            return bad(quote(w[0]) + " is not a frame number");
        if (w.size() < 2) return bad("an event is missing after the frame");
        const std::string &verb = w[1];
        // want is the word count the verb takes, so any word beyond it is reported as unexpected
        // at the end of the line.
        size_t want;
        if (verb == "pad") {
            if (w.size() < 4) return bad("pad needs <0|1> and press, release or axis");
            if (!to_int(w[2], 0, 1, e.pad)) return bad("pad " + quote(w[2]) + " is not 0 or 1");
            const std::string &act = w[3];
            if (act == "press" || act == "release") {
                want = 5;
                if (w.size() < 5) return bad(act + " needs a button 0-31 or left, right, up, down");
                bool down = act == "press";
                const std::string &b = w[4];
                if (b == "left" || b == "right" || b == "up" || b == "down") {
                    e.kind = ScriptEvent::axis;
                    // Directions become axis events: left and right on axis 0, up and down on axis
                    // 1, with left and up negative. A release sets 0, so "10 pad 0 press up" gives
                    // pad 0, axis 1, value -32767.
                    e.number = b == "left" || b == "right" ? 0 : 1;
                    e.value = !down ? 0 : b == "left" || b == "up" ? -32767 : 32767;
                } else if (to_int(b, 0, 31, e.number)) {
                    e.kind = ScriptEvent::button;
                    // A button press stores 1, a release 0.
                    e.value = down;
                } else {
                    return bad(quote(b) + " is not a button 0-31 or left, right, up, down");
                }
            } else if (act == "axis") {
                want = 6;
                if (w.size() < 6) return bad("axis needs <0|1> and a value");
                e.kind = ScriptEvent::axis;
                if (!to_int(w[4], 0, 1, e.number))
                    return bad("axis " + quote(w[4]) + " is not 0 or 1");
                if (!to_int(w[5], -32767, 32767, e.value))
                    return bad("axis value " + quote(w[5]) + " is not in -32767..32767");
            } else {
                return bad(quote(act) + " is not press, release or axis");
            }
        } else if (verb == "console") {
            want = 3;
            if (w.size() < 3) return bad("console needs a number 1-63");
            e.kind = ScriptEvent::console;
            if (!to_int(w[2], 1, 63, e.number))
                return bad("console " + quote(w[2]) + " is not in 1-63");
        } else if (verb == "signal") {
            want = 3;
            if (w.size() < 3) return bad("signal needs a name such as SIGINT");
            e.kind = ScriptEvent::signal;
            e.number = signal_number(w[2]);
            if (!e.number) return bad(quote(w[2]) + " is not a signal that can be sent");
        } else if (verb == "end") {
            want = 2;
            e.kind = ScriptEvent::end;
        } else {
            return bad(quote(verb) + " is not pad, console, signal or end");
        }
        if (w.size() > want) return bad("unexpected " + quote(w[want]) + " at the end of the line");
        out.push_back(e);
    }
    // stable_sort keeps events of the same frame in the order of the file, which is the order they
    // fire in.
    std::stable_sort(out.begin(), out.end(),
                     [](const ScriptEvent &a, const ScriptEvent &b) { return a.frame < b.frame; });
    return true;
}

bool load_script(const std::string &file, std::vector<ScriptEvent> &out, std::string &error) {
    // O_NONBLOCK keeps open from hanging on a FIFO, which the S_ISREG test then rejects.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = file + ": " + std::strerror(errno);
        return false;
    }
    // Read to the end, not to the size stat gives: files under /proc say 0.
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        error = file + ": not a regular file";
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = file + ": " + std::strerror(errno);
                break;
            }
            if (n == 0) break;
            // The limit is checked before each append; kMaxScriptBytes >> 20 gives it in MiB for
            // the message.
            if (text.size() + size_t(n) > kMaxScriptBytes) {
                error = file + ": larger than " + std::to_string(kMaxScriptBytes >> 20) + " MiB";
                break;
            }
            text.append(buf, size_t(n));
        }
    }
    ::close(fd);
    // An error while reading stops here; parse_script runs only on a complete text.
    return error.empty() && parse_script(file, text, out, error);
}

} // namespace ps2sim

// Scenario scripts: one event a line, keyed by frame.
//   <frame> pad <0|1> press <button 0-31 | left | right | up | down>
//   <frame> pad <0|1> release <button | left | right | up | down>
//   <frame> pad <0|1> axis <0|1> <value -32767..32767>
//   <frame> console <N>
//   <frame> signal <NAME>
//   <frame> end
// '#' starts a comment. Directions are full deflections of axis 0 (left negative) or
// axis 1 (up negative); releasing one puts the axis back to 0.
#pragma once

#include <string>
#include <vector>

namespace ps2sim {

struct ScriptEvent {
    enum Kind { button, axis, console, signal, end } kind = end;
    int frame = 0;
    int line = 0;
    int pad = 0;
    int number = 0; // button or axis number, console number, signal number
    int value = 0;  // button: 1 down, 0 up; axis: position
};

// Events in frame order (file order within a frame). False with one line in error,
// "FILE:LINE: what is wrong" (quoting at most a short excerpt of the line), when the
// text is not a valid script; lines are at most kMaxScriptLine characters.
bool parse_script(const std::string &file, const std::string &text, std::vector<ScriptEvent> &out,
                  std::string &error);

// Reads and parses a script file: a regular file of at most kMaxScriptBytes. False with
// one line in error ("FILE: what is wrong", or as parse_script has it).
inline constexpr size_t kMaxScriptBytes = 16u << 20;
inline constexpr size_t kMaxScriptLine = 1024;
bool load_script(const std::string &file, std::vector<ScriptEvent> &out, std::string &error);

// SIGINT -> 2; 0 for an unknown name or a signal that would stop the program.
int signal_number(const std::string &name);
const char *signal_name(int sig);

} // namespace ps2sim

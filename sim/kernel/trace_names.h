// Names the trace gives numbers: open flags, fcntl commands, joystick event types,
// console switching modes and keyboard modes.
#pragma once

#include <cstdint>
#include <string>

namespace ps2sim {

// "O_RDWR|O_NONBLOCK"; bits without a name are left as a hex number at the end.
std::string open_flags_name(uint64_t flags);
// "F_SETFL"; nullptr for a command without a name here.
const char *fcntl_name(long cmd);
// "JS_EVENT_BUTTON", "JS_EVENT_AXIS|JS_EVENT_INIT", ...
std::string js_type_name(unsigned type);
// VT_AUTO, VT_PROCESS, VT_ACKACQ; KD_TEXT, KD_GRAPHICS; nullptr otherwise.
const char *vt_mode_name(long mode);
const char *kd_mode_name(long mode);

} // namespace ps2sim

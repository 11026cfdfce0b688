/*
 * Turns numeric arguments seen in traced calls into text. Open flags and joystick event types are
 * built up into composed strings. fcntl commands, VT modes and KD modes map to fixed names, or to
 * nullptr when they have none. The functions are independent and keep no state.
 */
#include "trace_names.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>

namespace ps2sim {

std::string open_flags_name(uint64_t flags) {
    static constexpr struct {
        uint64_t bit;
        const char *name;
    } kBits[] = {{O_CREAT, "O_CREAT"}, {O_EXCL, "O_EXCL"},           {O_NOCTTY, "O_NOCTTY"},
                 {O_TRUNC, "O_TRUNC"}, {O_APPEND, "O_APPEND"},       {O_NONBLOCK, "O_NONBLOCK"},
                 {O_SYNC, "O_SYNC"},   {O_DIRECTORY, "O_DIRECTORY"}, {O_CLOEXEC, "O_CLOEXEC"}};
    // The access mode is a value, not a bit set, so it is matched whole. The one value none of the
    // three names covers prints as O_ACCMODE.
    const uint64_t acc = flags & O_ACCMODE;
    std::string out = acc == O_RDONLY   ? "O_RDONLY"
                      : acc == O_WRONLY ? "O_WRONLY"
                      : acc == O_RDWR   ? "O_RDWR"
                                        : "O_ACCMODE";
    uint64_t rest = flags & ~uint64_t(O_ACCMODE);
    // A name is added only when all its bits are set. Those bits are then cleared, so the hex tail
    // shows only what no name covered; a multi-bit entry with only some bits set stays in the
    // tail.
    for (const auto &b : kBits)
        if ((rest & b.bit) == b.bit) {
            out += '|';
            out += b.name;
            rest &= ~b.bit;
        }
    if (rest) {
        // Room for "|0x", sixteen hex digits and the terminator.
        char h[24];
        std::snprintf(h, sizeof h, "|0x%llx", static_cast<unsigned long long>(rest));
        out += h;
    }
    return out;
}

const char *fcntl_name(long cmd) {
    switch (cmd) {
    case F_DUPFD:
        return "F_DUPFD";
    case F_GETFD:
        return "F_GETFD";
    case F_SETFD:
        return "F_SETFD";
    case F_GETFL:
        return "F_GETFL";
    case F_SETFL:
        return "F_SETFL";
    case F_DUPFD_CLOEXEC:
        return "F_DUPFD_CLOEXEC";
    default:
        return nullptr;
    }
}

std::string js_type_name(unsigned type) {
    // The low seven bits hold the event type, and bit 0x80 only adds the |JS_EVENT_INIT suffix. So
    // 0x81 gives JS_EVENT_BUTTON|JS_EVENT_INIT, and 0x84 gives 0x4|JS_EVENT_INIT.
    std::string out = (type & 0x7F) == 0x01   ? "JS_EVENT_BUTTON"
                      : (type & 0x7F) == 0x02 ? "JS_EVENT_AXIS"
                                              : "";
    if (out.empty()) {
        char h[16];
        std::snprintf(h, sizeof h, "0x%x", type & 0x7F);
        out = h;
    }
    return type & 0x80 ? out + "|JS_EVENT_INIT" : out;
}

const char *vt_mode_name(long mode) {
    switch (mode) {
    case VT_AUTO:
        return "VT_AUTO";
    case VT_PROCESS:
        return "VT_PROCESS";
    case VT_ACKACQ:
        return "VT_ACKACQ";
    default:
        return nullptr;
    }
}

const char *kd_mode_name(long mode) {
    switch (mode) {
    case KD_TEXT:
        return "KD_TEXT";
    case KD_GRAPHICS:
        return "KD_GRAPHICS";
    default:
        return nullptr;
    }
}

} // namespace ps2sim

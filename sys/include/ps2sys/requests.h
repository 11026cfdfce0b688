// The requests the libraries make, with their names and argument records, for the fake
// kernel and the virtual console. The graphics and event device codes come from
// ps2gs_ioctl.h (the console kernel's MIPS numbers, the same on every host).
#pragma once

#include <cstdint>

namespace ps2sys {

enum class ArgKind : uint8_t { value, in, out, inout };

struct RequestInfo {
    uint32_t code;
    const char *name;
    ArgKind kind;
    uint16_t size;      // bytes of the argument record in this build (0 for a value)
    bool waits = false; // usually waits (the client blocks signals for it at once)
};

// Looks up a request by code; nullptr for a request this system never makes.
const RequestInfo *request_info(unsigned long code);

} // namespace ps2sys

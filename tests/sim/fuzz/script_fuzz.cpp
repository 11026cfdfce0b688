// Fuzz target: scenario scripts through the parser.
#include <string>
#include <vector>

#include "fuzz.h"
#include "script.h"

int fuzz_script(const uint8_t *data, size_t size) {
    std::vector<ps2sim::ScriptEvent> events;
    std::string err;
    bool ok = ps2sim::parse_script("input", std::string(reinterpret_cast<const char *>(data), size),
                                   events, err);
    // An error is one short line naming the place; events come in frame order.
    if (!ok && (err.empty() || err.find('\n') != std::string::npos || err.size() > 200))
        __builtin_trap();
    for (size_t i = 1; ok && i < events.size(); ++i)
        if (events[i].frame < events[i - 1].frame) __builtin_trap();
    return 0;
}

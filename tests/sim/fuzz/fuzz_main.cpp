// Picks the fuzz target named by PS2SIM_FUZZ.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz.h"

namespace {
// The target chosen once at start-up; each input goes to it unchanged.
int (*g_target)(const uint8_t *, size_t) = nullptr;
}

// libFuzzer calls this once before any input. An unset or unknown PS2SIM_FUZZ exits with status 2,
// so LLVMFuzzerTestOneInput never calls through a null g_target.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *name = std::getenv("PS2SIM_FUZZ");
    struct {
        const char *name;
        int (*fn)(const uint8_t *, size_t);
    } const targets[] = {
        {"gs", fuzz_gs}, {"replay", fuzz_replay}, {"script", fuzz_script}, {"kernel", fuzz_kernel}};
    for (const auto &t : targets)
        if (name && std::strcmp(name, t.name) == 0) g_target = t.fn;
    if (!g_target) {
        std::fprintf(stderr,
                     "sim_fuzz: PS2SIM_FUZZ must name a target: gs, replay, script or kernel\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return g_target(data, size);
}

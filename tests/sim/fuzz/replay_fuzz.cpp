// Fuzz target: record files through the replay reader, into a GS without a rasteriser.
#include <cstdio>
#include <string>

#include "fuzz.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_record.h"

int fuzz_replay(const uint8_t *data, size_t size) {
    static ps2sim::Gs gs(false);
    if (size == 0) return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f) return 0;
    std::string err;
    uint64_t frames = 0;
    bool ok = ps2sim::replay(
        f, "input", gs,
        [&](const ps2sim::GsModel &m, uint64_t n) {
            m.frame(); // every picture scanned out, as a run with --png would
            frames = n + 1;
        },
        &err);
    std::fclose(f);
    if (!ok && err.empty()) __builtin_trap(); // a refusal always says why
    return 0;
}

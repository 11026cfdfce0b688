// Fuzz target: record files through the replay reader. Two kinds of input:
//
//   anything but 'C' first   a record file as it is, into a GS without a rasteriser
//   'C' n patches records    a crafted file: the snapshot of a busy GS (a transfer in
//                            progress, vertices queued, a frame to draw in) with n fields
//                            set (patch: a field number, a 32-bit value), then the records
//                            as given; into a GS that draws
//
// Byte mutation alone never gets a snapshot past its length checks with fields that mean
// something; crafting reaches the loader's field checks and, past them, the transfer and
// the edge walk with what the checks let through.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz.h"
#include "ps2sim/gs.h"
#include "ps2sim/gs_record.h"

namespace {

// Byte offsets in a snapshot (the file format): magic 8, registers 256 x 8, privileged
// 0x49 x 8, CSR events 4, field 1, queue 3 x 16 (X, Y, Z, RGBA), count 4, Q 4, transfer
// 48, queue texture attributes 3 x 24 (S, T, Q, U, V, F), CLUT 1024, CBP0, CBP1.
constexpr size_t kRegs = 8, kPriv = kRegs + 256 * 8, kCsr = kPriv + 0x49 * 8, kField = kCsr + 4,
                 kQueue = kField + 1, kQueued = kQueue + 48, kQ = kQueued + 4, kXfer = kQ + 4,
                 kQtex = kXfer + 48, kCbp0 = kQtex + 72 + 1024, kCbp1 = kCbp0 + 4,
                 kHead = kCbp1 + 4;

struct FieldAt {
    size_t at, bytes;
};

std::vector<FieldAt> fields() {
    std::vector<FieldAt> f;
    auto reg = [&](int addr) {
        f.push_back({kRegs + size_t(addr) * 8, 4});
        f.push_back({kRegs + size_t(addr) * 8 + 4, 4});
    };
    for (int addr :
         {0x00, 0x01, 0x03, 0x06, 0x18, 0x1A, 0x40, 0x42, 0x47, 0x4C, 0x4E, 0x50, 0x51, 0x52})
        reg(addr);
    f.push_back({kCsr, 4});
    f.push_back({kField, 1});
    for (size_t v = 0; v < 3; ++v)
        for (size_t w = 0; w < 4; ++w)
            f.push_back({kQueue + 16 * v + 4 * w, 4});
    f.push_back({kQueued, 4});
    f.push_back({kQ, 4});
    f.push_back({kXfer, 1}); // active
    for (size_t w = 1; w < 12; ++w)
        f.push_back({kXfer + 4 * w, 4});
    for (size_t v = 0; v < 3; ++v)
        for (size_t w = 0; w < 6; ++w)
            f.push_back({kQtex + 24 * v + 4 * w, 4});
    f.push_back({kCbp0, 4});
    f.push_back({kCbp1, 4});
    return f;
}

// A GS in the middle of things: a 640 x 480 CT32 frame with its scissor, depth always
// passing, a 16 x 16 CT32 transfer two pixels in, two vertices of a triangle queued.
std::vector<uint8_t> busy_state() {
    ps2sim::Gs gs(false);
    const std::pair<int, uint64_t> w[] = {
        {0x4C, 10ull << 16},
        {0x40, 639ull << 16 | 479ull << 48},
        {0x47, 1ull << 16 | 1ull << 17},
        {0x1A, 1},
        {0x50, 20ull << 32 | 1ull << 48},
        {0x51, 0},
        {0x52, 16 | 16ull << 32},
        {0x53, 0},
        {0x54, 0x2222222211111111},
        {0x00, 3 | 1 << 3},
        {0x01, 0x80FF0000},
        {0x05, 100 * 16 | 100 * 16ull << 16},
        {0x01, 0x8000FF00},
        {0x05, 300 * 16 | 120 * 16ull << 16},
    };
    for (auto [a, v] : w)
        gs.write_reg(a, v);
    std::vector<uint8_t> st;
    gs.save_state(st);
    return st;
}

int crafted(const uint8_t *data, size_t size) {
    static const std::vector<FieldAt> kFields = fields();
    static const std::vector<uint8_t> kBusy = busy_state();
    static ps2sim::Gs gs(true);
    if (size < 2) return 0;
    std::vector<uint8_t> st = kBusy;
    size_t pos = 2;
    for (unsigned n = data[1] & 15; n > 0 && pos + 5 <= size; --n, pos += 5) {
        const uint8_t k = data[pos];
        uint32_t v;
        std::memcpy(&v, data + pos + 1, 4);
        if (k < kFields.size())
            std::memcpy(st.data() + kFields[k].at, &v, kFields[k].bytes);
        else // any byte of the state before memory
            st[(v >> 8) % kHead] = uint8_t(v);
    }
    std::string file("PS2GSREC", 8);
    const uint32_t version = ps2sim::kRecordVersion, len = uint32_t(st.size());
    file.append(reinterpret_cast<const char *>(&version), 4);
    file.append(reinterpret_cast<const char *>(&len), 4);
    file.append(reinterpret_cast<const char *>(st.data()), st.size());
    file.append(reinterpret_cast<const char *>(data + pos), size - pos);
    FILE *f = fmemopen(file.data(), file.size(), "rb");
    if (!f) return 0;
    std::string err;
    bool ok = ps2sim::replay(
        f, "crafted", gs, [](const ps2sim::GsModel &m, uint64_t) { m.frame(); }, &err);
    std::fclose(f);
    if (!ok && err.empty()) __builtin_trap(); // a refusal always says why
    return 0;
}

} // namespace

int fuzz_replay(const uint8_t *data, size_t size) {
    static ps2sim::Gs gs(false);
    if (size == 0) return 0;
    if (data[0] == 'C') return crafted(data, size);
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

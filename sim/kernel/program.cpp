// The program's side of the boundary: its ABI's numbers and records, turned into the
// model's own (ps2sys/abi.h holds the tables).
#include <fcntl.h>

#include "core.h"

namespace ps2sim {

namespace abi = ps2sys::abi;
using Sys = ps2sys::wire::CallCode;

namespace {
// This is the largest signal number read_vt_mode accepts in relsig or acqsig.
constexpr int kMaxSignal = 64; // _NSIG
}

// Rewrites open flags and fcntl commands in place into the model's numbers. It returns false for
// an open flag with no model number, or for an fcntl command that fcntl_cmd_in maps to a negative
// value. F_SETFL's argument is translated by value only.
bool Program::to_model(Syscall &c) const {
    if (c.no == Sys::open) {
        abi::Flags f = abi::open_flags_in(abi, uint32_t(c.a[1]));
        c.a[1] = uint64_t(uint32_t(f.value));
        return f.unknown == 0;
    }
    if (c.no == Sys::fcntl) {
        int cmd = abi::fcntl_cmd_in(abi, int(c.a[1]));
        if (cmd < 0) return false;
        c.a[1] = uint64_t(cmd);
        if (cmd == F_SETFL)
            c.a[2] = uint64_t(uint32_t(abi::open_flags_in(abi, uint32_t(c.a[2])).value));
    }
    return true;
}

// Only a successful F_GETFL result goes back into the program's flag numbers; every other outcome
// passes unchanged.
void Program::to_program(const Syscall &c, Outcome &o) const {
    if (c.no == Sys::fcntl && c.a[1] == F_GETFL && o.ret >= 0)
        o.ret = long(abi::open_flags_out(abi, int(o.ret)));
}

bool Program::read_plist(uint64_t addr, abi::PacketList &pl) const {
    std::byte rec[16];
    // The record lands in a 16-byte buffer, so plist_size must be at most 16.
    if (!mem.read(addr, rec, abi::plist_size(abi))) return false;
    pl = abi::decode_plist(abi, rec);
    return true;
}

bool Program::read_packets(uint64_t array, int num, abi::Packet *out) const {
    std::byte recs[kMaxPackets * 16];
    size_t n = abi::packet_size(abi);
    // num is checked before the read, so at most kMaxPackets records are fetched in one read, each
    // packet_size bytes long. out must hold num entries.
    if (num < 0 || num > kMaxPackets) return false;
    if (!mem.read(array, recs, n * size_t(num))) return false;
    for (int i = 0; i < num; ++i)
        out[i] = abi::decode_packet(abi, recs + n * size_t(i));
    return true;
}

size_t Program::packet_size() const {
    return abi::packet_size(abi);
}

// Returns an errno rather than a bool. It gives EFAULT for an unreadable record, and EINVAL for a
// signal outside 0..64 or a nonzero one that signal_in maps to 0.
int Program::read_vt_mode(uint64_t addr, vt_mode &m) const {
    if (!mem.read(addr, &m, sizeof m)) return EFAULT;
    // As Linux: signal numbers the process could be sent, or 0 for none.
    if (m.relsig < 0 || m.relsig > kMaxSignal || m.acqsig < 0 || m.acqsig > kMaxSignal)
        return EINVAL;
    int rel = abi::signal_in(abi, m.relsig), acq = abi::signal_in(abi, m.acqsig);
    if ((m.relsig && !rel) || (m.acqsig && !acq)) return EINVAL;
    m.relsig = short(rel);
    m.acqsig = short(acq);
    return 0;
}

bool Program::write_vt_mode(uint64_t addr, const vt_mode &model) const {
    vt_mode m = model;
    m.relsig = short(abi::signal_out(abi, m.relsig));
    m.acqsig = short(abi::signal_out(abi, m.acqsig));
    return mem.write(addr, &m, sizeof m);
}

// Translates without any check, so a number that read_vt_mode would reject still comes back, as
// whatever signal_in gives. The trace uses this to show the record as the program left it.
bool Program::peek_vt_mode(uint64_t addr, vt_mode &m) const {
    if (!mem.read(addr, &m, sizeof m)) return false;
    m.relsig = short(abi::signal_in(abi, m.relsig));
    m.acqsig = short(abi::signal_in(abi, m.acqsig));
    return true;
}

} // namespace ps2sim

// GIF unpacker: tags and their PACKED, REGLIST and IMAGE data.
#include <algorithm>
#include <cstring>

#include "choices.h"
#include "fields.h"
#include "gs_state.h"

namespace ps2sim::gs {
namespace {

// unpack resets Q to this at every tag that has loops, so an RGBAQ with no ST before it in the tag
// gets Q = 1.0.
constexpr uint32_t kOne = 0x3F800000; // 1.0f

// memcpy reads the doubleword wherever q points, with no alignment needed.
uint64_t lo64(const uint8_t *q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
}
uint64_t hi64(const uint8_t *q) {
    uint64_t v;
    std::memcpy(&v, q + 8, 8);
    return v;
}

// One PACKED quadword under descriptor d.
void packed(State &s, int d, const uint8_t *q) {
    const uint64_t lo = lo64(q), hi = hi64(q);
    switch (d) {
    case 0x0:
        write_register(s, Reg::PRIM, lo & 0x7FF);
        break;
    case 0x1: {
        // Takes the low byte of each of the four 32-bit lanes and adds the Q held from the last
        // ST. Example: lanes 0x10, 0x20, 0x30, 0x80 give 0x80302010 in the low word.
        const uint64_t v = (lo & 0xFF) | ((lo >> 32) & 0xFF) << 8 | (hi & 0xFF) << 16 |
                           ((hi >> 32) & 0xFF) << 24 | uint64_t(s.gif_q) << 32;
        // Only a watched write goes through write_register, so the watcher sees it.
        if (s.watch)
            write_register(s, Reg::RGBAQ, v);
        else
            s.regs[Reg::RGBAQ] = v; // what its handler does
        break;
    }
    case 0x2:
        // Q is held for the next RGBAQ, not written to a register here.
        s.gif_q = uint32_t(hi);
        write_register(s, Reg::ST, lo);
        break;
    case 0x3:
        write_register(s, Reg::UV, (lo & 0x3FFF) | ((lo >> 32) & 0x3FFF) << 16);
        break;
    case 0x4:
    case 0xC: {
        // X and Y come from the low 16 bits of lanes 0 and 1. Z is the 24 bits at bit 4 of lane 2,
        // and F is the 8 bits at bit 4 of lane 3.
        const uint64_t v = (lo & 0xFFFF) | ((lo >> 32) & 0xFFFF) << 16 |
                           ((hi >> 4) & 0xFFFFFF) << 32 | ((hi >> 36) & 0xFF) << 56;
        // Bit 47 is bit 15 of lane 3 (ADC). Either it or descriptor 0xC sends the vertex to the
        // no-kick register.
        const bool no_draw = d == 0xC || ((hi >> 47) & 1);
        write_register(s, no_draw ? Reg::XYZF3 : Reg::XYZF2, v);
        break;
    }
    case 0x5:
    case 0xD: {
        // Z here is the whole of lane 2.
        const uint64_t v = (lo & 0xFFFF) | ((lo >> 32) & 0xFFFF) << 16 | (hi & 0xFFFFFFFF) << 32;
        const bool no_draw = d == 0xD || ((hi >> 47) & 1);
        if (!no_draw && !s.watch)
            write_xyz2(s, v);
        else
            write_register(s, no_draw ? Reg::XYZ3 : Reg::XYZ2, v);
        break;
    }
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
        // These descriptors equal their register addresses.
        write_register(s, d, lo);
        break;
    case 0xA:
        write_register(s, Reg::FOG, ((hi >> 36) & 0xFF) << 56);
        break;
    case 0xE: {
        // The vertices of A+D lists straight to their handlers' work when unwatched.
        const int a = int(hi & 0xFF);
        if (s.watch)
            write_register(s, a, lo);
        else if (a == Reg::RGBAQ)
            s.regs[a] = lo;
        else if (a == Reg::XYZ2)
            write_xyz2(s, lo);
        else
            write_register(s, a, lo);
        break;
    }
    default:
        break; // 0xB reserved, 0xF NOP
    }
}

// Unwatched vertex lists, the common case, without the walk over descriptors: A+D writes
// (one register a quadword) and PACKED RGBAQ, XYZ2 pairs. n quadwords from q, all in the
// packet; false (nothing done) for other lists.
bool vertex_list(State &s, uint64_t regs, int nreg, const uint8_t *q, size_t n) {
    // Handles one descriptor that is 0xE, that is, a plain A+D list.
    if (nreg == 1 && (regs & 0xF) == 0xE) {
        for (size_t k = 0; k < n; ++k, q += 16) {
            const uint64_t lo = lo64(q);
            const int a = int(hi64(q) & 0xFF);
            if (a == Reg::RGBAQ)
                s.regs[a] = lo; // what its handler does
            else if (a == Reg::XYZ2)
                write_xyz2(s, lo);
            else
                write_register(s, a, lo);
        }
        return true;
    }
    // Descriptors 1 then 5 mean RGBAQ then XYZ2. n is nloop * 2, so every pass has both quadwords.
    if (nreg == 2 && (regs & 0xFF) == 0x51) {
        for (size_t k = 0; k < n; k += 2, q += 32) {
            packed(s, 0x1, q);
            const uint64_t lo = lo64(q + 16), hi = hi64(q + 16);
            if ((hi >> 47) & 1) { // ADC: no drawing kick
                packed(s, 0x5, q + 16);
                continue;
            }
            // The same packing as PACKED XYZ2, sent straight to write_xyz2.
            write_xyz2(s, (lo & 0xFFFF) | ((lo >> 32) & 0xFFFF) << 16 | (hi & 0xFFFFFFFF) << 32);
        }
        return true;
    }
    return false;
}

} // namespace

namespace {

// The tags of one packet; *read: quadwords read, *eop: the last tag read had EOP.
bool unpack(State &s, const uint8_t *data, size_t size, size_t *read, bool *eop_seen) {
    // A trailing partial quadword is never read but makes the result false.
    const size_t nq = size / 16;
    bool ok = size % 16 == 0;
    size_t &i = *read;
    i = 0;
    while (i < nq) {
        const uint64_t tag = lo64(data + 16 * i), regs = hi64(data + 16 * i);
        if (s.watch) s.watch->tag(i, tag, regs);
        ++i;
        const size_t nloop = get(tag, f::TAG_NLOOP);
        const bool eop = get(tag, f::TAG_EOP);
        *eop_seen = eop;
        const int flg = int(get(tag, f::TAG_FLG));
        // An NREG of 0 stands for 16 registers.
        const int nreg = get(tag, f::TAG_NREG) == 0 ? 16 : int(get(tag, f::TAG_NREG));
        if (nloop > 0) {
            s.gif_q = kOne;
            if (flg == 0 && get(tag, f::TAG_PRE))
                write_register(s, Reg::PRIM, get(tag, f::TAG_PRIM));
        }
        // Only an unwatched list that lies wholly in the packet takes the fast path. Otherwise the
        // general loop may stop partway with the earlier writes already applied.
        if (flg == 0 && !s.watch && i + nloop * size_t(nreg) <= nq &&
            vertex_list(s, regs, nreg, data + 16 * i, nloop * size_t(nreg))) {
            i += nloop * size_t(nreg);
        } else if (flg == 0) {
            for (size_t l = 0; l < nloop; ++l)
                for (int r = 0; r < nreg; ++r) {
                    if (i >= nq) return false; // the tag runs past the packet
                    if (s.watch) s.watch->quadword(i);
                    packed(s, int((regs >> (4 * r)) & 0xF), data + 16 * i);
                    ++i;
                }
        } else if (flg == 1) {
            // REGLIST packs two registers per quadword, so i advances by the rounded-up half.
            // Example: nloop 3, nreg 1 is 3 words in 2 quadwords, and the last high half goes
            // unused.
            const size_t words = nloop * size_t(nreg);
            for (size_t w = 0; w < words; ++w) {
                const size_t qi = i + w / 2;
                if (qi >= nq) return false;
                if (s.watch && !(w & 1)) s.watch->quadword(qi);
                const uint8_t *q = data + 16 * qi;
                const int d = int((regs >> (4 * (w % size_t(nreg)))) & 0xF);
                // A+D and NOP have no register of their own here.
                if (d != 0xE && d != 0xF) write_register(s, d, (w & 1) ? hi64(q) : lo64(q));
            }
            i += (words + 1) / 2;
        } else {
            // When a transfer ends before its IMAGE data does, track_image_left gets the count of
            // quadwords still to come; they still go to transfer_data.
            if (s.watch && nloop) s.watch->quadword(i), s.watch->image(nloop, s.xfer.active);
            for (size_t l = 0; l < nloop; ++l) {
                if (i >= nq) return false;
                const bool taking = s.xfer.active;
                transfer_data(s, data + 16 * i, 16);
                ++i;
                if (taking && !s.xfer.active && l + 1 < nloop) {
                    if (s.watch) s.watch->quadword(i);
                    track_image_left(s, nloop - l - 1);
                }
            }
        }
        if (eop) {
            // Quadwords after the EOP tag fail the packet only if that choice is set; otherwise
            // they are ignored.
            if (i < nq && choice::kTrailingDataRefused) return false;
            break;
        }
    }
    return ok;
}

} // namespace

bool run_packet(State &s, const uint8_t *data, size_t size) {
    size_t read = 0;
    bool eop = false;
    // packet and packet_end bracket the packet for the watcher, and the end reports how many
    // quadwords were read against the total.
    if (s.watch) s.watch->packet(size);
    const bool ok = unpack(s, data, size, &read, &eop);
    if (s.watch) s.watch->packet_end(std::min(read, size / 16), size / 16, eop);
    return ok;
}

} // namespace ps2sim::gs

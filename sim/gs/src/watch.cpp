// Warnings about what is probably a program's mistake, from what the GS watcher sees.
#include <algorithm>
#include <cstdio>

#include "gs_state.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_watch.h"

namespace ps2sim {

// Gives each kind the short tag that report() prints and that the sink receives; a value with no
// case, such as Warning::count, gets "?".
const char *Warnings::name(Warning w) {
    switch (w) {
    case Warning::undefined_register:
        return "undefined-register";
    case Warning::image_without_transfer:
        return "image-without-transfer";
    case Warning::data_after_eop:
        return "data-after-eop";
    case Warning::no_eop:
        return "no-eop";
    case Warning::outside:
        return "outside-drawing-area";
    case Warning::switch_refused:
        return "switch-refused";
    case Warning::texflush:
        return "no-texflush";
    case Warning::tbw:
        return "tbw-mismatch";
    case Warning::never_written:
        return "never-written";
    case Warning::no_clut:
        return "no-clut";
    case Warning::transfer_size:
        return "transfer-size";
    default:
        return "?";
    }
}

// Adds every kind's count, so one kind given three times and another once makes 4.
long Warnings::total() const {
    long n = 0;
    for (const Kind &k : kinds_)
        n += k.count;
    return n;
}

// Builds the position every mistake starts with. reg_ is tested against kImage first, then a
// negative value means a GIF tag (packet() and tag() set -1), and anything else is a register
// address. packet_ is -1 from vblank() until the frame's first packet and prints as 0.
std::string Warnings::here() const {
    char b[96];
    const char *reg = reg_ == kImage ? "IMAGE" : reg_ < 0 ? "GIF tag" : gs_reg_name(reg_);
    char other[8];
    // An address gs_reg_name does not know is printed in hex instead: 0x7F gives "REG_7F", which
    // fits in other[8] with its terminator.
    if (!reg) {
        std::snprintf(other, sizeof other, "REG_%02X", unsigned(reg_));
        reg = other;
    }
    // kNoRegister leaves out the parenthesis; packet_end() sets it for data that no tag or
    // register covers.
    if (reg_ == kNoRegister)
        std::snprintf(b, sizeof b, "frame %d, packet %d, quadword %zu", frame_,
                      packet_ < 0 ? 0 : packet_, qw_);
    else
        std::snprintf(b, sizeof b, "frame %d, packet %d, quadword %zu (%s)", frame_,
                      packet_ < 0 ? 0 : packet_, qw_, reg);
    return b;
}

// Each occurrence is counted and handed to the sink if one is set, but only the first text of each
// kind is kept for report().
void Warnings::warn(Warning w, const std::string &what) {
    Kind &k = kinds_[int(w)];
    if (k.count++ == 0) k.first = what;
    if (sink_) sink_(name(w), what);
}

// For warnings that have no place in a packet, so only the frame number leads the text.
void Warnings::note(Warning w, const std::string &what) {
    warn(w, "frame " + std::to_string(frame_) + ": " + what);
}

// One line per kind that occurred, in enum order, with its count and its first text; three
// occurrences read "3 times", one reads "1 time". Empty when nothing was warned about.
std::string Warnings::report() const {
    std::string out;
    for (int i = 0; i < int(Warning::count); ++i) {
        const Kind &k = kinds_[i];
        if (!k.count) continue;
        char b[96];
        std::snprintf(b, sizeof b, "ps2sim: warning: %s, %ld time%s; the first: ", name(Warning(i)),
                      k.count, k.count == 1 ? "" : "s");
        out += b + k.first + "\n";
    }
    return out;
}

// packet_ starts each frame at -1, so the frame's first packet is 0; the position goes back to its
// first quadword and a tag.
void Warnings::packet(size_t) {
    ++packet_;
    qw_ = 0;
    reg_ = -1;
}

// tag_qw_ outlives later register writes so that packet_end() can point at the packet's last tag
// when EOP is missing.
void Warnings::tag(size_t qw, uint64_t, uint64_t) {
    qw_ = tag_qw_ = qw;
    reg_ = -1;
}

// reg_ is set before the check so that here() names the address being warned about.
void Warnings::reg(int addr, uint64_t value) {
    reg_ = addr;
    if (!gs_reg_name(addr))
        warn(Warning::undefined_register, here() + ": write to " +
                                              decoded_text(decode_reg(addr, value), addr) +
                                              ", an address no register has");
}

void Warnings::image(size_t qwords, bool taken) {
    reg_ = kImage;
    if (!taken)
        warn(Warning::image_without_transfer,
             here() + ": " + std::to_string(qwords) +
                 " quadwords of IMAGE data with no host-to-local transfer set up "
                 "(BITBLTBUF, TRXPOS, TRXREG, then TRXDIR 0)");
}

// A mesh crossing the screen's edge is normal; a primitive beyond it while XYOFFSET is 0,
// that the usual offset (the drawing area centred on 2048) would have put in the area, is
// a program that draws around 2048 as the convention has it and forgot the offset.
void Warnings::primitive(const PrimitiveBounds &b) {
    // Every primitive of the frame is counted, and those inside the area separately; vblank()
    // compares the two.
    ++frame_prims_;
    // Bounds are inclusive on both ends, so a primitive that touches the area's last column or row
    // counts as inside.
    const bool inside = !(b.x1 < b.sx0 || b.x0 > b.sx1 || b.y1 < b.sy0 || b.y0 > b.sy1);
    if (inside) {
        ++frame_inside_;
        return;
    }
    // The difference is the number of primitives outside so far, so first_out_ keeps the frame's
    // first one for vblank().
    if (frame_prims_ - frame_inside_ == 1) first_out_ = b;
    // The offset that centres the area on 2048: for an area (0,0)-(639,447), ox = 2048 - 320 =
    // 1728 and oy = 2048 - 224 = 1824, so a primitive at x 1728 to 2367 would have landed at 0 to
    // 639.
    const int ox = 2048 - (b.sx0 + b.sx1 + 1) / 2, oy = 2048 - (b.sy0 + b.sy1 + 1) / 2;
    if (b.offset_set || b.x1 - ox < b.sx0 || b.x0 - ox > b.sx1 || b.y1 - oy < b.sy0 ||
        b.y0 - oy > b.sy1)
        return;
    // Keeps vblank() from repeating, for the same frame, what this warning already says; each
    // primitive that passes the test above is warned about.
    offset_warned_ = true;
    char m[200];
    std::snprintf(m, sizeof m,
                  ": a primitive at window pixels (%d,%d)-(%d,%d), outside the drawing area "
                  "(%d,%d)-(%d,%d) while XYOFFSET is 0; is XYOFFSET set?",
                  b.x0, b.y0, b.x1, b.y1, b.sx0, b.sy0, b.sx1, b.sy1);
    warn(Warning::outside, here() + m);
}

void Warnings::mistake(Warning w, const std::string &what) {
    warn(w, here() + ": " + what);
}

// With EOP set, quadwords left unread are reported from where reading stopped; without EOP, the
// packet was read to its end and the last tag is blamed.
void Warnings::packet_end(size_t read, size_t total, bool eop) {
    if (eop && read < total) {
        qw_ = read, reg_ = kNoRegister;
        warn(Warning::data_after_eop,
             here() + ": " + std::to_string(total - read) +
                 " quadwords after the tag that ended the transfer (EOP), ignored");
    } else if (!eop && read >= total) {
        qw_ = tag_qw_, reg_ = -1;
        warn(Warning::no_eop,
             here() + ": the packet's last tag does not end the transfer (EOP = 0)");
    }
}

void Warnings::vblank() {
    // Reported once per frame, at its end, only when the frame drew something, nothing landed in
    // the area, and no XYOFFSET warning explained it.
    if (frame_prims_ > 0 && frame_inside_ == 0 && !offset_warned_) {
        const PrimitiveBounds &b = first_out_;
        char m[240];
        if (frame_prims_ == 1)
            std::snprintf(m, sizeof m,
                          "frame %d: its one primitive has no pixel in the drawing area "
                          "(%d,%d)-(%d,%d): it lies at window pixels (%d,%d)-(%d,%d)",
                          frame_, b.sx0, b.sy0, b.sx1, b.sy1, b.x0, b.y0, b.x1, b.y1);
        else
            std::snprintf(m, sizeof m,
                          "frame %d: none of its %ld primitives has a pixel in the drawing area "
                          "(%d,%d)-(%d,%d); the first lies at window pixels (%d,%d)-(%d,%d)",
                          frame_, frame_prims_, b.sx0, b.sy0, b.sx1, b.sy1, b.x0, b.y0, b.x1, b.y1);
        warn(Warning::outside, m);
    }
    // Per-frame state starts over; packet_ goes back to -1 so that the next packet() makes it 0.
    frame_prims_ = frame_inside_ = 0;
    offset_warned_ = false;
    ++frame_;
    packet_ = -1;
}

namespace gs {

void watch_primitive(const State &s, const DrawEnv &e, const Vertex *v, int n, int ctx) {
    // Window pixels the primitive's vertices span.
    int x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
        y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
    }
    // ctx is added to the first context's register number to pick that context's XYOFFSET; any
    // nonzero value counts as set.
    const bool offset = s.regs[Reg::XYOFFSET_1 + ctx] != 0;
    // The vertex coordinates carry four fractional bits, dropped by the shift: 32800 becomes
    // window pixel 2050.
    s.watch->primitive({x0 >> 4, y0 >> 4, x1 >> 4, y1 >> 4, e.sx0, e.sy0, e.sx1, e.sy1, offset});
}

} // namespace gs

} // namespace ps2sim

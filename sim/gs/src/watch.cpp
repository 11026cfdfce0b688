// Warnings about what is probably a program's mistake, from what the GS watcher sees.
#include <algorithm>
#include <cstdio>

#include "model.h"
#include "ps2sim/gs_decode.h"
#include "ps2sim/gs_watch.h"

namespace ps2sim {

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
    default:
        return "?";
    }
}

long Warnings::total() const {
    long n = 0;
    for (const Kind &k : kinds_)
        n += k.count;
    return n;
}

std::string Warnings::here() const {
    char b[64];
    std::snprintf(b, sizeof b, "frame %d, packet %d, quadword %zu", frame_,
                  packet_ < 0 ? 0 : packet_, qw_);
    return b;
}

void Warnings::warn(Warning w, const std::string &what) {
    Kind &k = kinds_[int(w)];
    if (k.count++ == 0) k.first = what;
    if (sink_) sink_(name(w), what);
}

void Warnings::note(Warning w, const std::string &what) {
    warn(w, "frame " + std::to_string(frame_) + ": " + what);
}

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

void Warnings::packet(size_t) {
    ++packet_;
    qw_ = 0;
}

void Warnings::tag(size_t qw, uint64_t, uint64_t) {
    qw_ = qw;
}

void Warnings::reg(int addr, uint64_t value) {
    if (!gs_reg_name(addr))
        warn(Warning::undefined_register, here() + ": write to " +
                                              decoded_text(decode_reg(addr, value), addr) +
                                              ", an address no register has");
}

void Warnings::image(size_t qwords, bool taken) {
    if (!taken)
        warn(Warning::image_without_transfer,
             here() + ": " + std::to_string(qwords) +
                 " quadwords of IMAGE data with no host-to-local transfer set up "
                 "(BITBLTBUF, TRXPOS, TRXREG, then TRXDIR 0)");
}

void Warnings::outside(int x0, int y0, int x1, int y1, int sx0, int sy0, int sx1, int sy1) {
    char b[160];
    std::snprintf(
        b, sizeof b,
        ": a primitive at window pixels (%d,%d)-(%d,%d), entirely outside the drawing area "
        "(%d,%d)-(%d,%d); is XYOFFSET set?",
        x0, y0, x1, y1, sx0, sy0, sx1, sy1);
    warn(Warning::outside, here() + b);
}

void Warnings::packet_end(size_t read, size_t total, bool eop) {
    if (eop && read < total) {
        qw_ = read;
        warn(Warning::data_after_eop,
             here() + ": " + std::to_string(total - read) +
                 " quadwords after the tag that ended the transfer (EOP), ignored");
    } else if (!eop && read >= total) {
        warn(Warning::no_eop,
             here() + ": the packet's last tag does not end the transfer (EOP = 0)");
    }
}

void Warnings::vblank() {
    ++frame_;
    packet_ = -1;
}

namespace gs {

void watch_primitive(const State &s, const DrawEnv &e, const Vertex *v, int n) {
    // Window pixels the primitive's vertices span.
    int x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
        y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
    }
    x0 >>= 4, y0 >>= 4, x1 >>= 4, y1 >>= 4;
    if (x1 < e.sx0 || x0 > e.sx1 || y1 < e.sy0 || y0 > e.sy1)
        s.watch->outside(x0, y0, x1, y1, e.sx0, e.sy0, e.sx1, e.sy1);
}

} // namespace gs

} // namespace ps2sim

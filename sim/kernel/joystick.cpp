// The pads, as the Linux joystick device reports them: 8-byte events, the state first as
// initial events, then each change; a queue that overflows sends the state afresh.
#include <fcntl.h>

#include "devices.h"

namespace ps2sim {

// Allocates the slot's event ring only on first use and keeps it for later opens of the same slot;
// zeroing head, tail and startup makes the next read begin with the pad's whole state as initial
// events.
void Joysticks::open(OpenFile &f, int file) {
    Client &c = clients_[size_t(file)];
    if (!c.q) c.q = std::make_unique<js_event_rec[]>(kQueue);
    c.open = true;
    c.pad = f.unit;
    c.head = c.tail = c.startup = 0;
}

// A buffer smaller than one 8-byte event is refused outright. With no input, a non-blocking file
// gets EAGAIN; otherwise the call waits on Wait::pad, and ready() finishes it once push() or a
// fresh state gives it something.
Outcome Joysticks::read(DeviceCall &r) {
    if (r.call.a[2] < sizeof(js_event_rec)) return fail(EINVAL);
    Client &c = clients_[size_t(r.file)];
    if (c.has_input()) return take(c, r.call.a[1], size_t(r.call.a[2]));
    if (r.f.flags & O_NONBLOCK) return fail(EAGAIN);
    r.pending.wait = Wait::pad;
    r.pending.file = r.file;
    return {};
}

// A client closed while the read waited never completes here; poll() reports EBADF for that case
// from the file's reference count.
bool Joysticks::ready(const Pending &p, Outcome &out) {
    Client &c = clients_[size_t(p.file)];
    if (!c.open || !c.has_input()) return false;
    out = take(c, p.call.a[1], size_t(p.call.a[2]));
    return true;
}

// Sends the initial state first (buttons, then axes, flagged 0x80), then queued changes, up to the
// events that fit: n = 20 gives cap 2.
Outcome Joysticks::take(Client &c, uint64_t buf, size_t n) {
    const Pad &pad = pads_[c.pad];
    js_event_rec out[kQueue + kButtons + kAxes];
    size_t k = 0, cap = n / sizeof(js_event_rec);
    if (cap > sizeof out / sizeof out[0]) cap = sizeof out / sizeof out[0];
    uint32_t ms = core_.now_ms();
    // Work on copies: a bad buffer consumes nothing.
    int startup = c.startup, tail = c.tail;
    while (k < cap && startup < kButtons + kAxes) {
        js_event_rec e{ms, 0, 0, 0};
        if (startup < kButtons) {
            e.type = 0x81;
            e.number = uint8_t(startup);
            e.value = int16_t((pad.buttons >> startup) & 1);
        } else {
            e.type = 0x82;
            e.number = uint8_t(startup - kButtons);
            e.value = pad.axes[startup - kButtons];
        }
        out[k++] = e;
        ++startup;
    }
    while (k < cap && tail != c.head) {
        out[k++] = c.q[size_t(tail)];
        tail = (tail + 1) % kQueue;
    }
    // The client's positions advance only after the write succeeds, so a failed copy leaves every
    // event for the next read.
    if (!core_.mem.write(buf, out, k * sizeof out[0])) return fail(EFAULT);
    c.startup = startup;
    c.tail = tail;
    return {long(k * sizeof out[0]), 0};
}

// Until the initial state has gone out, head does not move, so each new change keeps overwriting
// one slot; the state sent later already includes it.
void Joysticks::push(int pad, const js_event_rec &e) {
    for (Client &c : clients_) {
        if (!c.open || c.pad != pad) continue;
        c.q[size_t(c.head)] = e;
        if (c.startup == kButtons + kAxes) {
            c.head = (c.head + 1) % kQueue;
            if (c.tail == c.head) c.startup = 0; // overflow: the state is sent afresh
        }
    }
}

// A press of a button already down, or a release of one already up, queues nothing.
void Joysticks::button(int pad, int button, bool down) {
    Pad &p = pads_[pad];
    uint32_t bit = 1u << button;
    if (bool(p.buttons & bit) == down) return;
    p.buttons = down ? p.buttons | bit : p.buttons & ~bit;
    push(pad, {core_.now_ms(), int16_t(down), 0x01, uint8_t(button)});
}

// An unchanged axis value queues nothing.
void Joysticks::axis(int pad, int axis, int value) {
    Pad &p = pads_[pad];
    if (p.axes[axis] == value) return;
    p.axes[axis] = int16_t(value);
    push(pad, {core_.now_ms(), int16_t(value), 0x02, uint8_t(axis)});
}

} // namespace ps2sim

// The event device: what happened (a vertical blank, a FINISH the GS drew) is recorded
// for each open file that enabled it, until cleared; WAITEVENT waits for one.
#include "devices.h"

namespace ps2sim {

Outcome EventDevice::ioctl(DeviceCall &r) {
    unsigned long req = r.call.a[1];
    if (req != ENABLEEVENT && req != CLEAREVENT && req != WAITEVENT) return fail(ENOTTY);
    Masks &m = files_[size_t(r.file)];
    unsigned mask = unsigned(r.call.a[2]);
    settle(mask);
    if (req == ENABLEEVENT)
        m.enabled |= mask;
    else if (req == CLEAREVENT)
        m.recorded &= ~mask;
    else if (!(m.recorded & mask)) {
        r.pending.wait = Wait::event;
        r.pending.file = r.file;
        r.pending.arg = mask;
    }
    return {0, 0};
}

bool EventDevice::ready(const Pending &p, Outcome &out) {
    settle(unsigned(p.arg));
    out = {0, 0};
    return (files_[size_t(p.file)].recorded & p.arg) != 0;
}

bool EventDevice::vblank_ends(const Pending &p) const {
    return (p.arg & files_[size_t(p.file)].enabled & PS2_GSEVENT_VBSTART) != 0;
}

void EventDevice::record(unsigned events) {
    for (Masks &m : files_)
        if (m.open) m.recorded |= events & m.enabled;
}

// The GS's events are taken where they were raised but recorded when a call looks at
// them: the masks they are recorded through change only in calls that settle first, so
// the files see what they would have seen at once, and the GS need not be waited for
// between the program's calls.
void EventDevice::take_gs_events() {
    gs_.take_events_later();
    held_ = true;
}

void EventDevice::settle(unsigned mask) {
    // The GS's own vertical-blank event is taken at the blank, where the blank is
    // recorded anyway: only its other events need the wait.
    if (!held_ || !(mask & ~unsigned(kEventVBlank))) return;
    held_ = false;
    if (unsigned e = gs_.collect_events() & ~unsigned(kEventVBlank)) record(e);
}

void EventDevice::vblank() {
    take_gs_events();
    record(PS2_GSEVENT_VBSTART);
}

} // namespace ps2sim

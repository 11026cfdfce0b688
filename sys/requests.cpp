/*
 * Describes each known ioctl request code of the GS, event, virtual console and keyboard
 * interfaces: its printable name, how its argument travels (as a plain value, read in, written
 * out, or both), and the byte size of the structure it points to. request_info looks a code up and
 * returns that description, or null for an unknown code. Of all the entries, only WAITEVENT sets
 * the fifth field.
 */
#include "ps2sys/requests.h"

#include <linux/kd.h>
#include <linux/vt.h>

#include "ps2gs_ioctl.h"

namespace ps2sys {

namespace {
// Requests of kind value carry size 0 because their argument is not a pointer. Because the first
// match wins, a code listed twice would hide its second entry.
constexpr RequestInfo table[] = {
    {ENABLEEVENT, "ENABLEEVENT", ArgKind::value, 0},
    {CLEAREVENT, "CLEAREVENT", ArgKind::value, 0},
    {WAITEVENT, "WAITEVENT", ArgKind::value, 0, true},
    {PS2IOC_SPLIST, "PS2IOC_SPLIST", ArgKind::in, sizeof(ps2_plist)},
    {PS2IOC_WAITDMA, "PS2IOC_WAITDMA", ArgKind::value, 0},
    {PS2IOC_RESETGS, "PS2IOC_RESETGS", ArgKind::value, 0},
    {PS2IOC_SGSSREG, "PS2IOC_SGSSREG", ArgKind::in, sizeof(ps2_gssreg)},
    {PS2IOC_GGSSREG, "PS2IOC_GGSSREG", ArgKind::inout, sizeof(ps2_gssreg)},
    {PS2IOC_SSCREENINFO, "PS2IOC_SSCREENINFO", ArgKind::in, sizeof(ps2_screeninfo)},
    {PS2IOC_GSCREENINFO, "PS2IOC_GSCREENINFO", ArgKind::out, sizeof(ps2_screeninfo)},
    {PS2IOC_SCRTMODE, "PS2IOC_SCRTMODE", ArgKind::in, sizeof(ps2_crtmode)},
    {PS2IOC_SDISPLAY, "PS2IOC_SDISPLAY", ArgKind::in, sizeof(ps2_display)},
    {PS2IOC_SPMODE, "PS2IOC_SPMODE", ArgKind::in, sizeof(ps2_pmode)},
    {PS2IOC_GPMODE, "PS2IOC_GPMODE", ArgKind::out, sizeof(ps2_pmode)},
    {VT_OPENQRY, "VT_OPENQRY", ArgKind::out, sizeof(int)},
    {VT_GETMODE, "VT_GETMODE", ArgKind::out, sizeof(vt_mode)},
    {VT_SETMODE, "VT_SETMODE", ArgKind::in, sizeof(vt_mode)},
    {VT_GETSTATE, "VT_GETSTATE", ArgKind::out, sizeof(vt_stat)},
    {VT_RELDISP, "VT_RELDISP", ArgKind::value, 0},
    {VT_ACTIVATE, "VT_ACTIVATE", ArgKind::value, 0},
    {VT_WAITACTIVE, "VT_WAITACTIVE", ArgKind::value, 0},
    {KDSETMODE, "KDSETMODE", ArgKind::value, 0},
};
} // namespace

// Scans the 22 entries in order. The returned pointer refers to static storage, so it stays valid
// for the whole program.
const RequestInfo *request_info(unsigned long code) {
    for (const RequestInfo &r : table)
        if (r.code == code) return &r;
    // An unknown code gets null, so callers must check the result before they use it.
    return nullptr;
}

} // namespace ps2sys

// Pad reader: drains the joystick event queues once per frame into a button word and two
// axis values per pad.

// The assertions are part of the reader's contract (an unknown event type aborts the
// process), so they stay active in builds that define NDEBUG.
#undef NDEBUG
#include <cassert>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/joystick.h>

#include "ps2sys/sys.h"
#include "sjoy.h"

static_assert(sizeof(js_event) == 8, "the joystick interface's wire record");

namespace {

constexpr int kPads = 2;
constexpr int kAxes = 2;
constexpr int kButtons = 32;
constexpr int th = 16384;

const char *const g_devName[kPads] = {"/dev/js0", "/dev/js1"};
int g_fd[kPads] = {-1, -1};
uint32_t g_button[kPads];
int16_t g_axis[kPads][kAxes];

} // namespace

extern "C" int sjoy_open(void) {
    sjoy_close();
    for (int joy = 0; joy < kPads; ++joy) {
        assert(g_fd[joy] == -1);
        g_fd[joy] = ps2sys::open(g_devName[joy], O_RDONLY | O_NONBLOCK);
        if (g_fd[joy] < 0) {
            std::fprintf(stderr, "can't open %s\n", g_devName[joy]);
            std::fprintf(stderr, "You don't have permission, or should load module for joysticks.\n"
                                 "How to load joystick module:\n"
                                 "    # modprobe ps2pad\n");
            return -1;
        }
    }
    return 0;
}

extern "C" int sjoy_close(void) {
    int failed = 0;
    for (int joy = 0; joy < kPads; ++joy) {
        if (g_fd[joy] >= 0) failed |= ps2sys::close(g_fd[joy]);
        g_fd[joy] = -1;
    }
    return failed ? -1 : 0;
}

extern "C" void sjoy_poll(void) {
    for (int joy = 0; joy < kPads; ++joy) {
        if (g_fd[joy] < 0) continue;
        js_event ev;
        while (ps2sys::read(g_fd[joy], &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
            // The driver's initial-state events count like any others.
            switch (ev.type & ~JS_EVENT_INIT) {
            case JS_EVENT_BUTTON:
                // Controls beyond the kept state are dropped.
                if (ev.number >= kButtons) break;
                g_button[joy] &= ~(uint32_t{1} << ev.number);
                g_button[joy] |= static_cast<uint32_t>(ev.value) << ev.number;
                break;
            case JS_EVENT_AXIS:
                if (ev.number >= kAxes) break;
                g_axis[joy][ev.number] = ev.value;
                break;
            default:
                assert(0);
            }
        }
    }
}

extern "C" int sjoy_get_button(int joy) {
    return static_cast<int>(g_button[joy]);
}

extern "C" int sjoy_get_axis(int joy, int axis) {
    return g_axis[joy][axis];
}

extern "C" int sjoy_get_ps2_button(int joy) {
    int word = static_cast<int>(g_button[joy]);
    const int a0 = g_axis[joy][0];
    const int a1 = g_axis[joy][1];
    if (a0 < -th) word |= 0x0400;
    if (a1 > th) word |= 0x0800;
    if (a0 > th) word |= 0x2000;
    if (a1 < -th) word |= 0x1000;
    return word;
}

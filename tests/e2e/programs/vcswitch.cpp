// A frame loop with process-controlled console switching through the console manager:
// each frame is locked, waits for a vertical blank and is unlocked; a console switch
// away and back goes through the release and acquisition steps. Ends by a signal.
#include <cstdio>

#include "ps2gs.h"

namespace {
int released() {
    std::printf("release callback\n");
    return 0;
}
int acquired() {
    std::printf("acquisition callback\n");
    return 0;
}
} // namespace

int main() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    ps2_gs_open(-1);
    ps2_gs_vc_graphicsmode();
    ps2_gs_vc_enablevcswitch(acquired, released);
    for (;;) {
        ps2_gs_vc_lock();
        ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
    }
}

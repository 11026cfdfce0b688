// A frame loop with process-controlled console switching through the console manager:
// each frame is locked, waits for a vertical blank and is unlocked; a console switch
// away and back goes through the release and acquisition steps. Ends by a signal.
//
//   vcswitch [RELEASE [ACQUIRE [between]]]
// RELEASE and ACQUIRE are the callbacks' results in turn, comma-separated (the last one
// repeats; default 0). "between" waits for the vertical blank after the unlock, so that
// a release request arrives between frames.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ps2gs.h"

namespace {

struct Results {
    std::vector<int> v{0};
    size_t next = 0;
    int take() {
        int r = v[next < v.size() ? next : v.size() - 1];
        ++next;
        return r;
    }
};
Results g_release, g_acquire;

Results parse(const char *s) {
    Results r;
    r.v.clear();
    for (const char *p = s; *p;) {
        char *end;
        r.v.push_back(int(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end + std::strlen(end);
    }
    if (r.v.empty()) r.v.push_back(0);
    return r;
}

int released() {
    int r = g_release.take();
    std::printf("release callback -> %d\n", r);
    return r;
}
int acquired() {
    int r = g_acquire.take();
    std::printf("acquisition callback -> %d\n", r);
    return r;
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1) g_release = parse(argv[1]);
    if (argc > 2) g_acquire = parse(argv[2]);
    bool between = argc > 3 && std::strcmp(argv[3], "between") == 0;
    ps2_gs_open(-1);
    ps2_gs_vc_graphicsmode();
    ps2_gs_vc_enablevcswitch(acquired, released);
    for (;;) {
        ps2_gs_vc_lock();
        if (!between) ps2_gs_sync_v(0);
        ps2_gs_vc_unlock();
        if (between) ps2_gs_sync_v(0);
    }
}

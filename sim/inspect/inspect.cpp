// ps2sim inspect: a recording served to the local browser as the inspector page, or
// written as a static folder.
#include "inspect.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api.h"

extern char **environ;

namespace ps2sim {

namespace {

// xdg-open on PATH, when there is a desktop to open a browser on.
std::string desktop_opener() {
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return {};
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string cand = dirs.substr(at, end - at) + "/xdg-open";
        if (end > at && ::access(cand.c_str(), X_OK) == 0) return cand;
        at = end + 1;
    }
    return {};
}

void open_browser(const std::string &url) {
    const std::string opener = desktop_opener();
    if (opener.empty()) return;
    ::signal(SIGCHLD, SIG_IGN); // nobody waits for it
    char *argv[] = {const_cast<char *>(opener.c_str()), const_cast<char *>(url.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "ps2sim: inspect: could not start %s\n", opener.c_str());
}

int serve(inspect::RecordingApi &api, int port, bool browser) {
    // Ctrl-C and SIGTERM go to a thread of their own, which stops the server; the
    // server's threads, made after this, inherit the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    inspect::Server server(api);
    std::string err;
    const int got = server.bind(port, &err);
    if (got < 0) {
        std::fprintf(stderr, "ps2sim: inspect: %s\n", err.c_str());
        return 1;
    }
    std::atomic<bool> quit{false}, done{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&set, &sig);
        if (done) return;
        quit = true;
        // Again until it takes: a signal may come before the server has started.
        while (!done) {
            server.stop();
            ::usleep(20000);
        }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(got) + "/";
    std::printf("ps2sim: inspect: %d frames of %s on %s (Ctrl-C stops)\n", api.frames(),
                api.error().empty() ? "the recording" : "a damaged recording", url.c_str());
    std::fflush(stdout);
    if (browser) open_browser(url);
    api.warm_in_background();
    const bool ok = server.run();
    done = true;
    if (!quit) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!ok && !quit) {
        std::fprintf(stderr, "ps2sim: inspect: the server stopped\n");
        return 1;
    }
    return 0;
}

} // namespace

int run_inspect(const InspectArgs &a) {
    const std::string &file = a.file, &html = a.html;
    const long from = a.from, to = a.to;
    inspect::RecordingApi api(file);
    if (!api.error().empty()) std::fprintf(stderr, "ps2sim: inspect: %s\n", api.error().c_str());
    if (html.empty()) return serve(api, int(a.port), a.browser);

    const int frames = api.frames();
    // Every draw of a frame is several pictures: without a range, the first few frames.
    constexpr int kDefaultFrames = 10;
    const int first = from >= 0 ? int(std::min<long>(from, std::max(0, frames - 1))) : 0;
    const int last = to >= 0 ? int(std::min<long>(to, frames - 1))
                             : std::min(frames - 1, first + kDefaultFrames - 1);
    if (frames > 0 && from >= frames) {
        std::fprintf(stderr, "ps2sim: inspect: usage: --from %ld: the recording has %d frames\n",
                     from, frames);
        return 2;
    }
    std::string err;
    if (!inspect::export_html(api, file.substr(file.find_last_of('/') + 1), frames, api.error(),
                              first, std::max(first, last), html, &err)) {
        std::fprintf(stderr, "ps2sim: inspect: %s\n", err.c_str());
        return 1;
    }
    std::printf("ps2sim: inspect: open %s/index.html\n", html.c_str());
    return api.error().empty() ? 0 : 1;
}

} // namespace ps2sim

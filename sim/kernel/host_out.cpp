#include "ps2sim/host_out.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace ps2sim {

namespace {

std::map<int, std::string> g_queue; // descriptor -> bytes waiting for its reader
uint64_t g_dropped = 0;

uint64_t lines_in(const char *p, size_t n) {
    uint64_t k = uint64_t(std::count(p, p + n, '\n'));
    return k ? k : 1;
}

// The bytes that fit go to the queue; the write that does not fit is dropped whole.
void enqueue(int fd, const char *p, size_t n) {
    std::string &q = g_queue[fd];
    if (q.size() + n > kHostOutQueue) {
        g_dropped += lines_in(p, n);
        return;
    }
    q.append(p, n);
}

// Writes what the descriptor takes now; 0, or the errno of a real failure.
int write_some(int fd, const char *&p, size_t &n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) return 0;
        if (w <= 0) return w < 0 ? errno : EIO;
        p += w, n -= size_t(w);
    }
    return 0;
}

int flush_fd(int fd, std::string &q) {
    const char *p = q.data();
    size_t n = q.size();
    int e = write_some(fd, p, n);
    q.erase(0, q.size() - n);
    if (e) q.clear();
    return e;
}

ssize_t cookie_write(void *, const char *p, size_t n) {
    host_write(2, p, n);
    return ssize_t(n);
}

// A description of ps2sim's own for fd, not blocking; the descriptor stays as it was
// when it cannot be had (a regular file never holds a writer for long anyway).
void unblock(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own < 0) return; // a socket cannot be opened again
    ::dup2(own, fd);     // fd itself keeps no close-on-exec
    ::close(own);
}

} // namespace

void guard_host_output() {
    std::fflush(nullptr);
    unblock(1);
    unblock(2);
    static cookie_io_functions_t io{nullptr, cookie_write, nullptr, nullptr};
    if (FILE *f = ::fopencookie(nullptr, "w", io)) {
        std::setvbuf(f, nullptr, _IOLBF, 4096);
        stderr = f;
    }
}

int host_write(int fd, const char *p, size_t n) {
    auto it = g_queue.find(fd);
    if (it != g_queue.end() && !it->second.empty()) {
        if (int e = flush_fd(fd, it->second)) return e;
        if (!it->second.empty()) {
            enqueue(fd, p, n);
            return 0;
        }
    }
    if (int e = write_some(fd, p, n)) return e;
    if (n) enqueue(fd, p, n);
    return 0;
}

void host_flush() {
    for (auto &[fd, q] : g_queue)
        if (!q.empty()) flush_fd(fd, q);
}

void host_flush_for(int timeout_ms) {
    std::fflush(stderr);
    timespec t0;
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        host_flush();
        std::vector<pollfd> wait;
        for (auto &[fd, q] : g_queue)
            if (!q.empty()) wait.push_back({fd, POLLOUT, 0});
        timespec t;
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        int left =
            timeout_ms - int((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
        if (wait.empty()) return;
        if (left <= 0) break;
        ::poll(wait.data(), wait.size(), left);
    }
    for (auto &[fd, q] : g_queue)
        if (!q.empty()) {
            g_dropped += lines_in(q.data(), q.size());
            q.clear();
        }
}

uint64_t host_dropped_lines() {
    return g_dropped;
}

} // namespace ps2sim

/*
 * Writes a run's frames as PNG files named by a pattern. open checks the pattern and that its
 * directory takes files, and for a numbered pattern starts a writer thread. frame copies each
 * wanted picture into a ring of kSlots slots under m_, waiting only when all are full. work
 * empties them in order, encoding outside the lock, and keeps the first failure in error_ and
 * failed_. finish stops and joins that thread, or for a pattern without a number writes the last
 * frame once.
 */
#include "pictures.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ps2sim {

namespace {

// Whether files can be made in the directory of a pattern (one without a number in its
// directory part): a file is made there and removed, as the only test that holds for
// permissions, read-only file systems and a directory that is not there.
bool directory_takes_files(const std::string &pattern, std::string *error) {
    const size_t slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : pattern.substr(0, slash);
    // A directory that itself holds a number differs from frame to frame and cannot be tested
    // once, so it is let through.
    if (dir.find('%') != std::string::npos) return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) < 0) {
        if (error) *error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = dir + ": not a directory";
        return false;
    }
    const std::string probe = dir + "/.ps2sim-png-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // EEXIST means a file of that name is already there, which is not this process's to remove;
    // the directory is still taken as usable.
    if (fd < 0 && errno != EEXIST) {
        if (error) *error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
    }
    return true;
}

} // namespace

bool Pictures::open(const std::string &pattern, unsigned every, std::string *error) {
    if (!names_.open(pattern, every, error) || !directory_takes_files(pattern, error)) return false;
    active_ = true;
    if (names_.numbered()) thread_ = std::thread(&Pictures::work, this);
    return true;
}

void Pictures::frame(const GsModel &gs, uint64_t n) {
    if (!active_ || failed_ || !names_.wants(n)) return;
    const Frame &f = gs.frame();
    std::unique_lock lk(m_);
    // The run blocks only when all four slots wait for the writer thread, which frees them in
    // work.
    cv_.wait(lk, [&] { return !slots_[head_].full; });
    Slot &s = slots_[head_];
    s.frame.width = f.width;
    s.frame.height = f.height;
    s.frame.rgb.assign(f.rgb.begin(), f.rgb.end()); // slots keep their storage
    s.n = n;
    s.full = true;
    head_ = (head_ + 1) % kSlots;
    cv_.notify_all();
}

void Pictures::work() {
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait(lk, [&] { return stop_ || slots_[tail_].full; });
        if (!slots_[tail_].full) return; // stopped and drained
        Slot &s = slots_[tail_];
        // The lock is dropped while encoding so that frame can fill other slots; this slot stays
        // full, so frame does not touch it meanwhile.
        lk.unlock();
        std::string err;
        const bool ok = failed_ || writer_.write(s.frame, names_.name(s.n, path_), &err);
        lk.lock();
        if (!ok && error_.empty()) {
            error_ = err.empty() ? names_.name(s.n) : err;
            failed_ = true;
        }
        s.full = false;
        tail_ = (tail_ + 1) % kSlots;
        cv_.notify_all();
    }
}

bool Pictures::finish(const Frame *last, std::string *error) {
    if (!active_) return true;
    active_ = false;
    if (thread_.joinable()) {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    } else if (last && !last->rgb.empty()) {
        std::string err;
        if (!write_png(*last, names_.name(0), &err) && error_.empty()) {
            error_ = err;
            failed_ = true;
        }
    }
    if (error && !error_.empty()) *error = error_;
    return error_.empty();
}

} // namespace ps2sim

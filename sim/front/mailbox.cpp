/*
 * Keeps ps2sim's end of a shared page through which the program posts its common calls. create()
 * makes a memfd of the wire's mailbox size, seals its size and maps it shared; the child inherits
 * a dup of fd(), then close_fd() drops ps2sim's copy. A call is served by pending(), then take(),
 * then one of answer(), to_socket() or retry(), each publishing its state through set(). The bell
 * word counts rings, and wait() sleeps while it still holds the value last seen.
 */
#include "mailbox.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace ps2sim {

namespace {

using ps2sys::wire::Box;

uint32_t load(const uint32_t &w) {
    return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}
void wake(uint32_t *w) {
    ::syscall(SYS_futex, w, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

} // namespace

Mailbox::~Mailbox() {
    close_fd();
    if (box_) ::munmap(box_, ps2sys::wire::kMailboxBytes);
}

bool Mailbox::create() {
    int fd = ::memfd_create("ps2sim-mailbox", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    void *p = MAP_FAILED;
    // The size is set before the seals because F_SEAL_GROW and F_SEAL_SHRINK would refuse the
    // ftruncate afterwards; F_SEAL_SEAL then stops any seal from being added or removed.
    if (::ftruncate(fd, ps2sys::wire::kMailboxBytes) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        p = ::mmap(nullptr, ps2sys::wire::kMailboxBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        // errno from the failed call is kept across close so that a false return still reports
        // why.
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    fd_ = fd;
    box_ = static_cast<ps2sys::wire::Mailbox *>(p);
    return true;
}

void Mailbox::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Mailbox::pending() const {
    return load(box_->state) == uint32_t(Box::request);
}

ps2sys::wire::Request Mailbox::take() const {
    ps2sys::wire::Request r;
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    std::memcpy(&r, &box_->request, sizeof r);
    // One copy: what is checked is what is used, whatever the program writes meanwhile.
    asm volatile("" : : "r"(&r) : "memory");
    return r;
}

void Mailbox::answer(const ps2sys::wire::Reply &r) {
    std::memcpy(&box_->reply, &r, sizeof r);
    set(Box::reply);
}

void Mailbox::to_socket() {
    set(Box::socket);
}

void Mailbox::retry() {
    set(Box::retry);
}

void Mailbox::set(Box b) {
    __atomic_store_n(&box_->state, uint32_t(b), __ATOMIC_SEQ_CST);
    // The client says it sleeps before its last look at the state (the futex's own).
    if (__atomic_load_n(&box_->client_sleeps, __ATOMIC_SEQ_CST)) wake(&box_->state);
}

uint32_t Mailbox::bell() const {
    return load(box_->bell);
}

void Mailbox::ring() {
    __atomic_fetch_add(&box_->bell, ps2sys::wire::kBellSocket, __ATOMIC_RELEASE);
    wake(&box_->bell);
}

bool Mailbox::wait(uint32_t seen, int timeout_ms) const {
    // 1500 ms, for example, becomes one second and 500000000 nanoseconds.
    timespec t{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000};
    // Rings from ps2sim itself (its signals, the doorman) always wake; the client's only
    // while this is set.
    __atomic_store_n(&box_->server_sleeps, 1u, __ATOMIC_SEQ_CST);
    long r = ::syscall(SYS_futex, &box_->bell, FUTEX_WAIT, seen, &t, nullptr, 0);
    const int e = errno;
    __atomic_store_n(&box_->server_sleeps, 0u, __ATOMIC_RELAXED);
    // EAGAIN means the bell had already left seen when the wait began; a timeout (ETIMEDOUT) or a
    // signal (EINTR) gives false.
    return r == 0 || e == EAGAIN;
}

} // namespace ps2sim

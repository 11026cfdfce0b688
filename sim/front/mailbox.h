// ps2sim's side of the mailbox that carries the program's common calls (the protocol is in
// ps2sys/wire.h): a page of shared memory and two futex words on it.
#pragma once

#include <cstdint>

#include "ps2sys/wire.h"

namespace ps2sim {

class Mailbox {
  public:
    Mailbox() = default;
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;
    ~Mailbox();

    // Makes the page: a memfd sealed at its size, so that the program cannot shrink it
    // under ps2sim. False, with errno, when it cannot be made.
    bool create();
    // The descriptor for the program to inherit (close-on-exec: dup it in the child);
    // closed once the program has it.
    int fd() const { return fd_; }
    void close_fd();

    // A request waits (the program may write anything there: take() copies it once).
    bool pending() const;
    ps2sys::wire::Request take() const;
    // The answer in the mailbox, or word that it comes by the socket; the program is woken.
    void answer(const ps2sys::wire::Reply &r);
    void to_socket();
    // The request is not served: the client sends it again with its signal mask.
    void retry();

    uint32_t bell() const;
    // Rings the bell as a message on the socket does: ps2sim's wait on it ends, and the
    // socket is looked at.
    void ring();
    // Waits until the bell is no longer seen, at most timeout_ms; false when the time ran out
    // or a signal came.
    bool wait(uint32_t seen, int timeout_ms) const;
    // Rings the bell for ps2sim itself: async-signal-safe, for its signal handlers.
    uint32_t *bell_word() { return box_ ? &box_->bell : nullptr; }

    // For tests: the page as the program sees it.
    ps2sys::wire::Mailbox *page() { return box_; }

  private:
    void set(ps2sys::wire::Box b);
    int fd_ = -1;
    ps2sys::wire::Mailbox *box_ = nullptr;
};

} // namespace ps2sim

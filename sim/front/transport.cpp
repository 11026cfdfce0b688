#include "transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "emulator.h"
#include "run_limits.h"

namespace ps2sim {

namespace {

using ps2sys::wire::Call;
using ps2sys::wire::Kind;

Call known(Call c) {
    return c < Call::count ? c : Call::count;
}

// Closes descriptors passed with a message: they are not part of the wire. Returns the
// sender the credentials name, or fallback.
pid_t read_control(msghdr &m, pid_t fallback) {
    pid_t sender = fallback;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cr;
            std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
            sender = cr.pid;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    return sender;
}

} // namespace

Transport::Transport(int sock, Mailbox *box, const int (&out)[2], pid_t pid, bool emulated,
                     TransportHost &host)
    : sock_(sock), box_(box), out_{out[0], out[1]}, pid_(pid), served_(pid), emulated_(emulated),
      host_(host) {
    if (box_) start_doorman();
}

Transport::~Transport() {
    if (doorman_.joinable()) {
        uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) == sizeof one)
            doorman_.join();
        else
            doorman_.detach(); // cannot happen with an eventfd; never hang on the way out
    }
    for (int fd : {epoll_, stop_})
        if (fd >= 0) ::close(fd);
}

// ps2sim waits on the mailbox's bell, which the client rings for its messages. What it
// does not ring for has the doorman ring: the program's output, so that a program
// writing much is not held by a full pipe, and a message on the socket from a client
// without the mailbox (its environment cleaned, the socket handed across exec). Edge
// triggered: one ring for each arrival, none while what came waits to be read.
void Transport::start_doorman() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (epoll_ < 0 || stop_ < 0) return; // served as before: looked at every 100 ms
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = stop_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &ev);
    for (int fd : {sock_, out_[0], out_[1]}) {
        if (fd < 0) continue;
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    // ps2sim's signals are for its serving loop, never for this thread.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    doorman_ = std::thread([this] { doorman(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Transport::doorman() {
    for (;;) {
        epoll_event ev[4];
        int n = ::epoll_wait(epoll_, ev, 4, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        for (int i = 0; i < n; ++i)
            if (ev[i].data.fd == stop_) return;
        box_->ring();
    }
}

// One message from the socket, sorted.
Message Transport::receive() {
    Message msg;
    ps2sys::wire::Request &r = msg.req;
    iovec iov{&r, sizeof r};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    ssize_t n = ::recvmsg(sock_, &m, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) return msg;
    if (n < 0 && errno == EAGAIN) {
        if (host_.quiet()) msg.kind = Message::gone;
        return msg;
    }
    if (n <= 0) {
        msg.kind = Message::gone;
        return msg;
    }
    msg.sender = read_control(m, pid_);
    const bool whole = n == ssize_t(sizeof r) && !(m.msg_flags & MSG_TRUNC);
    if (whole && r.kind == Kind::stray) {
        msg.kind = Message::stray;
        msg.tid = pid_t(int64_t(r.a[0]));
        msg.call = known(r.call);
        return msg;
    }
    if (!served_known_ && r.kind == Kind::call) {
        served_known_ = msg.first = true;
        served_ = msg.sender;
    }
    if (msg.sender != served_) {
        // Another process writing to the program's socket: never answered, so its replies
        // cannot meet the program's.
        msg.kind = Message::stray;
        msg.tid = msg.sender;
        msg.call = known(r.call);
        return msg;
    }
    if (!whole || (r.kind != Kind::call && r.kind != Kind::wake && r.kind != Kind::dispositions) ||
        (r.kind == Kind::call && r.call >= Call::count)) {
        char what[96];
        std::snprintf(what, sizeof what,
                      "a malformed message from the program (%zd bytes, kind %u)",
                      (m.msg_flags & MSG_TRUNC) ? ssize_t(-1) : n, unsigned(r.kind));
        msg.kind = Message::malformed;
        msg.what = what;
        return msg;
    }
    msg.kind = Message::request;
    return msg;
}

// A request from the mailbox: only calls come there, and only from the process served,
// known once its first call came by the socket.
Message Transport::take_box() {
    Message msg;
    msg.req = box_->take();
    msg.boxed = true;
    msg.sender = served_;
    const ps2sys::wire::Request &r = msg.req;
    const char *problem = nullptr;
    if (!served_known_)
        problem = "before the program's first call";
    else if (r.kind != Kind::call)
        problem = "that is not a call";
    else if (r.call >= Call::count)
        problem = "for no known call";
    if (!problem) {
        msg.kind = Message::request;
        return msg;
    }
    box_->to_socket(); // freed: it is not looked at again
    char what[128];
    std::snprintf(what, sizeof what, "a malformed request in the mailbox %s (kind %u, call %u)",
                  problem, unsigned(r.kind), unsigned(r.call));
    msg.kind = Message::malformed;
    msg.what = what;
    return msg;
}

// True when the socket may hold something new: the bell counted a message since the last
// look, or a look is due.
bool Transport::socket_news() {
    uint32_t sock = box_->bell() / ps2sys::wire::kBellSocket;
    if (sock == sock_seen_ && !look_) return false;
    sock_seen_ = sock;
    look_ = false;
    return true;
}

// Waits for the program's next message on the socket or in the mailbox, in the order sent
// (the socket's first: the bell rings after a message is in it). A signal to ps2sim or
// the end of a process rings the bell too, and the wait is bounded so that the
// wall-clock limits act.
Message Transport::next() {
    if (!box_) {
        // No bell to wait on: the socket and the output, as they come.
        int in = wait_input(100);
        if (in > 0) return receive();
        if (in < 0 && host_.quiet()) return Message{Message::gone};
        return {};
    }
    uint32_t bell = box_->bell();
    bool quiet = quiet_;
    quiet_ = false;
    if (socket_news()) {
        if (wait_input(0) > 0) {
            look_ = true; // there may be more
            return receive();
        }
        // As long as the socket's timeout: a process the program started may still have
        // something to say.
        if (quiet && host_.quiet()) return Message{Message::gone};
    }
    if (box_->pending()) {
        // Strays from the program's threads are counted now and then, even in a busy run.
        if ((++box_calls_ & 63) == 0) look_ = true;
        return take_box();
    }
    if (!box_->wait(bell, 100)) look_ = quiet_ = true;
    return {};
}

// A message while the program waits comes only from a handler of a signal ps2sim did not
// send, or from its death: looked for when asked, and when the bell says so (the mailbox,
// a word in memory, at every step).
Message Transport::next_while_waiting(bool look) {
    if (box_ && socket_news()) look = true;
    if (look && wait_input(0) > 0) {
        look_ = true;
        return receive();
    }
    if (box_ && box_->pending()) return take_box();
    return {};
}

bool Transport::reply(const ps2sys::wire::Reply &r, int64_t grace_ns) {
    // The client reads each reply before its next call; a program whose replies pile up
    // does not read its socket, and is not waited for longer than its grace.
    int64_t since = 0;
    for (;;) {
        if (::send(sock_, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return true; // the program is gone
        int64_t now = mono_ns();
        if (!since) since = now;
        if (now - since >= grace_ns) return false;
        pollfd pf{sock_, POLLOUT, 0};
        ::poll(&pf, 1, 100);
    }
}

bool Transport::query() {
    ps2sys::wire::Reply q{ps2sys::wire::kQuery, 0, 0};
    return ::send(sock_, &q, sizeof q, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
}

void Transport::drain(size_t budget) {
    for (int i = 0; i < 2; ++i) {
        for (size_t got = 0; out_[i] >= 0 && got < budget;) {
            ssize_t n = ::read(out_[i], outbuf_, sizeof outbuf_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break; // nothing more for now
            if (n == 0) {
                ::close(out_[i]);
                out_[i] = -1;
                break;
            }
            size_t k = size_t(n);
            if (emulated_ && i == 1) k = strip_emulator_lines(outbuf_, k);
            host_.output(i + 1, outbuf_, k);
            got += size_t(n);
        }
    }
}

// Looks whether the program has something for ps2sim, waiting at most timeout_ms; its
// output is passed on first (it was written before the message that follows it). 1: a
// message to read; 0: output only; -1: nothing.
int Transport::wait_input(int timeout_ms) {
    pollfd pf[3] = {{sock_, POLLIN, 0}, {out_[0], POLLIN, 0}, {out_[1], POLLIN, 0}};
    if (::poll(pf, 3, timeout_ms) <= 0) return -1;
    if (pf[1].revents || pf[2].revents) drain(1 << 20);
    return pf[0].revents ? 1 : 0;
}

} // namespace ps2sim

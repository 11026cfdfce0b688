// The program's messages, in the order it sent them, from the socket or the mailbox,
// sorted into kinds: a request of the process served, a stray from another process or
// thread, a malformed message, the end of the connection. Answers go back the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>

#include "mailbox.h"
#include "ps2sys/wire.h"

namespace ps2sim {

// What the transport hands on besides messages.
class TransportHost {
  public:
    virtual ~TransportHost() = default;
    // What the program wrote to its standard output (fd 1) or error (fd 2).
    virtual void output(int fd, const char *data, size_t n) = 0;
    // Nothing came for a while; true when the program is gone.
    virtual bool quiet() = 0;
};

struct Message {
    enum Kind {
        none,      // nothing yet
        request,   // from the process served: a call, a Wake or its dispositions
        stray,     // from another process or thread: refused
        malformed, // what: the text of the fault
        gone,      // the connection closed
    };
    Kind kind = none;
    ps2sys::wire::Request req{};
    bool boxed = false; // came in the mailbox: answered there or sent to the socket
    bool first = false; // the first call, which names the process served (sender)
    pid_t sender = 0, tid = 0;
    ps2sys::wire::CallCode call = ps2sys::wire::CallCode::count; // a stray's call, count: unknown
    std::string what;
};

class Transport {
  public:
    // sock: ps2sim's end of the socket; box: the mailbox or nullptr; out: the program's
    // standard output and error (-1: none); pid: the program started.
    Transport(int sock, Mailbox *box, const int (&out)[2], pid_t pid, bool emulated,
              TransportHost &host);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    pid_t served() const { return served_; }
    bool served_known() const { return served_known_; }

    // The next message, waiting for it a short while (none when nothing came).
    Message next();
    // While the program waits in a call: a message when one is there (looked for at
    // once when look, or when the mailbox's bell says so), else none.
    Message next_while_waiting(bool look);

    // A reply by the socket; false when the program did not read its replies for a grace.
    bool reply(const ps2sys::wire::Reply &r, int64_t grace_ns);
    // Asks a waiting client for the program's signal actions; false when it cannot be sent.
    bool query();
    // A mailbox request's answer there, or word that it comes by the socket.
    void answer_boxed(const ps2sys::wire::Reply &r) { box_->answer(r); }
    void box_to_socket() { box_->to_socket(); }
    void box_retry() { box_->retry(); }

    // Passes on what the program wrote, up to budget bytes of each.
    void drain(size_t budget);

  private:
    Message receive();
    Message take_box();
    bool socket_news();
    int wait_input(int timeout_ms);
    void start_doorman();
    void doorman();

    int sock_;
    Mailbox *box_;
    int out_[2];
    pid_t pid_, served_;
    bool served_known_ = false;
    bool emulated_;
    TransportHost &host_;
    uint32_t sock_seen_ = 0; // the socket's count on the bell when last looked at
    bool look_ = true;       // look at the socket before waiting on the bell
    bool quiet_ = false;     // the last wait on the bell ran out: nothing came for a while
    unsigned box_calls_ = 0;
    char outbuf_[65536];
    // The doorman: a thread that rings the bell when the socket or the program's output
    // has something, which no client rang for (output, a client without the mailbox).
    int epoll_ = -1, stop_ = -1;
    std::thread doorman_;
};

} // namespace ps2sim

// The transport over a socket pair and a mailbox of its own: this process plays the
// program, writing what its client would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport.h"

namespace {

using ps2sim::Message;
using ps2sys::wire::Call;
using ps2sys::wire::Kind;
using ps2sys::wire::Request;

struct Host : ps2sim::TransportHost {
    std::string out[3];
    int quiet_calls = 0;
    bool gone_when_quiet = false;
    void output(int fd, const char *data, size_t n) override { out[fd].append(data, n); }
    bool quiet() override {
        ++quiet_calls;
        return gone_when_quiet;
    }
};

class TransportTest : public ::testing::Test {
  protected:
    int sv[2] = {-1, -1};
    int pipe_out[2] = {-1, -1};
    Host host;
    ps2sim::Mailbox box;

    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        int on = 1;
        ::setsockopt(sv[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        timeval tick{0, 20000};
        ::setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        ASSERT_EQ(::pipe2(pipe_out, O_CLOEXEC | O_NONBLOCK), 0);
    }
    void TearDown() override {
        for (int fd : {sv[0], sv[1], pipe_out[0], pipe_out[1]})
            if (fd >= 0) ::close(fd);
    }
    ps2sim::Transport make(bool mailbox) {
        const int out[2] = {pipe_out[0], -1};
        return ps2sim::Transport(sv[0], mailbox ? &box : nullptr, out, ::getpid(), false, host);
    }
    static Request call(uint32_t id, Call c = Call::getpid) {
        Request r{};
        r.kind = Kind::call;
        r.id = id;
        r.call = c;
        r.abi = ps2sys::abi::native();
        return r;
    }
    // As the client sends: the message, then the bell.
    void send(const void *p, size_t n) {
        ASSERT_EQ(::send(sv[1], p, n, 0), ssize_t(n));
        if (box.page())
            __atomic_fetch_add(&box.page()->bell, ps2sys::wire::kBellSocket, __ATOMIC_RELEASE);
    }
    void send(const Request &r) { send(&r, sizeof r); }
    void to_mailbox(const Request &r) {
        box.page()->request = r;
        __atomic_store_n(&box.page()->state, uint32_t(ps2sys::wire::Box::request),
                         __ATOMIC_RELEASE);
        __atomic_fetch_add(&box.page()->bell, ps2sys::wire::kBellMailbox, __ATOMIC_RELEASE);
    }
    // Whether the bell rings (changes from before) within a few seconds.
    bool rung(uint32_t before) {
        for (int i = 0; i < 500; ++i) {
            if (box.bell() != before) return true;
            ::usleep(10000);
        }
        return false;
    }
    // The next message that is not "none", in a bounded number of tries.
    static Message next(ps2sim::Transport &t) {
        for (int i = 0; i < 50; ++i)
            if (Message m = t.next(); m.kind != Message::none) return m;
        return {};
    }
};

} // namespace

// Every kind the socket can bring, each sorted as it must be, in the order sent.
TEST_F(TransportTest, SocketMessagesAreSortedIntoKinds) {
    ps2sim::Transport t = make(false);
    send(call(1));
    Request stray{};
    stray.kind = Kind::stray;
    stray.call = Call::open;
    stray.a[0] = 4242;
    send(stray);
    const char shortmsg[4] = {1, 0, 0, 0};
    send(shortmsg, sizeof shortmsg);
    Request unknown = call(2);
    unknown.call = Call(99);
    send(unknown);
    Request odd = call(3);
    odd.kind = Kind(7);
    send(odd);
    Request wake = call(4);
    wake.kind = Kind::wake;
    send(wake);

    Message m = next(t);
    EXPECT_EQ(m.kind, Message::request);
    EXPECT_TRUE(m.first) << "the first call names the process served";
    EXPECT_EQ(m.sender, ::getpid());
    EXPECT_EQ(m.req.id, 1u);
    EXPECT_TRUE(t.served_known());

    m = next(t);
    EXPECT_EQ(m.kind, Message::stray);
    EXPECT_EQ(m.tid, 4242);
    EXPECT_EQ(m.call, Call::open);

    m = next(t);
    EXPECT_EQ(m.kind, Message::malformed);
    EXPECT_EQ(m.what, "a malformed message from the program (4 bytes, kind 1)");
    m = next(t);
    EXPECT_EQ(m.kind, Message::malformed);
    EXPECT_EQ(m.what, "a malformed message from the program (64 bytes, kind 1)");
    m = next(t);
    EXPECT_EQ(m.kind, Message::malformed);
    EXPECT_EQ(m.what, "a malformed message from the program (64 bytes, kind 7)");

    m = next(t);
    EXPECT_EQ(m.kind, Message::request);
    EXPECT_FALSE(m.first);
    EXPECT_EQ(m.req.kind, Kind::wake);

    // Nothing for a while: the host is asked; then the other end closes.
    host.gone_when_quiet = false;
    EXPECT_EQ(t.next().kind, Message::none);
    EXPECT_GE(host.quiet_calls, 1);
    ::close(sv[1]);
    sv[1] = -1;
    EXPECT_EQ(next(t).kind, Message::gone);
}

// A message longer than a request is cut, and told as malformed with no length.
TEST_F(TransportTest, AnOversizedMessageIsMalformed) {
    ps2sim::Transport t = make(false);
    send(call(1));
    ASSERT_EQ(next(t).kind, Message::request);
    char big[100] = {1};
    send(big, sizeof big);
    Message m = next(t);
    EXPECT_EQ(m.kind, Message::malformed);
    EXPECT_EQ(m.what, "a malformed message from the program (-1 bytes, kind 1)");
}

// The mailbox: nothing is taken from it before the first call came by the socket, and
// then its calls come in the order sent, the socket's first.
TEST_F(TransportTest, MailboxCallsComeInOrderAfterTheFirstSocketCall) {
    ASSERT_TRUE(box.create());
    {
        ps2sim::Transport t = make(true);
        to_mailbox(call(1));
        Message m = next(t);
        EXPECT_EQ(m.kind, Message::malformed);
        EXPECT_EQ(m.what, "a malformed request in the mailbox before the program's first call "
                          "(kind 1, call 12)");
        EXPECT_FALSE(box.pending()) << "freed for the client";
    }
    ps2sim::Transport t = make(true);
    send(call(1));
    Message m = next(t);
    ASSERT_EQ(m.kind, Message::request);
    EXPECT_FALSE(m.boxed);
    // A socket message sent before a mailbox request comes first.
    send(call(2));
    to_mailbox(call(3));
    m = next(t);
    EXPECT_EQ(m.req.id, 2u);
    EXPECT_FALSE(m.boxed);
    m = next(t);
    EXPECT_EQ(m.req.id, 3u);
    EXPECT_TRUE(m.boxed);
    t.answer_boxed({3, 0, 7});
    EXPECT_EQ(box.page()->reply.ret, 7);
    // A mailbox request that is not a call is malformed.
    Request wake = call(4);
    wake.kind = Kind::wake;
    to_mailbox(wake);
    m = next(t);
    EXPECT_EQ(m.kind, Message::malformed);
    EXPECT_EQ(m.what, "a malformed request in the mailbox that is not a call (kind 2, call 12)");
}

// While the program waits, the socket is looked at when asked or when the bell says so.
TEST_F(TransportTest, WhileWaitingTheBellSaysWhenToLook) {
    ASSERT_TRUE(box.create());
    ps2sim::Transport t = make(true);
    send(call(1));
    ASSERT_EQ(next(t).kind, Message::request);
    EXPECT_EQ(t.next_while_waiting(false).kind, Message::none);
    Request wake = call(1);
    wake.kind = Kind::wake;
    send(wake); // rings the bell
    Message m = t.next_while_waiting(false);
    EXPECT_EQ(m.kind, Message::request);
    EXPECT_EQ(m.req.kind, Kind::wake);
    EXPECT_EQ(t.next_while_waiting(false).kind, Message::none); // the look after a message
    // A message no client rang for (one without the mailbox): the transport rings itself.
    uint32_t before = box.bell();
    ASSERT_EQ(::send(sv[1], &wake, sizeof wake, 0), ssize_t(sizeof wake));
    EXPECT_TRUE(rung(before));
    EXPECT_EQ(t.next_while_waiting(false).kind, Message::request);
}

// The program's output rings the bell too, so that a wait on it ends and the output is
// passed on as it comes.
TEST_F(TransportTest, OutputRingsTheBell) {
    ASSERT_TRUE(box.create());
    ps2sim::Transport t = make(true);
    for (const char *line : {"one\n", "two\n"}) {
        uint32_t before = box.bell();
        ASSERT_EQ(::write(pipe_out[1], line, 4), 4);
        ASSERT_TRUE(rung(before)) << line;
        EXPECT_EQ(t.next().kind, Message::none);
    }
    EXPECT_EQ(host.out[1], "one\ntwo\n");
}

// Replies reach the program; a program that reads none is given up after the grace.
TEST_F(TransportTest, RepliesArriveAndAPileOfUnreadOnesEnds) {
    ps2sim::Transport t = make(false);
    ASSERT_TRUE(t.reply({5, 0, 42}, 1000000000));
    ps2sys::wire::Reply r{};
    ASSERT_EQ(::recv(sv[1], &r, sizeof r, 0), ssize_t(sizeof r));
    EXPECT_EQ(r.id, 5u);
    EXPECT_EQ(r.ret, 42);
    ASSERT_TRUE(t.query());
    ASSERT_EQ(::recv(sv[1], &r, sizeof r, 0), ssize_t(sizeof r));
    EXPECT_EQ(r.id, ps2sys::wire::kQuery);
    bool sent = true;
    for (int i = 0; i < 100000 && sent; ++i)
        sent = t.reply({uint32_t(i), 0, 0}, 20000000);
    EXPECT_FALSE(sent) << "the socket never filled";
}

// The program's output is passed on as it comes, and its end closes the pipe.
TEST_F(TransportTest, OutputIsDrainedToTheHost) {
    ps2sim::Transport t = make(false);
    ASSERT_EQ(::write(pipe_out[1], "hello\n", 6), 6);
    t.drain(1 << 20);
    EXPECT_EQ(host.out[1], "hello\n");
    ::close(pipe_out[1]);
    pipe_out[1] = -1;
    t.drain(1 << 20);
    EXPECT_EQ(host.out[1], "hello\n");
    pipe_out[0] = -1; // closed by the transport at its end
}

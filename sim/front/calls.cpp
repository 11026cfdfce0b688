// The program's calls: the ABI check, the waits pushed and popped, and where each answer
// goes (the mailbox or the socket).
#include <cassert>
#include <csignal>
#include <cstdio>

#include "ps2sys/requests.h"

#include "server.h"

namespace ps2sim {

namespace {

const char *call_text(const Syscall &c) {
    using S = ps2sys::wire::CallCode;
    if (c.no == S::ioctl_val || c.no == S::ioctl_ptr)
        if (const ps2sys::RequestInfo *ri = ps2sys::request_info(c.a[1])) return ri->name;
    return call_name(c.no);
}

ps2sys::wire::Reply reply_record(ps2sys::abi::Abi abi, uint32_t id, const Outcome &o) {
    return {id, o.ret < 0 ? ps2sys::abi::errno_out(abi, o.err) : 0, o.ret};
}

const char *wait_text(const Pending &p, char *buf, size_t n) {
    switch (p.wait) {
    case Wait::signal:
        return "waits for a signal that nothing in the virtual console will send";
    case Wait::console:
        std::snprintf(buf, n, "waits for console %u, which nothing will bring to the front", p.arg);
        return buf;
    case Wait::event:
        std::snprintf(buf, n, "waits for event 0x%x, which nothing will raise", p.arg);
        return buf;
    case Wait::pad:
        return "waits for pad input that the scenario never gives";
    default:
        return "waits for nothing that can happen";
    }
}

} // namespace

const char *call_label(const Syscall &c) {
    return call_text(c);
}

// A message the transport sorted.
void Server::take(const Message &m) {
    switch (m.kind) {
    case Message::none:
        return;
    case Message::gone:
        gone_ = true;
        return;
    case Message::stray:
        stray(m.sender, m.tid, m.call);
        return;
    case Message::malformed:
        std::fprintf(stderr, "ps2sim: wire: %s; ending the run\n", m.what.c_str());
        stop(EndReason::malformed);
        return;
    case Message::request:
        outside_since_ = 0; // something came: the program is looked at afresh
        if (m.first && m.sender != prog_.pid()) {
            prog_.set_served(m.sender);
            mem_.set_pid(m.sender);
            kernel_.set_pid(m.sender);
        }
        serve(m.req, m.boxed);
        return;
    }
}

void Server::reply(uint32_t id, const Outcome &o) {
    if (wire_.reply(reply_record(kernel_.abi(), id, o), kGraceNs)) return;
    std::fprintf(
        stderr,
        "ps2sim: wire: frame %d: the program does not read its replies (none read for %d s); "
        "ending the run\n",
        kernel_.frame(), kGraceS);
    kernel_.trace_event("stuck", "");
    stop(EndReason::replies_unread);
}

void Server::stray(pid_t pid, pid_t tid, ps2sys::wire::CallCode call) {
    // A process the program started may call on after the program has ended.
    if (prog_.reap(false)) gone_ = true;
    if (end_.strays++) return; // told once; the end report counts them
    char f[96];
    std::snprintf(f, sizeof f, "\"pid\":%d,\"tid\":%d", int(pid), int(tid));
    kernel_.trace_event("refused", f);
    Syscall c;
    c.no = call;
    if (pid != prog_.served())
        std::fprintf(stderr,
                     "ps2sim: wire: frame %d: process %d, started by the program, made a call "
                     "(%s): refused; only the program itself (process %d) is served\n",
                     kernel_.frame(), int(pid), call_text(c), int(prog_.served()));
    else
        std::fprintf(stderr,
                     "ps2sim: wire: frame %d: thread %d of the program made a call (%s): "
                     "refused; only the thread ps2sim started is served\n",
                     kernel_.frame(), int(tid), call_text(c));
}

void Server::serve(const ps2sys::wire::Request &r, bool boxed) {
    using ps2sys::wire::Kind;
    if (!accept_abi(r.abi)) {
        if (boxed) wire_.box_to_socket();
        return;
    }
    limits_.message();
    // Output written before a call that may change where descriptors 1 and 2 lead goes
    // where they led when it was written; the rest now and then, so pipes never fill.
    using S = ps2sys::wire::CallCode;
    if (r.kind == Kind::call && (r.call == S::open || r.call == S::close || r.call == S::dup ||
                                 r.call == S::fcntl || (++messages_ & 255) == 0))
        wire_.drain(1 << 20);
    if (r.kind == Kind::dispositions) {
        prog_.set_disposition(
            {ps2sys::abi::sigmask_in(r.abi, r.ignored), ps2sys::abi::sigmask_in(r.abi, r.caught)});
        if (held_sig_) release_held();
        return;
    }
    if (r.kind == Kind::wake) return wake(r);
    // The transport passes on whole messages of known calls only.
    assert(r.kind == Kind::call && r.call < ps2sys::wire::CallCode::count);
    Syscall c;
    c.id = r.id;
    c.no = r.call;
    for (int i = 0; i < 3; ++i)
        c.a[i] = r.a[i];
    // A call sent without the signal mask is served only when it cannot wait: a signal
    // may reach the program while the call is in the mailbox, and would not end a wait.
    const bool unmasked = boxed && r.sigmask == ps2sys::wire::kUnmasked;
    if (unmasked && kernel_.may_wait(c)) {
        wire_.box_retry();
        return;
    }
    ++end_.calls;
    c.sigmask = ps2sys::abi::sigmask_in(r.abi, r.sigmask);
    limits_.call(call_text(c));
    Pending p;
    Outcome o;
    limits_.serving();
    const bool done = kernel_.call(c, p, o);
    limits_.served();
    if (!done) {
        assert(!unmasked); // may_wait said it would not wait
        // Far more calls waiting one inside another than the library ever leaves come only
        // from a client of the program's own, and would grow ps2sim without end.
        if (stack_.size() >= kMaxNested) {
            std::fprintf(stderr,
                         "ps2sim: wire: frame %d: the program has more than %zu calls waiting "
                         "one inside another; ending the run\n",
                         kernel_.frame(), kMaxNested);
            stop(EndReason::malformed);
            return;
        }
        assert(p.wait != Wait::none);
        stack_.push_back(p);
        waiting_ = true;
        if (boxed) wire_.box_to_socket();
        return;
    }
    // Signals the call caused reach the program as it returns from it, sent while it
    // waits on the socket (a mailbox call is told to go there first).
    if (boxed && kernel_.outbox().empty()) {
        wire_.answer_boxed(reply_record(kernel_.abi(), c.id, o));
        return;
    }
    if (boxed) wire_.box_to_socket();
    signals_of_call();
    reply(c.id, o);
}

// A handler ran while the call waited; a Wake for a call already answered is stale.
void Server::wake(const ps2sys::wire::Request &r) {
    if (stack_.empty() || stack_.back().call.id != r.id) return;
    Outcome o;
    if (kernel_.interrupted(stack_.back(), o)) {
        stack_.pop_back();
        waiting_ = false;
        reply(r.id, o);
    } else {
        waiting_ = true;
    }
}

void Server::signals_of_call() {
    std::vector<int> &box = kernel_.outbox();
    for (int sig : box) {
        char f[64];
        std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"console\"", signal_name(sig));
        kernel_.trace_event("signal", f);
        prog_.signal(sig);
    }
    box.clear();
}

// The program's first message names its ABI, which every later one repeats. ps2sim serves
// its own, and MIPS o32 when it started the program through the emulator (only then does
// it know where the program's memory is).
bool Server::accept_abi(ps2sys::abi::Abi a) {
    using ps2sys::abi::Abi;
    const char *problem = nullptr;
    const bool emulated = prog_.emulated();
    if (abi_known_ && a != kernel_.abi())
        problem = "changes its ABI";
    else if (!ps2sys::abi::served(a))
        problem = "names an ABI ps2sim does not serve";
    else if (emulated != (a == Abi::mips_o32 && ps2sys::abi::native() != Abi::mips_o32))
        problem = emulated
                      ? "runs under the emulator but is not a MIPS o32 build"
                      : "is a MIPS o32 build that ps2sim did not start through qemu-mipsel itself";
    if (problem) {
        std::fprintf(stderr, "ps2sim: wire: the program %s (%s, %u); ending the run\n", problem,
                     ps2sys::abi::name(a), unsigned(a));
        stop(EndReason::wrong_abi);
        return false;
    }
    abi_known_ = true;
    kernel_.set_abi(a);
    return true;
}

void Server::answer(const Outcome &o) {
    assert(!stack_.empty()); // answers go to a waiting call
    uint32_t id = stack_.back().call.id;
    stack_.pop_back();
    waiting_ = false;
    outside_since_ = 0;
    reply(id, o);
}

void Server::deliver(int sig, SignalOrigin by) {
    char f[96];
    std::snprintf(f, sizeof f, "\"sig\":\"%s\",\"by\":\"%s\"", signal_name(sig), origin_name(by));
    kernel_.trace_event("signal", f);
    if (by != SignalOrigin::console) end_.sent.push_back(sig);
    if (sig == SIGKILL || !prog_.emulated() || stack_.empty()) {
        // Decided before the kill: the program cannot change its actions while it waits.
        send_signal(sig, prog_.disposition());
        return;
    }
    // An emulated program's actions are the emulator's from outside: the waiting client
    // is asked for the program's own, and the signal goes out with its answer.
    prog_.resume();
    if (!wire_.query()) {
        send_signal(sig, prog_.disposition());
        return;
    }
    held_sig_ = sig;
    held_ns_ = limits_.now();
    waiting_ = false;
}

void Server::send_signal(int sig, const Disposition &d) {
    uint64_t mask = stack_.empty() ? 0 : stack_.back().call.sigmask;
    if (prog_.signal(sig) < 0) return;
    if (sig != SIGKILL) prog_.resume();
    if (ends_wait(sig, mask, d)) waiting_ = false;
}

// The client's answer to a query, or none in time: the held signal goes out.
void Server::release_held() {
    assert(held_sig_ != 0);
    int sig = held_sig_;
    held_sig_ = 0;
    waiting_ = true;
    send_signal(sig, prog_.disposition());
}

// Nothing in the virtual console can end the wait. One that a signal ends (pause, a
// console wait) may still be ended by one from outside it: a timer of the program's, a
// child, another thread. It waits for one in wall time, the watchdog warning meanwhile,
// and the run ends after kOutsideWaitS without one: never a hang.
void Server::stuck(const Pending &p) {
    const bool outside = p.wait == Wait::signal || p.wait == Wait::console;
    if (outside && !outside_since_) {
        outside_since_ = limits_.now();
        return;
    }
    if (outside && limits_.now() - outside_since_ < int64_t(kOutsideWaitS) * 1000000000) return;
    char buf[128];
    char line[320];
    std::snprintf(line, sizeof line, "frame %d: %s %s%s", kernel_.frame(), call_label(p.call),
                  wait_text(p, buf, sizeof buf),
                  outside ? ", and no signal ended the wait in 10 s of wall time" : "");
    std::fprintf(stderr, "ps2sim: clock: %s; ending the run\n", line);
    kernel_.trace_event("stuck", "");
    stop(EndReason::stuck);
}

void Server::second_signal(int sig) {
    end_.sig = sig;
    stop(EndReason::second_signal);
}

// A program that outlives its SIGTERM by ten seconds of its time is killed.
void Server::late() {
    std::fprintf(stderr,
                 "ps2sim: end: frame %d: the program is still running 600 frames after SIGTERM; "
                 "killing it\n",
                 kernel_.frame());
    deliver(SIGKILL, SignalOrigin::end);
    stop(EndReason::late);
}

} // namespace ps2sim

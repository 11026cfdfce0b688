#include "threaded_gs.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>

namespace ps2sim {

namespace {

uint64_t lo64(const std::byte *q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
}

// A slot keeps the storage of the packets it carried up to this.
constexpr size_t kSlotKeep = 64 << 10;
// How often a caller waiting for the GS asks whether it must act.
constexpr auto kAskEvery = std::chrono::milliseconds(2);

} // namespace

bool packet_consistent(std::span<const std::byte> data) {
    const size_t nq = data.size() / 16;
    size_t i = 0;
    while (i < nq) {
        const uint64_t tag = lo64(data.data() + 16 * i);
        ++i;
        const uint64_t nloop = tag & 0x7fff;
        const bool eop = (tag >> 15) & 1;
        const int flg = int((tag >> 58) & 3);
        const uint64_t nreg = (tag >> 60) == 0 ? 16 : tag >> 60;
        // PACKED: a quadword a register; REGLIST: two registers a quadword; IMAGE: the
        // quadwords themselves. A tag that runs past the packet refuses it.
        const uint64_t need = flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop;
        if (need > nq - i) return false;
        i += size_t(need);
        if (eop) return i == nq && data.size() % 16 == 0; // data after EOP refuses it too
    }
    return data.size() % 16 == 0;
}

ThreadedGs::ThreadedGs(std::unique_ptr<GsModel> inner) : inner_(std::move(inner)), ring_(kSlots) {
    // ps2sim's signals are for its serving loop, never for this thread.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { work(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ThreadedGs::~ThreadedGs() {
    abandon_ = true; // the run is over: what is left need not be drawn
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    work_cv_.notify_one();
    thread_.join();
    inner_->set_watcher(nullptr);
}

// The queue is a ring with one writer of head_ (the caller) and one of tail_ (the
// thread): an item costs no lock. The mutex and the condition variables serve only the
// sleeps: the thread's when there is nothing to do, the caller's when it waits for the
// thread. Each side says it sleeps before it looks a last time, and the other looks
// whether it sleeps after its change (both sequentially consistent), so no wake-up is lost.

ThreadedGs::Op &ThreadedGs::slot(size_t bytes) {
    const size_t h = head_.load(std::memory_order_relaxed);
    auto room = [&] {
        const size_t t = tail_.load(std::memory_order_acquire);
        return h - t < kSlots &&
               (h == t || bytes_.load(std::memory_order_relaxed) + bytes <= kMaxQueuedBytes);
    };
    if (!room()) wait(room);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    // The thread touches only handed-over slots: this one is the caller's until push().
    return ring_[h % kSlots];
}

void ThreadedGs::push(bool wake) {
    const size_t h = head_.load(std::memory_order_relaxed) + 1;
    head_.store(h, std::memory_order_seq_cst);
    // Cheap items and small packets wait for company: the thread is woken for a batch.
    if (++unwoken_ < kBatch && !wake && bytes_.load(std::memory_order_relaxed) < kBatchBytes)
        return;
    unwoken_ = 0;
    wake_thread();
}

void ThreadedGs::wake_thread() {
    if (!sleeping_.load(std::memory_order_seq_cst)) return;
    { std::lock_guard lk(m_); }
    work_cv_.notify_one();
}

void ThreadedGs::wait(const std::function<bool()> &pred) {
    std::unique_lock lk(m_);
    waiting_.store(true, std::memory_order_seq_cst);
    unwoken_ = 0;
    if (sleeping_.load(std::memory_order_seq_cst)) work_cv_.notify_one();
    while (!done_cv_.wait_for(lk, kAskEvery, pred)) {
        // The watcher's question goes to whoever runs the GS; here that is the caller.
        GsWatcher *w = watcher_;
        lk.unlock();
        const bool act = w && w->abandon();
        lk.lock();
        if (act) abandon_ = true;
    }
    waiting_.store(false, std::memory_order_relaxed);
    abandon_ = false;
}

void ThreadedGs::settle() {
    auto done = [&] {
        return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_relaxed);
    };
    if (!done()) wait(done);
}

void ThreadedGs::reported() {
    if (!flush_) return;
    settle();
    flush_();
}

void ThreadedGs::work() {
    for (size_t t = 0;;) {
        if (head_.load(std::memory_order_acquire) == t) {
            std::unique_lock lk(m_);
            sleeping_.store(true, std::memory_order_seq_cst);
            work_cv_.wait(lk, [&] { return head_.load(std::memory_order_seq_cst) != t || stop_; });
            sleeping_.store(false, std::memory_order_relaxed);
            if (head_.load(std::memory_order_acquire) == t) return; // stopped and drained
        }
        // The slot stays the thread's until it is done with it.
        Op &op = ring_[t % kSlots];
        run(op);
        const size_t bytes = op.kind == Kind::packet ? op.data.size() : 0;
        if (op.data.capacity() > kSlotKeep) std::vector<std::byte>().swap(op.data);
        bytes_.fetch_sub(bytes, std::memory_order_relaxed);
        tail_.store(++t, std::memory_order_seq_cst);
        if (waiting_.load(std::memory_order_seq_cst)) {
            { std::lock_guard lk(m_); }
            done_cv_.notify_all();
        }
    }
}

void ThreadedGs::run(Op &op) {
    switch (op.kind) {
    case Kind::packet:
        inner_->packet(op.data);
        break;
    case Kind::priv:
        inner_->write_priv(op.a, op.v);
        break;
    case Kind::reset:
        inner_->reset(op.a != 0);
        break;
    case Kind::vblank:
        inner_->vblank();
        break;
    case Kind::mode:
        inner_->mode_set(op.a, op.b);
        break;
    case Kind::unwanted:
        inner_->picture_unwanted();
        break;
    case Kind::take:
        taken_ |= inner_->take_events(); // read by the caller once the queue is empty
        break;
    }
}

bool ThreadedGs::packet(std::span<const std::byte> data) {
    // The answer comes from the tags now; the drawing comes later.
    const bool ok = packet_consistent(data);
    Op &op = slot(data.size());
    op.kind = Kind::packet;
    op.data.assign(data.begin(), data.end());
    push(false);
    reported();
    return ok;
}

void ThreadedGs::reset(bool full) {
    Op &op = slot(0);
    op.kind = Kind::reset;
    op.a = full;
    push(true);
    reported();
}

void ThreadedGs::write_priv(int reg, uint64_t value) {
    Op &op = slot(0);
    op.kind = Kind::priv;
    op.a = reg;
    op.v = value;
    push(false);
}

void ThreadedGs::vblank() {
    Op &op = slot(0);
    op.kind = Kind::vblank;
    push(false);
    reported();
}

void ThreadedGs::mode_set(int mode, int res) {
    Op &op = slot(0);
    op.kind = Kind::mode;
    op.a = mode;
    op.b = res;
    push(false);
}

void ThreadedGs::picture_unwanted() {
    Op &op = slot(0);
    op.kind = Kind::unwanted;
    push(false);
}

void ThreadedGs::take_events_later() {
    Op &op = slot(0);
    op.kind = Kind::take;
    push(false);
}

unsigned ThreadedGs::collect_events() {
    settle();
    const unsigned e = taken_;
    taken_ = 0;
    return e;
}

uint64_t ThreadedGs::read_priv(int reg) {
    settle();
    return inner_->read_priv(reg);
}

unsigned ThreadedGs::take_events() {
    settle();
    return inner_->take_events();
}

void ThreadedGs::set_watcher(GsWatcher *w) {
    settle();
    watcher_ = w;
    inner_->set_watcher(w ? &relay_ : nullptr);
}

const Frame &ThreadedGs::frame() const {
    const_cast<ThreadedGs *>(this)->settle();
    return inner_->frame();
}

} // namespace ps2sim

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
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    abandon_ = true; // the run is over: what is left need not be drawn
    work_cv_.notify_one();
    thread_.join();
    inner_->set_watcher(nullptr);
}

ThreadedGs::Op &ThreadedGs::slot(size_t bytes) {
    std::unique_lock lk(m_);
    if (head_ - tail_ == kSlots || (head_ != tail_ && bytes_ + bytes > kMaxQueuedBytes))
        wait(lk, [&] {
            return head_ - tail_ < kSlots && (head_ == tail_ || bytes_ + bytes <= kMaxQueuedBytes);
        });
    bytes_ += bytes;
    // The thread touches only handed-over slots: this one is the caller's until push().
    return ring_[head_ % kSlots];
}

void ThreadedGs::push() {
    bool idle;
    {
        std::lock_guard lk(m_);
        idle = head_ == tail_;
        ++head_;
    }
    if (idle) work_cv_.notify_one();
}

void ThreadedGs::wait(std::unique_lock<std::mutex> &lk, const std::function<bool()> &pred) const {
    while (!done_cv_.wait_for(lk, kAskEvery, pred)) {
        // The watcher's question goes to whoever runs the GS; here that is the caller.
        GsWatcher *w = watcher_;
        lk.unlock();
        const bool act = w && w->abandon();
        lk.lock();
        if (act) abandon_ = true;
    }
    abandon_ = false;
}

void ThreadedGs::settle() {
    std::unique_lock lk(m_);
    if (head_ != tail_) wait(lk, [&] { return head_ == tail_; });
}

void ThreadedGs::reported() {
    if (!flush_) return;
    settle();
    flush_();
}

void ThreadedGs::work() {
    std::unique_lock lk(m_);
    for (;;) {
        work_cv_.wait(lk, [&] { return head_ != tail_ || stop_; });
        if (head_ == tail_) return; // stopped and drained
        // The slot stays the thread's until it is done with it.
        Op &op = ring_[tail_ % kSlots];
        lk.unlock();
        run(op);
        const size_t bytes = op.kind == Kind::packet ? op.data.size() : 0;
        if (op.data.capacity() > kSlotKeep) std::vector<std::byte>().swap(op.data);
        lk.lock();
        bytes_ -= bytes;
        ++tail_;
        done_cv_.notify_all();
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
    case Kind::take: {
        const unsigned e = inner_->take_events();
        std::lock_guard lk(m_);
        taken_ |= e;
        break;
    }
    }
}

bool ThreadedGs::packet(std::span<const std::byte> data) {
    // The answer comes from the tags now; the drawing comes later.
    const bool ok = packet_consistent(data);
    Op &op = slot(data.size());
    op.kind = Kind::packet;
    op.data.assign(data.begin(), data.end());
    push();
    reported();
    return ok;
}

void ThreadedGs::reset(bool full) {
    Op &op = slot(0);
    op.kind = Kind::reset;
    op.a = full;
    push();
    reported();
}

void ThreadedGs::write_priv(int reg, uint64_t value) {
    Op &op = slot(0);
    op.kind = Kind::priv;
    op.a = reg;
    op.v = value;
    push();
}

void ThreadedGs::vblank() {
    Op &op = slot(0);
    op.kind = Kind::vblank;
    push();
    reported();
}

void ThreadedGs::mode_set(int mode, int res) {
    Op &op = slot(0);
    op.kind = Kind::mode;
    op.a = mode;
    op.b = res;
    push();
}

void ThreadedGs::picture_unwanted() {
    Op &op = slot(0);
    op.kind = Kind::unwanted;
    push();
}

void ThreadedGs::take_events_later() {
    Op &op = slot(0);
    op.kind = Kind::take;
    push();
}

unsigned ThreadedGs::collect_events() {
    settle();
    std::lock_guard lk(m_);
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

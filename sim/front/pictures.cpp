#include "pictures.h"

namespace ps2sim {

bool Pictures::open(const std::string &pattern, unsigned every, std::string *error) {
    if (!names_.open(pattern, every, error)) return false;
    active_ = true;
    if (names_.numbered()) thread_ = std::thread(&Pictures::work, this);
    return true;
}

void Pictures::frame(const GsModel &gs, uint64_t n) {
    if (!active_ || !names_.wants(n)) return;
    const Frame &f = gs.frame();
    std::unique_lock lk(m_);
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
        lk.unlock();
        std::string err;
        bool ok = writer_.write(s.frame, names_.name(s.n, path_), &err);
        lk.lock();
        if (!ok && error_.empty()) error_ = err.empty() ? names_.name(s.n) : err;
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
        if (!write_png(*last, names_.name(0), &err) && error_.empty()) error_ = err;
    }
    if (error && !error_.empty()) *error = error_;
    return error_.empty();
}

} // namespace ps2sim

// The GS on a thread of its own: what the kernel hands the GS is queued and done there, in
// order, while the program and the kernel go on; whatever reads the GS's state waits for
// the queue to empty first, so every answer, picture and record is what the GS on the
// calling thread gives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ps2sim/gs_model.h"
#include "ps2sim/gs_watch.h"

namespace ps2sim {

// Whether a packet's length agrees with its GIF tags, as GsModel::packet answers it: found
// by walking the tags alone, without the GS.
bool packet_consistent(std::span<const std::byte> data);

class ThreadedGs final : public GsModel {
  public:
    // The queue's bounds: a program that sends lists faster than the GS draws them waits.
    static constexpr size_t kSlots = 64;
    static constexpr size_t kMaxQueuedBytes = size_t(4) << 20;

    explicit ThreadedGs(std::unique_ptr<GsModel> inner);
    // What is queued is done (drawing skipped), then the thread ends.
    ~ThreadedGs() override;

    void reset(bool full) override;
    bool packet(std::span<const std::byte> data) override;
    void write_priv(int reg, uint64_t value) override;
    uint64_t read_priv(int reg) override;
    std::string describe_priv(int reg, uint64_t value) const override {
        return inner_->describe_priv(reg, value); // the value alone: no state read
    }
    unsigned take_events() override;
    void take_events_later() override;
    unsigned collect_events() override;
    void vblank() override;
    void mode_set(int mode, int res) override;
    void set_watcher(GsWatcher *w) override;
    const Frame &frame() const override;
    void picture_unwanted() override;
    void settle() override;

    // Reports in order: every call the GS may tell the watcher about (packets, blanks,
    // resets) is waited for, then flush runs on the calling thread. The trace needs it: a
    // warning stands before the call that caused it.
    void set_in_order(std::function<void()> flush) { flush_ = std::move(flush); }

    GsModel &inner() { return *inner_; }

  private:
    enum class Kind : uint8_t { packet, priv, reset, vblank, mode, unwanted, take };
    struct Op {
        Kind kind = Kind::packet;
        int a = 0, b = 0;
        uint64_t v = 0;
        std::vector<std::byte> data;
    };
    // Told on the GS's thread; drawing is skipped when the calling side must act.
    class Relay final : public GsWatcher {
      public:
        explicit Relay(ThreadedGs &t) : t_(t) {}
        void packet(size_t bytes) override { t_.watcher_->packet(bytes); }
        void tag(size_t qw, uint64_t lo, uint64_t hi) override { t_.watcher_->tag(qw, lo, hi); }
        void reg(int addr, uint64_t value) override { t_.watcher_->reg(addr, value); }
        void image(size_t qwords, bool taken) override { t_.watcher_->image(qwords, taken); }
        void quadword(size_t qw) override { t_.watcher_->quadword(qw); }
        void primitive(const PrimitiveBounds &b) override { t_.watcher_->primitive(b); }
        void mistake(Warning w, const std::string &what) override { t_.watcher_->mistake(w, what); }
        void packet_end(size_t read, size_t total, bool eop) override {
            t_.watcher_->packet_end(read, total, eop);
        }
        void vblank() override { t_.watcher_->vblank(); }
        bool abandon() override { return t_.abandon_.load(std::memory_order_relaxed); }

      private:
        ThreadedGs &t_;
    };

    // The thread is woken when this many items or bytes wait (or an item that wants it,
    // or the caller waits): fewer hand-overs, each a system call or two.
    static constexpr unsigned kBatch = 16;
    static constexpr size_t kBatchBytes = 64 << 10;

    // A free slot (waiting for one), filled by the caller and then handed over by push().
    Op &slot(size_t bytes);
    void push(bool wake);
    void wake_thread();
    void reported();
    // Waits until pred holds, asking the watcher every few ms whether to abandon drawing.
    void wait(const std::function<bool()> &pred);
    void work();
    void run(Op &op);

    std::unique_ptr<GsModel> inner_;
    GsWatcher *watcher_ = nullptr; // changed only while the queue is empty
    Relay relay_{*this};
    std::function<void()> flush_;
    std::atomic<bool> abandon_{false};

    std::vector<Op> ring_;
    // Slots handed over and not done: [tail_, head_), counted without wrap; the thread
    // works on tail_'s.
    std::atomic<size_t> head_{0}, tail_{0};
    std::atomic<size_t> bytes_{0}; // packet bytes in them
    unsigned unwoken_ = 0;         // items handed over since the thread was last woken
    std::mutex m_;                 // for the sleeps
    std::condition_variable work_cv_, done_cv_;
    std::atomic<bool> sleeping_{false}; // the thread waits for work
    std::atomic<bool> waiting_{false};  // the caller waits for the thread
    bool stop_ = false;
    unsigned taken_ = 0; // events of the take ops done
    std::thread thread_;
};

} // namespace ps2sim

// The pictures of a run as PNG files, encoded on a thread of their own so that the run
// itself never waits for an encoder, only for a free slot when it is far ahead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ps2sim/gs_model.h"
#include "ps2sim/png.h"

namespace ps2sim {

class Pictures {
  public:
    ~Pictures() { finish(nullptr); }
    // false (and *error) for a bad pattern, or a directory where no file can be made.
    bool open(const std::string &pattern, unsigned every, std::string *error);
    bool active() const { return active_; }
    // Frame n's picture is written, now or (a pattern without a number) at the end. After
    // a write failed (a full disk) no picture is: the failed file is removed, and the
    // failure is reported once, by finish.
    bool wants(uint64_t n) const {
        return active_ && !failed_.load(std::memory_order_relaxed) &&
               (!names_.numbered() || names_.wants(n));
    }
    // Whether a picture could not be written.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // Frame n is the model's picture now; it is scanned out only if it is wanted.
    void frame(const GsModel &gs, uint64_t n);
    // Writes what is left (the last frame for a pattern without a number); false after
    // any write failed, with the first failure in *error.
    bool finish(const Frame *last, std::string *error = nullptr);

  private:
    void work();
    static constexpr int kSlots = 4;
    struct Slot {
        Frame frame;
        uint64_t n = 0;
        bool full = false;
    };
    PngFrames names_;
    PngWriter writer_; // the writer thread's, like path_
    std::string path_;
    bool active_ = false;
    Slot slots_[kSlots];
    int head_ = 0, tail_ = 0; // next to fill, next to write
    bool stop_ = false;
    std::string error_;
    std::atomic<bool> failed_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

} // namespace ps2sim

// The inspector's data, answered by route from an Inspector over one recording: JSON for
// the page's lists and tables, PNG for its pictures.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ps2sim/gs_inspect.h"
#include "server.h"

namespace ps2sim::inspect {

// An RGBA picture as PNG bytes (alpha kept), encoded for speed rather than size.
std::string encode_png(const Rgba &img);

class RecordingApi final : public Api {
  public:
    // Opens the recording; a damaged one leaves an Api that answers info with the error
    // (so the page can show it) and every other route with 503.
    explicit RecordingApi(const std::string &path);
    ~RecordingApi() override;
    Reply get(std::string_view route, const Params &params) override;

    // Walks the recording in the background a few frames at a time, so that snapshots
    // are kept all along it and any frame is a short replay away; the page's questions
    // go first. Stops with the Api.
    void warm_in_background();

    // Empty when the recording opened.
    const std::string &error() const { return error_; }
    int frames() const;

  private:
    struct Cache;
    Reply answer(std::string_view route, const Params &params);
    std::string file_, error_;
    std::unique_ptr<Inspector> in_;
    std::unique_ptr<Cache> cache_;
    std::mutex mu_; // an Inspector takes one caller at a time
    std::atomic<int> waiting_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> warmed_{0}; // frames the background walk has passed
    std::thread warmer_;
};

} // namespace ps2sim::inspect

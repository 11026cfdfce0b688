// Frames as PNG files (libpng): 8-bit RGB, rows top first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ps2sim/gs_model.h"

namespace ps2sim {

// Writes the frame; false (with errno-style text in *error when given) on failure or an
// empty frame.
// A file that cannot be written whole (a full disk) is removed.
bool write_png(const Frame &frame, const std::string &path, std::string *error = nullptr);

// write_png for a sequence of frames: the encoder's memory (libpng's and zlib's) and the
// encoded file are kept from one frame to the next, so frames of an unchanged size allocate
// nothing after the first. The files are the same bytes as write_png's.
class PngWriter {
  public:
    PngWriter();
    ~PngWriter();
    bool write(const Frame &frame, const char *path, std::string *error = nullptr);
    // Times the kept memory had to grow, for checking that it stopped.
    size_t growths() const { return growths_; }

  private:
    struct Arena;
    std::unique_ptr<Arena> arena_;
    std::vector<unsigned char> file_;
    size_t growths_ = 0;
};
// Reads an 8-bit RGB or RGBA PNG into frame (alpha dropped); false on failure.
bool read_png(const std::string &path, Frame &frame, std::string *error = nullptr);

} // namespace ps2sim

namespace ps2sim {

// Frames written as a --png PATTERN [--every K] option asks. A pattern with one integer
// conversion (%d, %05d, %u; %% for a percent sign) names each written frame by its number,
// and every K-th frame is written; a pattern without one keeps the last frame, which
// finish() writes.
class PngFrames {
  public:
    // The widest field a pattern's number may take: a 64-bit frame number has 20 digits.
    static constexpr size_t kMaxFieldWidth = 20;
    // false (and *error) for a pattern with more than one conversion or another one, or a
    // field wider than kMaxFieldWidth.
    bool open(const std::string &pattern, unsigned every, std::string *error = nullptr);
    // Frame number n has been scanned out.
    bool frame(const Frame &f, uint64_t n, std::string *error = nullptr);
    bool finish(std::string *error = nullptr);
    // Name of frame n under the pattern.
    std::string name(uint64_t n) const;
    // The same into out, whose storage is reused.
    const char *name(uint64_t n, std::string &out) const;
    // Whether frame n gets a file of its own (numbered patterns only).
    bool wants(uint64_t n) const { return numbered_ && n % every_ == 0; }
    bool numbered() const { return numbered_; }

  private:
    std::string prefix_, spec_, suffix_;
    bool numbered_ = false;
    unsigned every_ = 1;
    Frame last_;
    bool have_last_ = false;
    PngWriter writer_;
    std::string path_;
};

} // namespace ps2sim

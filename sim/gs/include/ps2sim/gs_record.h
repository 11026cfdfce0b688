// Record and replay of everything the kernel hands the GS.
//
// File format, all integers little-endian:
//
//   header   8 bytes  magic "PS2GSREC"
//            u32      format version (kRecordVersion)
//            u32      N, length of the initial state; 0 = start from a full reset
//            N bytes  initial state (Gs::save_state: registers, CSR, vertex queue,
//                     transfer, local memory with zero runs squeezed)
//   records  u8 tag, then by tag:
//            'P' packet                u32 length, then length bytes as delivered
//            'W' privileged write      u32 register number, u64 value
//            'M' mode set              i32 mode, i32 resolution word (for readers of the
//                                      file; the register writes it caused follow as 'W')
//            'R' reset                 u8 1 = full, 0 = partial
//            'V' vertical blank        nothing; replay produces one frame here
//            'K' keyframe (version 2)  u32 length, then length bytes: u32 N, the GS state
//                                      (N bytes as above) deflated by zlib; only right
//                                      after a 'V': the state the frame it starts begins
//                                      from, so a reader can start there
//   The file ends after the last whole record. A reader refuses an initial state above
//   kMaxStateBytes, a keyframe above kMaxKeyframeBytes and a packet above kMaxPacketBytes
//   (what one DMA transfer carries). Version 1 files (no keyframes) are read as well.
//
// Keyframes cost the recording time and space, so they are written by a budget: after a
// blank once the GS has worked long enough since the last one for a replay from it to be
// worth skipping, and the records since it are large enough that keyframes stay within a
// share of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ps2sim/gs_model.h"

namespace ps2sim {

class Gs;

inline constexpr uint32_t kRecordVersion = 2;
inline constexpr uint32_t kMaxStateBytes = 16u << 20;
// Deflate's worst case on kMaxStateBytes, and the length word.
inline constexpr uint32_t kMaxKeyframeBytes = kMaxStateBytes + (kMaxStateBytes >> 10) + 64;

// When RecordingGs writes a keyframe: after a blank, once the GS has done `work` since the
// last one (Gs::work() and the bytes recorded: a replay from that one costs about as much;
// the default is some 0.1 s of textured drawing) and the records since it are at least the
// last keyframe's size over max_share (keyframes then take at most max_share times what the
// records take; 0: no such limit). {0, 0}: after every blank.
struct KeyframeBudget {
    double work = 128e6;
    double max_share = 4;
};

// A GsModel that passes every call to the model it wraps and writes the calls that
// change it to a record file.
class RecordingGs final : public GsModel {
  public:
    // nullptr (and *error) when the file cannot be created.
    static std::unique_ptr<RecordingGs> create(std::unique_ptr<GsModel> inner,
                                               const std::string &path,
                                               std::string *error = nullptr,
                                               KeyframeBudget budget = {});
    ~RecordingGs() override;

    void reset(bool full) override;
    bool packet(std::span<const std::byte> data) override;
    void write_priv(int reg, uint64_t value) override;
    uint64_t read_priv(int reg) override;
    std::string describe_priv(int reg, uint64_t value) const override {
        return inner_->describe_priv(reg, value);
    }
    unsigned take_events() override;
    void vblank() override;
    const Frame &frame() const override;
    void set_watcher(GsWatcher *w) override { inner_->set_watcher(w); }
    void picture_unwanted() override { inner_->picture_unwanted(); }

    // A video mode request as the program made it (mode and resolution word).
    void mode_set(int mode, int res) override;
    // Pushes buffered records to the file; false after any write error. After an error
    // nothing more is recorded, and the file ends after the last record that reached it
    // whole.
    bool flush();
    // The errno of the first write error, or 0.
    int error() const { return err_; }
    GsModel &inner() { return *inner_; }
    // Keyframes written so far, and their bytes.
    uint64_t keyframes() const { return keyframes_; }
    uint64_t keyframe_bytes() const { return keyframe_bytes_; }

  private:
    RecordingGs(std::unique_ptr<GsModel> inner, int fd, KeyframeBudget b)
        : inner_(std::move(inner)), fd_(fd), budget_(b) {}
    static constexpr size_t kBufferBytes = 256 << 10;
    void put(const void *p, size_t n);
    void record_done();
    void keyframe();
    std::unique_ptr<GsModel> inner_;
    int fd_;
    std::vector<uint8_t> buf_; // whole records not yet written
    std::vector<size_t> ends_; // where each record in buf_ ends
    uint64_t written_ = 0;     // bytes in the file, all of them whole records
    int err_ = 0;
    KeyframeBudget budget_;
    Gs *gs_ = nullptr;           // the inner model when it is the software GS
    uint64_t key_work_ = 0;      // its work() at the last keyframe
    uint64_t since_bytes_ = 0;   // records written since the last keyframe
    uint64_t last_key_size_ = 0; // the last keyframe's bytes (0: none yet)
    uint64_t keyframes_ = 0, keyframe_bytes_ = 0;
    std::vector<uint8_t> state_, packed_;
};

// The records of a file, in order, as read_records finds them.
class RecordVisitor {
  public:
    virtual ~RecordVisitor() = default;
    // The initial state (empty: a full reset); false when it cannot be taken, with why
    // set when the visitor can tell.
    virtual bool state(const std::vector<uint8_t> &snapshot) = 0;
    std::string why;
    // A packet, 16-byte aligned as the DMA delivers it.
    virtual void packet(std::span<const std::byte> data) = 0;
    virtual void priv(int reg, uint64_t value) = 0;
    virtual void mode(int /*mode*/, int /*res*/) {}
    virtual void reset(bool full) = 0;
    virtual void vblank() = 0;
};

// Reads a record file through v. false (and *error: file and what is wrong) for an
// unreadable or malformed file; the header is checked before anything else is read, and
// records are read one at a time.
bool read_records(const std::string &path, RecordVisitor &v, std::string *error = nullptr);
// The same from an open stream (name is for the messages).
bool read_records(FILE *f, const std::string &name, RecordVisitor &v, std::string *error = nullptr);

// Starts model from a record file's initial state (a full reset when there is none);
// false when the snapshot needs a Gs and model is none, or is malformed (*why says how).
bool load_initial_state(GsModel &model, const std::vector<uint8_t> &snapshot,
                        std::string *why = nullptr);

// Feeds a record file into model (whose initial state is loaded from the file when it
// has one; model must then be a Gs) and calls on_frame after each vertical blank with
// the model (whose frame() is that blank's picture) and its number from 0. false (and
// *error: file and what is wrong) for an unreadable or malformed file.
bool replay(const std::string &path, GsModel &model,
            const std::function<void(const GsModel &, uint64_t)> &on_frame,
            std::string *error = nullptr);
// The same from an open stream (name is for the messages).
bool replay(FILE *f, const std::string &name, GsModel &model,
            const std::function<void(const GsModel &, uint64_t)> &on_frame,
            std::string *error = nullptr);

} // namespace ps2sim

/*
 * Records every call made to a GS model into a file, and reads such a file back for replay.
 * RecordingGs wraps an inner model: each reset, packet, privileged-register write, mode change and
 * vertical blank is appended to an in-memory buffer as a one-byte tag plus little-endian fields.
 * Every call except a mode change is then passed on to the inner model. flush writes the buffer
 * out in whole records only. The file starts with a 16-byte header and the inner model's saved
 * state, and a deflated keyframe may follow a vertical blank once enough work has passed.
 * read_records checks every length against a limit and hands each record to a RecordVisitor; Feed
 * is the visitor that drives a model for replay.
 */
#include "ps2sim/gs_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "ps2sim/gs.h"

namespace ps2sim {
namespace {

// The first 8 bytes of every file; read_records refuses a file that starts otherwise.
constexpr char kMagic[8] = {'P', 'S', '2', 'G', 'S', 'R', 'E', 'C'};

// Least significant byte first, so the file reads the same on any host: 0x12345678 is stored as 78
// 56 34 12.
void le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
// The inverse of le32, byte 0 being the least significant.
uint32_t rd32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}
uint64_t rd64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

} // namespace

std::unique_ptr<RecordingGs> RecordingGs::create(std::unique_ptr<GsModel> inner,
                                                 const std::string &path, std::string *error,
                                                 KeyframeBudget budget) {
    // Knowing whether the file is ours lets a failed start take it away again, and only it:
    // never a file or device that was there before (--record /dev/full).
    bool created = true;
    // O_EXCL fails with EEXIST only when the path already exists, and that is the only case that
    // falls back to truncating what is there; any other error is reported.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // From here the recorder owns fd: its destructor flushes and closes it, so every return below
    // releases the descriptor.
    std::unique_ptr<RecordingGs> r(new RecordingGs(std::move(inner), fd, budget));
    std::vector<uint8_t> state;
    // Only a Gs can save its state and count its work. For any other model the state stays empty
    // and gs_ null, so keyframe never writes anything and the work measure is the recorded bytes
    // alone.
    r->gs_ = dynamic_cast<Gs *>(r->inner_.get());
    if (r->gs_) {
        r->gs_->save_state(state);
        r->gs_->count_work(true);
        r->key_work_ = r->gs_->work();
    }
    // Header: magic, format version, state length, followed by the state itself. record_done is
    // not called for these, so ends_ is empty and a failed flush cuts the file back to zero bytes.
    uint8_t head[16];
    std::memcpy(head, kMagic, 8);
    le32(head + 8, kRecordVersion);
    le32(head + 12, uint32_t(state.size()));
    r->put(head, sizeof head);
    r->put(state.data(), state.size());
    if (!r->flush()) {
        if (error) *error = path + ": " + std::strerror(r->error());
        // The file is removed only if this call created it and the path still names the same
        // device and inode; lstat keeps a symbolic link placed there meanwhile from matching.
        struct stat ours = {}, there = {};
        if (created && ::fstat(fd, &ours) == 0 && ::lstat(path.c_str(), &there) == 0 &&
            ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
            ::unlink(path.c_str());
        return nullptr;
    }
    r->since_bytes_ = 0; // the start is where a replay begins, as from a keyframe
    return r;
}

RecordingGs::~RecordingGs() {
    flush();
    ::close(fd_);
}

// since_bytes_ counts every byte offered, even after an error, so that keyframe pacing stays the
// same; after an error the bytes are dropped rather than buffered.
void RecordingGs::put(const void *p, size_t n) {
    since_bytes_ += n;
    if (err_ || !n) return;
    const auto *b = static_cast<const uint8_t *>(p);
    buf_.insert(buf_.end(), b, b + n);
}

// Called after each whole record.
void RecordingGs::record_done() {
    if (err_) return;
    // Offsets in buf_ where each record ends, in increasing order; flush searches them for the
    // last record written whole.
    ends_.push_back(buf_.size());
    // Writes happen in large batches, and always at a record boundary.
    if (buf_.size() >= kBufferBytes) flush();
}

// The buffer holds whole records only: written whole, or (on an error, a full disk most
// likely) cut back to the last record that reached the file whole, so that the file always
// ends after a whole record and keeps every record that fitted.
// Nothing more is written after an error: a record missing in the middle would make the
// rest unreadable.
bool RecordingGs::flush() {
    // Partial writes advance off until the whole buffer is out or an error stops the loop.
    for (size_t off = 0; off < buf_.size() && !err_;) {
        const ssize_t k = ::write(fd_, buf_.data() + off, buf_.size() - off);
        if (k > 0) {
            off += size_t(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that returns 0 counts as EIO, so the loop cannot spin on it.
            err_ = k < 0 ? errno : EIO;
            // upper_bound finds the first record end beyond off, and the one before it is the last
            // whole record. Example: written_ 100, ends_ {5, 18, 30}, stopped at off 20: written_
            // becomes 118 and the file is cut there, dropping 2 bytes of the third record.
            const auto whole = std::upper_bound(ends_.begin(), ends_.end(), off);
            written_ += whole == ends_.begin() ? 0 : whole[-1];
            if (::ftruncate(fd_, off_t(written_)) != 0) {
                // The file keeps a cut record; the run reports the first error either way.
            }
        }
    }
    // written_ is the file's length so far, the point a later cut truncates to.
    if (!err_) written_ += buf_.size();
    // Cleared even after an error; put and record_done add nothing more once err_ is set.
    buf_.clear();
    ends_.clear();
    return err_ == 0;
}

void RecordingGs::reset(bool full) {
    // Each call is recorded before it reaches the inner model, so the file holds the calls in the
    // order the model received them. 'R' is followed by 1 for a full reset, else 0.
    const uint8_t rec[2] = {'R', uint8_t(full ? 1 : 0)};
    put(rec, 2);
    record_done();
    inner_->reset(full);
}

bool RecordingGs::packet(std::span<const std::byte> data) {
    // 'P', a 4-byte length, then the data: 5 + n bytes in all. It is recorded whatever the inner
    // model then returns.
    uint8_t rec[5] = {'P'};
    le32(rec + 1, uint32_t(data.size()));
    put(rec, 5);
    put(data.data(), data.size());
    record_done();
    return inner_->packet(data);
}

void RecordingGs::write_priv(int reg, uint64_t value) {
    // 'W', the register number and the 64-bit value: the 12 bytes read_records reads after the
    // tag.
    uint8_t rec[13] = {'W'};
    le32(rec + 1, uint32_t(reg));
    le64(rec + 5, value);
    put(rec, sizeof rec);
    record_done();
    inner_->write_priv(reg, value);
}

// Reads are passed on and not recorded.
uint64_t RecordingGs::read_priv(int reg) {
    return inner_->read_priv(reg);
}
unsigned RecordingGs::take_events() {
    return inner_->take_events();
}

void RecordingGs::vblank() {
    // 'V' is recorded before any keyframe this blank writes, so every keyframe follows a 'V'
    // directly, which read_records requires.
    const uint8_t rec = 'V';
    put(&rec, 1);
    record_done();
    inner_->vblank();
    // The model's own measure of its work rather than a clock, so that a run recorded
    // twice (or with the GS on another thread) places its keyframes alike.
    const uint64_t work = (gs_ ? gs_->work() - key_work_ : 0) + since_bytes_;
    // No keyframe until the work reaches budget_.work. With max_share > 0, there is also none
    // until since_bytes_ times max_share reaches the last keyframe's size: with share 0.5 and a
    // 40000-byte keyframe, at least 80000 bytes of records must pass.
    if (err_ || double(work) < budget_.work ||
        (budget_.max_share > 0 &&
         double(since_bytes_) * budget_.max_share < double(last_key_size_)))
        return;
    keyframe();
}

// The state after the blank, deflated (level 1: the GS waits for it).
void RecordingGs::keyframe() {
    if (!gs_) return;
    gs_->save_state(state_);
    // compressBound is the largest size deflate can produce; the 9 bytes before it are the tag,
    // the length and the raw size.
    uLongf n = compressBound(uLong(state_.size()));
    packed_.resize(9 + n);
    // A failed or oversized compression writes nothing and leaves the counters as they are, so the
    // next blank tries again.
    if (compress2(packed_.data() + 9, &n, state_.data(), uLong(state_.size()), 1) != Z_OK ||
        n + 4 > kMaxKeyframeBytes)
        return;
    packed_[0] = 'K';
    // The length counts the 4-byte raw-size field plus the deflated bytes, which is exactly what
    // read_records skips after reading it.
    le32(packed_.data() + 1, uint32_t(n + 4));
    le32(packed_.data() + 5, uint32_t(state_.size()));
    put(packed_.data(), 9 + n);
    record_done();
    ++keyframes_, keyframe_bytes_ += 9 + n;
    last_key_size_ = 9 + n;
    // Both measures restart, so the next budget counts from this keyframe.
    since_bytes_ = 0, key_work_ = gs_->work();
}

const Frame &RecordingGs::frame() const {
    return inner_->frame();
}

void RecordingGs::mode_set(int mode, int res) {
    // Only recorded: the inner model is not told. 'M' is followed by the mode and the resolution,
    // 9 bytes in all.
    uint8_t rec[9] = {'M'};
    le32(rec + 1, uint32_t(mode));
    le32(rec + 5, uint32_t(res));
    put(rec, sizeof rec);
    record_done();
}

bool read_records(const std::string &path, RecordVisitor &v, std::string *error) {
    // The file is closed whatever the parse returns.
    FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = read_records(f, path, v, error);
    std::fclose(f);
    return ok;
}

// Reads the header, the initial state, then records until end of file. It stops at the first
// problem with a message; records read before it have already reached the visitor.
bool read_records(FILE *f, const std::string &path, RecordVisitor &v, std::string *error) {
    auto fail = [&](const std::string &what) {
        if (error) *error = path + ": " + what;
        return false;
    };
    // True only when all n bytes arrive, so a short read at end of file counts as a failure.
    auto get = [f](void *p, size_t n) { return std::fread(p, 1, n, f) == n; };
    uint8_t head[16];
    if (!get(head, sizeof head) || std::memcmp(head, kMagic, 8) != 0) {
        // ferror tells a read error apart from a file that is short or not a record file.
        if (std::ferror(f)) return fail(std::strerror(errno));
        return fail("not a GS record file");
    }
    const uint32_t version = rd32(head + 8);
    // Any version from 1 up to the one this build writes is read; version 1 files have no
    // keyframes.
    if (version < 1 || version > kRecordVersion)
        return fail("record format version " + std::to_string(version) +
                    ", this reader knows 1 to " + std::to_string(kRecordVersion));
    const uint32_t state_len = rd32(head + 12);
    if (state_len > kMaxStateBytes)
        return fail("initial state of " + std::to_string(state_len) + " bytes, more than " +
                    std::to_string(kMaxStateBytes));
    // Grown as it is read: a file that only claims a large state costs little.
    std::vector<uint8_t> state;
    // Reused below to read through keyframes.
    uint8_t chunk[65536];
    for (uint32_t left = state_len; left > 0;) {
        const size_t k = left < sizeof chunk ? left : sizeof chunk;
        if (!get(chunk, k)) return fail("initial state cut short");
        state.insert(state.end(), chunk, chunk + k);
        left -= uint32_t(k);
    }
    // An empty state reaches the visitor too; a refusal names the visitor's why text when it has
    // set one.
    if (!v.state(state))
        return fail(!state_len      ? "no initial state"
                    : v.why.empty() ? "initial state malformed"
                                    : "initial state malformed: " + v.why);

    // Packet data is read into 16-byte aligned storage, so the span the visitor gets starts on
    // such a boundary.
    struct alignas(16) Qword {
        std::byte b[16];
    };
    std::vector<Qword> buf;
    // Offset of the current tag in the file, used in messages: the loop's ++pos counts the tag and
    // each case adds its fields.
    uint64_t pos = 16 + uint64_t(state_len);
    // The previous tag, 0 before the first, so a keyframe that opens the records is refused.
    int last = 0;
    for (int tag; (tag = std::getc(f)) != EOF; ++pos, last = tag) {
        uint8_t rec[12];
        switch (tag) {
        case 'K': {
            // Replay starts from the initial state: a keyframe is passed over.
            if (version < 2)
                return fail("unknown record tag " + std::to_string(tag) + " at byte " +
                            std::to_string(pos));
            if (last != 'V')
                return fail("keyframe at byte " + std::to_string(pos) + " not at a frame's start");
            if (!get(rec, 4)) return fail("keyframe record cut short");
            const uint32_t len = rd32(rec);
            // Fewer than 4 bytes could not hold the raw-size field.
            if (len > kMaxKeyframeBytes || len < 4)
                return fail("keyframe of " + std::to_string(len) + " bytes at byte " +
                            std::to_string(pos));
            // The keyframe's bytes are read and discarded.
            for (uint32_t left = len; left > 0;) {
                const size_t k = left < sizeof chunk ? left : sizeof chunk;
                if (!get(chunk, k)) return fail("keyframe record cut short");
                left -= uint32_t(k);
            }
            pos += 4 + len;
            break;
        }
        case 'P': {
            if (!get(rec, 4)) return fail("packet record cut short");
            const uint32_t len = rd32(rec);
            if (len > kMaxPacketBytes)
                return fail("packet of " + std::to_string(len) + " bytes at byte " +
                            std::to_string(pos) + ", more than one transfer carries (" +
                            std::to_string(kMaxPacketBytes) + ")");
            // Whole qwords: a length of 20 takes 2 (32 bytes), of which only 20 are read.
            buf.resize((len + 15) / 16);
            if (len && !get(buf.data(), len)) return fail("packet record cut short");
            // A zero-length packet is passed as an empty span.
            v.packet(len ? std::span<const std::byte>(buf.data()->b, len)
                         : std::span<const std::byte>());
            pos += 4 + len;
            break;
        }
        case 'W':
            if (!get(rec, 12)) return fail("register record cut short");
            v.priv(int(rd32(rec)), rd64(rec + 4));
            pos += 12;
            break;
        case 'M':
            if (!get(rec, 8)) return fail("mode record cut short");
            v.mode(int(rd32(rec)), int(rd32(rec + 4)));
            pos += 8;
            break;
        case 'R':
            if (!get(rec, 1)) return fail("reset record cut short");
            v.reset(rec[0] != 0);
            pos += 1;
            break;
        case 'V':
            v.vblank();
            break;
        default:
            return fail("unknown record tag " + std::to_string(tag) + " at byte " +
                        std::to_string(pos));
        }
    }
    // getc's EOF may also mean a read error; only a clean end returns true.
    if (std::ferror(f)) return fail(std::strerror(errno));
    return true;
}

bool load_initial_state(GsModel &model, const std::vector<uint8_t> &snapshot, std::string *why) {
    // An empty snapshot comes from a recording of a model that is not a Gs: replay then starts
    // from a full reset.
    if (snapshot.empty()) {
        model.reset(true);
        return true;
    }
    // Any other model cannot load a snapshot, and then the state is refused.
    auto *gs = dynamic_cast<Gs *>(&model);
    return gs && gs->load_state(snapshot, why);
}

namespace {

// Replay: the records straight into a model, a frame after each vertical blank.
struct Feed final : RecordVisitor {
    GsModel &model;
    // Held by reference: the replay functions keep the callback and Feed on their stack for the
    // whole read.
    const std::function<void(const GsModel &, uint64_t)> &on_frame;
    uint64_t frames = 0;
    Feed(GsModel &m, const std::function<void(const GsModel &, uint64_t)> &f)
        : model(m), on_frame(f) {}
    bool state(const std::vector<uint8_t> &snapshot) override {
        return load_initial_state(model, snapshot, &why);
    }
    void packet(std::span<const std::byte> data) override { model.packet(data); }
    void priv(int reg, uint64_t value) override { model.write_priv(reg, value); }
    void reset(bool full) override { model.reset(full); }
    void vblank() override {
        model.vblank();
        // Pending events are taken and dropped after each blank; on_frame then sees the model and
        // a frame number counting from 0.
        model.take_events();
        on_frame(model, frames++);
    }
};

} // namespace

// Opens the file by path and closes it afterwards.
bool replay(const std::string &path, GsModel &model,
            const std::function<void(const GsModel &, uint64_t)> &on_frame, std::string *error) {
    Feed feed(model, on_frame);
    return read_records(path, feed, error);
}

// Reads from an open stream, which is left open.
bool replay(FILE *f, const std::string &name, GsModel &model,
            const std::function<void(const GsModel &, uint64_t)> &on_frame, std::string *error) {
    Feed feed(model, on_frame);
    return read_records(f, name, feed, error);
}

} // namespace ps2sim

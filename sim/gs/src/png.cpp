/*
 * Writes frames as 8-bit RGB PNG files through libpng, reads them back, and names and writes
 * numbered frame sequences. PngWriter encodes into the in-memory byte vector file_, with every
 * libpng allocation drawn from an Arena, and only then writes the bytes to the file, unlinking it
 * if that fails. growths_ counts each time the arena or the output buffer had to grow. read_png
 * turns any accepted image into 3 bytes a pixel. PngFrames parses a printf-style pattern with at
 * most one integer conversion: with one, each every-th frame gets its own file; without one, only
 * the last frame is kept, and finish writes it.
 */
#include "ps2sim/png.h"

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

namespace ps2sim {
namespace {

// Closes the stdio handle on each return from read_png, the error returns included.
struct File {
    FILE *f;
    ~File() {
        if (f) std::fclose(f);
    }
};

// A null error is left alone; otherwise the message is the path, a colon and the reason.
void fail(std::string *error, const std::string &path, const char *what) {
    if (error) *error = path + ": " + what;
}

} // namespace

// Memory for one encoding at a time: handed out in order, never freed piece by piece, taken
// back whole by the next encoding. What does not fit in the block comes from malloc for
// that frame only; afterwards the block is replaced by one that holds it all.
struct PngWriter::Arena {
    // Frees with std::free to match the std::malloc that every Block's memory comes from.
    struct Free {
        void operator()(void *p) const { std::free(p); }
    };
    using Block = std::unique_ptr<unsigned char, Free>;
    // Each piece is rounded up to this size, so offsets into the malloc'd block stay aligned for
    // any scalar type.
    static constexpr size_t kAlign = alignof(std::max_align_t);

    Block block;
    // size is the block's bytes and used is what this encoding has taken of it; wanted also counts
    // the overflow, and becomes the next block's size.
    size_t size = 0, used = 0, wanted = 0;
    // Cleared after each encoding, keeping its capacity.
    std::vector<Block> extra; // this frame's overflow (capacity kept)
    // Points at the owning PngWriter's growths_ counter.
    size_t *growths;

    explicit Arena(size_t *g) : growths(g) {}

    void *take(size_t n) {
        // For example, with kAlign 16 a request of 20 bytes takes 32.
        n = (n + kAlign - 1) / kAlign * kAlign;
        wanted += n;
        // used never exceeds size, so the subtraction cannot wrap.
        if (n <= size - used) {
            void *p = block.get() + used;
            used += n;
            return p;
        }
        // Overflow pieces live until settle, because release frees nothing.
        void *p = std::malloc(n);
        if (!p) return nullptr;
        extra.emplace_back(static_cast<unsigned char *>(p));
        ++*growths;
        return p;
    }
    // Called with nothing of the last encoding still in use.
    void settle() {
        // The block is replaced only when something overflowed. If that malloc fails, the old
        // block stays and the next frame overflows again. reset frees the old block.
        if (!extra.empty()) {
            extra.clear();
            if (void *p = std::malloc(wanted)) {
                block.reset(static_cast<unsigned char *>(p));
                size = wanted;
                ++*growths;
            }
        }
        // The next encoding starts at the block's beginning.
        used = wanted = 0;
    }

    // libpng's allocation hook; the mem pointer is the arena given to png_create_write_struct_2.
    static png_voidp alloc(png_structp png, png_alloc_size_t n) {
        return static_cast<Arena *>(png_get_mem_ptr(png))->take(n);
    }
    // Frees nothing: the memory returns in bulk through settle.
    static void release(png_structp, png_voidp) {}
};

PngWriter::PngWriter() : arena_(std::make_unique<Arena>(&growths_)) {}
PngWriter::~PngWriter() = default;

bool PngWriter::write(const Frame &frame, const char *path, std::string *error) {
    // Rejects a non-positive size or an rgb buffer shorter than width × height × 3 bytes.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() < size_t(frame.width) * size_t(frame.height) * 3) {
        fail(error, path, "empty frame");
        return false;
    }
    // Room for the worst case (stored, not compressed: the rows with their filter bytes and
    // a little for block and chunk headers), so that no frame of this size grows it again.
    const size_t raw = (size_t(frame.width) * 3 + 1) * size_t(frame.height);
    file_.clear();
    // Taken before the reserve, so a growth caused by the reserve is counted after encoding. For
    // 640 x 480: raw = 1921 × 480 = 922080, and the reserve is 922080 + 3601 + 1024 = 926705
    // bytes.
    const size_t capacity = file_.capacity();
    file_.reserve(raw + raw / 256 + 1024);
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr,
                                                arena_.get(), &Arena::alloc, &Arena::release);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The arena is settled on every exit, so the next encoding starts empty.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        arena_->settle();
        fail(error, path, "out of memory");
        return false;
    }
    // libpng jumps back here on an error; the struct is destroyed before settle, which requires
    // nothing still in use.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        arena_->settle();
        fail(error, path, "write failed");
        return false;
    }
    // Output is appended to file_; no flush hook is given.
    png_set_write_fn(
        png, &file_,
        [](png_structp p, png_bytep data, size_t n) {
            auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    // Frames are mostly flat areas: the fastest settings compress them well enough.
    png_set_compression_level(png, 1);
    // Only the Sub filter is tried on each row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t(frame.width) * 3;
    for (int y = 0; y < frame.height; ++y)
        png_write_row(png, const_cast<png_bytep>(frame.rgb.data() + stride * size_t(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    arena_->settle();
    // Counts a growth of the output buffer.
    if (file_.capacity() != capacity) ++growths_;

    // The file is opened only after encoding succeeded, so a failed encoding leaves any existing
    // file as it was.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(error, path, std::strerror(errno));
        return false;
    }
    for (size_t done = 0; done < file_.size();) {
        const ssize_t n = ::write(fd, file_.data() + done, file_.size() - done);
        // Retries when a signal interrupts the write; a zero return is reported as a short write.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(error, path, n < 0 ? std::strerror(errno) : "short write");
            ::close(fd);
            ::unlink(path); // no truncated picture is left behind
            return false;
        }
        done += size_t(n);
    }
    // A close error is treated as a failed write, and the file is removed as well.
    if (::close(fd) != 0) {
        fail(error, path, std::strerror(errno));
        ::unlink(path);
        return false;
    }
    return true;
}

bool write_png(const Frame &frame, const std::string &path, std::string *error) {
    // A fresh writer each call, so nothing is reused between calls.
    return PngWriter().write(frame, path.c_str(), error);
}

bool read_png(const std::string &path, Frame &frame, std::string *error) {
    File file{std::fopen(path.c_str(), "rb")};
    if (!file.f) {
        fail(error, path, std::strerror(errno));
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        fail(error, path, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fail(error, path, "not a readable PNG");
        return false;
    }
    png_init_io(png, file.f);
    png_read_info(png, info);
    // Palette and low-depth grey are expanded, 16-bit samples cut to 8, alpha dropped and grey
    // widened to RGB. Any image that still does not come to 3 bytes a pixel is rejected below.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    const int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != size_t(w) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        fail(error, path, "unsupported PNG layout");
        return false;
    }
    // frame changes only after the header checks pass; an error while reading rows leaves it
    // partly filled.
    frame.width = w;
    frame.height = h;
    frame.rgb.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        png_read_row(png, frame.rgb.data() + size_t(y) * size_t(w) * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace ps2sim

namespace ps2sim {

bool PngFrames::open(const std::string &pattern, unsigned every, std::string *error) {
    // Resets every parse result, so a pattern without a conversion leaves the number off.
    prefix_.clear(), spec_.clear(), suffix_.clear();
    numbered_ = false;
    // every of 0 is taken as 1.
    every_ = every == 0 ? 1 : every;
    have_last_ = false;
    std::string *out = &prefix_;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *out += pattern[i];
            continue;
        }
        // "%%" is a literal percent sign.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        // The flags 0 and - are accepted before the width digits.
        while (j < pattern.size() && (pattern[j] == '0' || pattern[j] == '-'))
            ++j;
        size_t width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
            width = width * 10 + size_t(pattern[j] - '0');
            ++j;
            // Checked after each digit, so a long run of digits stops early.
            if (width > kMaxFieldWidth) {
                // Wider fields would be cut, and every frame would get the same name.
                if (error)
                    *error = pattern + ": the number's field is wider than " +
                             std::to_string(kMaxFieldWidth);
                return false;
            }
        }
        // A second conversion, or a missing or other conversion letter, is rejected.
        if (numbered_ || j >= pattern.size() ||
            (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u')) {
            if (error) *error = pattern + ": the pattern takes one integer conversion such as %d";
            return false;
        }
        // Keeps the flags and width and replaces the letter: "%05d" becomes "%05llu", and "%i"
        // becomes "%llu".
        spec_ = pattern.substr(i, j - i) + "llu";
        numbered_ = true;
        // Text after the conversion goes to the suffix.
        out = &suffix_;
        // The loop's ++i then steps past the conversion letter.
        i = j;
    }
    return true;
}

std::string PngFrames::name(uint64_t n) const {
    std::string out;
    name(n, out);
    return out;
}

// Builds the name in the caller's string, so its storage is reused; the pointer returned stays
// valid until out changes.
const char *PngFrames::name(uint64_t n, std::string &out) const {
    out.assign(prefix_);
    if (numbered_) {
        char num[64];
        std::snprintf(num, sizeof num, spec_.c_str(), static_cast<unsigned long long>(n));
        out.append(num).append(suffix_);
    }
    return out.c_str();
}

bool PngFrames::frame(const Frame &f, uint64_t n, std::string *error) {
    // Without a number, the frame is only copied; finish writes it.
    if (!numbered_) {
        last_.width = f.width;
        last_.height = f.height;
        last_.rgb.assign(f.rgb.begin(), f.rgb.end()); // keeps its capacity
        have_last_ = true;
        return true;
    }
    // With every = 3, frames 0, 3, 6, … are written.
    if (n % every_ != 0) return true;
    // path_ is a member buffer, reused for each name.
    return writer_.write(f, name(n, path_), error);
}

bool PngFrames::finish(std::string *error) {
    // Only an unnumbered pattern that received a frame writes here, to prefix_, the whole pattern
    // with each "%%" turned into "%".
    if (numbered_ || !have_last_) return true;
    return writer_.write(last_, prefix_.c_str(), error);
}

} // namespace ps2sim

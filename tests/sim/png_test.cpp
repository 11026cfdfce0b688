// PngWriter: the golden frames, written by the encoder before it kept its memory, must come
// out as the same bytes from one writer used for all of them; a reused writer must write
// what a fresh one writes; and frames of one size must stop growing its memory after the
// first.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ps2sim/png.h"

namespace {

using Bytes = std::vector<char>;

Bytes slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Flat areas with a shaded band (what frames look like) or noise (many IDAT chunks, little
// compression).
ps2sim::Frame picture(int w, int h, bool noise) {
    ps2sim::Frame f{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &f.rgb[(size_t(y) * w + x) * 3];
            s = s * 1103515245u + 12345u;
            p[0] = noise ? uint8_t(s >> 16) : uint8_t(y > h / 3 && y < h / 2 ? x : 0x10);
            p[1] = noise ? uint8_t(s >> 24) : uint8_t(0x10);
            p[2] = noise ? uint8_t(s >> 8) : uint8_t(y * 255 / h);
        }
    return f;
}

TEST(PngWriter, GoldenFramesComeOutAsTheSameBytes) {
    const std::string out = testing::TempDir() + "png_golden.png";
    ps2sim::PngWriter w;
    for (const char *name : {"demo_cleared", "demo_triangle_rest", "demo_triangle_moved",
                             "cube/cube_first", "cube/cube_spun", "cube/cube_turned"}) {
        const std::string path = std::string(GS_GOLDEN_DIR "/") + name + ".png";
        ps2sim::Frame f;
        std::string err;
        ASSERT_TRUE(ps2sim::read_png(path, f, &err)) << err;
        ASSERT_TRUE(w.write(f, out.c_str(), &err)) << err;
        EXPECT_TRUE(slurp(out) == slurp(path)) << name;
    }
}

TEST(PngWriter, ReusedWriterWritesWhatAFreshOneWrites) {
    const std::string dir = testing::TempDir();
    // Noise: many IDAT chunks, little compression; then sizes down to one pixel.
    const ps2sim::Frame frames[] = {picture(640, 480, true), picture(640, 480, false),
                                    picture(7, 3, true), picture(1, 1, false),
                                    picture(640, 480, true)};
    ps2sim::PngWriter w;
    std::string err;
    for (const ps2sim::Frame &f : frames) {
        ASSERT_TRUE(w.write(f, (dir + "png_reused.png").c_str(), &err)) << err;
        ASSERT_TRUE(ps2sim::write_png(f, dir + "png_fresh.png", &err)) << err;
        EXPECT_TRUE(slurp(dir + "png_reused.png") == slurp(dir + "png_fresh.png"))
            << f.width << " x " << f.height;
    }
}

TEST(PngWriter, MemoryStopsGrowingAfterTheFirstFrame) {
    const std::string path = testing::TempDir() + "png_growth.png";
    const ps2sim::Frame flat = picture(640, 480, false), noise = picture(640, 480, true);
    ps2sim::PngWriter w;
    ASSERT_TRUE(w.write(flat, path.c_str()));
    const size_t after_first = w.growths();
    EXPECT_GT(after_first, 0u);
    for (const ps2sim::Frame *f : {&noise, &flat, &noise})
        ASSERT_TRUE(w.write(*f, path.c_str()));
    EXPECT_EQ(w.growths(), after_first);
}

TEST(PngWriter, FailuresNameThePathAndLeaveTheWriterUsable) {
    const std::string dir = testing::TempDir();
    const ps2sim::Frame f = picture(64, 48, false);
    ps2sim::PngWriter w;
    std::string err;
    EXPECT_FALSE(w.write(f, "/nonexistent/dir/x.png", &err));
    EXPECT_EQ(err, "/nonexistent/dir/x.png: No such file or directory");
    EXPECT_FALSE(w.write(ps2sim::Frame{}, (dir + "png_empty.png").c_str(), &err));
    EXPECT_EQ(err, dir + "png_empty.png: empty frame");
    ASSERT_TRUE(w.write(f, (dir + "png_after.png").c_str(), &err)) << err;
    ASSERT_TRUE(ps2sim::write_png(f, dir + "png_fresh_after.png", &err)) << err;
    EXPECT_TRUE(slurp(dir + "png_after.png") == slurp(dir + "png_fresh_after.png"));
}

} // namespace

// PngWriter against a plain libpng encoding (default memory functions, stdio) with the
// same settings: the files must be the same bytes, and frames of one size must stop
// growing the writer's memory after the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <png.h>
#include <string>
#include <vector>

#include "ps2sim/png.h"

namespace {

using Bytes = std::vector<char>;

Bytes slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The encoding as it was written before the writer kept its memory.
Bytes reference_png(const ps2sim::Frame &frame, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return {};
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y)
        png_write_row(png, const_cast<png_bytep>(frame.rgb.data() + size_t(y) * frame.width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return slurp(path);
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

TEST(PngWriter, SameBytesAsPlainLibpng) {
    const std::string dir = testing::TempDir();
    ps2sim::Frame golden;
    std::string err;
    ASSERT_TRUE(ps2sim::read_png(GS_GOLDEN_DIR "/demo_triangle_rest.png", golden, &err)) << err;
    const ps2sim::Frame frames[] = {golden, picture(640, 480, false), picture(640, 480, true),
                                    picture(7, 3, true), picture(1, 1, false)};
    ps2sim::PngWriter w;
    for (const ps2sim::Frame &f : frames) {
        const Bytes want = reference_png(f, dir + "png_reference.png");
        ASSERT_FALSE(want.empty());
        ASSERT_TRUE(w.write(f, (dir + "png_writer.png").c_str(), &err)) << err;
        EXPECT_TRUE(slurp(dir + "png_writer.png") == want) << f.width << " x " << f.height;
        ASSERT_TRUE(ps2sim::write_png(f, dir + "png_once.png", &err)) << err;
        EXPECT_TRUE(slurp(dir + "png_once.png") == want) << f.width << " x " << f.height;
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
    EXPECT_TRUE(slurp(dir + "png_after.png") == reference_png(f, dir + "png_after_ref.png"));
}

} // namespace

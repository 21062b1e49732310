#include "media/jpeg_tiff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace zev::media {
namespace {

namespace fs = std::filesystem;

// A BGRX picture: red grows to the right, green downwards, blue constant.
Image32 gradient(int w, int h) {
    Image32 img{w, h, std::vector<uint8_t>(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = 80;
            p[1] = uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = uint8_t(x * 255 / std::max(1, w - 1));
            p[3] = 0;
        }
    return img;
}

double meanAbsDiff(const Image32& a, const Image32& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
    return n ? sum / double(n) : 0;
}

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "zev-media-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool isBaseline(const std::vector<uint8_t>& jpeg) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return true;
    return false;
}

TEST(JpegHelpers, RoundTripKeepsTheSizeAndThePicture) {
    const Image32 src = gradient(200, 150);
    for (int quality : {1, 55, 100}) {
        SCOPED_TRACE(quality);
        const auto jpeg = CompressJpg(src.pixels.data(), src.width, src.height, quality, false);
        ASSERT_GT(jpeg.size(), 100u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_TRUE(isBaseline(jpeg));
        Image32 back;
        std::string err;
        ASSERT_TRUE(decompressJpeg(jpeg.data(), jpeg.size(), back, false, &err)) << err;
        EXPECT_EQ(back.width, 200);
        EXPECT_EQ(back.height, 150);
        EXPECT_LT(meanAbsDiff(src, back), quality == 100 ? 2.0 : 20.0);
    }
}

TEST(JpegHelpers, ChannelOrderFlagSwapsRedAndBlue) {
    Image32 red{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
    for (std::size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i + 2] = 255;  // BGRX red
    const auto jpeg = CompressJpg(red.pixels.data(), 16, 16, 100, false);
    Image32 bgr, rgb;
    ASSERT_TRUE(decompressJpeg(jpeg.data(), jpeg.size(), bgr, false));
    ASSERT_TRUE(decompressJpeg(jpeg.data(), jpeg.size(), rgb, true));
    EXPECT_GT(bgr.pixels[2], 240);
    EXPECT_LT(bgr.pixels[0], 15);
    EXPECT_GT(rgb.pixels[0], 240);
    EXPECT_LT(rgb.pixels[2], 15);
    // keepOrder on compression: the same bytes read as red, green, blue.
    const auto asRgb = CompressJpg(red.pixels.data(), 16, 16, 100, true);
    Image32 blue;
    ASSERT_TRUE(decompressJpeg(asRgb.data(), asRgb.size(), blue, false));
    EXPECT_GT(blue.pixels[0], 240);
}

TEST(JpegHelpers, OutputGrowsPastAnyFirstGuess) {
    // Noise at quality 100 gives a JPEG larger than the picture's raw RGB size.
    Image32 noise{1024, 768, std::vector<uint8_t>(kFrameBytes)};
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < noise.pixels.size(); i += 4)  // grey noise: no colour lost to subsampling
        noise.pixels[i] = noise.pixels[i + 1] = noise.pixels[i + 2] = uint8_t(rng());
    const auto jpeg = CompressJpg(noise.pixels.data(), 1024, 768, 100, false);
    EXPECT_GT(jpeg.size(), std::size_t(1024) * 768 / 2);
    Image32 back;
    ASSERT_TRUE(decompressJpeg(jpeg.data(), jpeg.size(), back, false));
    EXPECT_EQ(back.width, 1024);
    EXPECT_LT(meanAbsDiff(noise, back), 8.0);
}

TEST(JpegHelpers, RefusesBadSizes) {
    std::vector<uint8_t> px(16);
    EXPECT_TRUE(CompressJpg(px.data(), 0, 4, 90, false).empty());
    EXPECT_TRUE(CompressJpg(nullptr, 4, 4, 90, false).empty());
    EXPECT_TRUE(CompressJpg(px.data(), 70000, 1, 90, false).empty());
}

TEST(JpegHelpers, DecodingUsesTheFilesOwnSize) {
    TempDir dir;
    const Image32 src = gradient(321, 123);
    writeBytes(dir.file("a.jpg"), CompressJpg(src.pixels.data(), 321, 123, 90, false));
    int w = 0, h = 0;
    ASSERT_TRUE(readJpegSize(dir.file("a.jpg"), w, h));
    EXPECT_EQ(w, 321);
    EXPECT_EQ(h, 123);
    Image32 out;
    out.width = 5000;  // a stale size is ignored
    ASSERT_TRUE(DeCompressFile(dir.file("a.jpg"), out, false));
    EXPECT_EQ(out.width, 321);
    EXPECT_EQ(out.height, 123);
    EXPECT_EQ(out.pixels.size(), std::size_t(321) * 123 * 4);
}

// A small picture as a TIFF file's bytes (a user may rename one to .jpg).
std::vector<uint8_t> tiffBytes() {
    std::string path = (fs::temp_directory_path() / "zev-tiff-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    ::close(fd);
    const Image32 src = gradient(64, 48);
    std::vector<uint8_t> bytes;
    if (createTIFFImageFile(path, src.pixels.data(), 64, 48, 32)) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(path);
    return bytes;
}

struct DamagedCase {
    const char* name;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
};

const DamagedCase kDamaged[] = {
        {"Empty", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }},
        {"Text",
         [](const std::vector<uint8_t>&) {
             const std::string t = "this is not a picture\n";
             return std::vector<uint8_t>(t.begin(), t.end());
         }},
        {"OnlyStartMarker",
         [](const std::vector<uint8_t>&) {
             return std::vector<uint8_t>{0xFF, 0xD8};
         }},
        {"CutInHalf",
         [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + long(g.size() / 2)); }},
        {"CutInHeader", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 100); }},
        {"ZeroSizeInFrameHeader",
         [](const std::vector<uint8_t>& g) {
             auto b = g;
             for (std::size_t i = 0; i + 8 < b.size(); ++i)
                 if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                     b[i + 5] = b[i + 6] = 0;  // height 0
                     b[i + 7] = b[i + 8] = 0;  // width 0
                     break;
                 }
             return b;
         }},
        {"TiffFile", [](const std::vector<uint8_t>&) { return tiffBytes(); }},
        {"TruncatedTiffFile",
         [](const std::vector<uint8_t>&) {
             auto b = tiffBytes();
             b.resize(b.size() / 3);
             return b;
         }},
        {"JpegStartThenTiff",
         [](const std::vector<uint8_t>&) {
             auto b = tiffBytes();
             b.insert(b.begin(), {0xFF, 0xD8, 0xFF, 0xE0});
             return b;
         }},
        {"CutAfterTheFrameHeader",
         [](const std::vector<uint8_t>& g) {
             for (std::size_t i = 0; i + 1 < g.size(); ++i)
                 if (g[i] == 0xFF && g[i + 1] == 0xDA) return std::vector<uint8_t>(g.begin(), g.begin() + long(i) + 2);
             return g;
         }},
        {"GarbageAfterStart",
         [](const std::vector<uint8_t>& g) {
             auto b = g;
             std::mt19937 rng(3);
             for (std::size_t i = 2; i < b.size(); ++i) b[i] = uint8_t(rng());
             return b;
         }},
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedJpeg : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedJpeg, IsRefusedWithAReason) {
    TempDir dir;
    const Image32 src = gradient(120, 90);
    const auto good = CompressJpg(src.pixels.data(), 120, 90, 90, false);
    const std::string path = dir.file("bad.jpg");
    writeBytes(path, GetParam().make(good));
    Image32 out;
    std::string err;
    EXPECT_FALSE(DeCompressFile(path, out, false, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(out.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedJpeg, testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegHelpers, MissingFileIsRefused) {
    Image32 out;
    std::string err;
    EXPECT_FALSE(DeCompressFile("/nonexistent/x.jpg", out, false, &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
    int w, h;
    EXPECT_FALSE(readJpegSize("/nonexistent/x.jpg", w, h));
}

struct FitCase {
    const char* name;
    int w, h;
    FramePlacement want;
};

const FitCase kFits[] = {
        {"Smaller800x600", 800, 600, {112, 84, 800, 600}},
        {"Snapshot640x480", 640, 480, {192, 144, 640, 480}},
        {"Exact1024x768", 1024, 768, {0, 0, 1024, 768}},
        {"Low1024x500", 1024, 500, {0, 134, 1024, 500}},
        {"Double2048x1536", 2048, 1536, {0, 0, 1024, 768}},
        {"Wide1600x900", 1600, 900, {0, 96, 1024, 576}},
        {"Wide2048x768", 2048, 768, {0, 192, 1024, 384}},
        {"Tall600x1200", 600, 1200, {320, 0, 384, 768}},
        {"OnePixel", 1, 1, {511, 383, 1, 1}},
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.w << "x" << c.h; }

class FitIntoFrame : public testing::TestWithParam<FitCase> {};

TEST_P(FitIntoFrame, PlacesAndDrawsOnBlack) {
    const auto& c = GetParam();
    const FramePlacement p = framePlacement(c.w, c.h);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);

    Image32 white{c.w, c.h, std::vector<uint8_t>(std::size_t(c.w) * c.h * 4, 255)};
    std::vector<uint8_t> frame(kFrameBytes, 0);
    const FramePlacement drawn = fillblack(white.pixels.data(), c.w, c.h, frame.data());
    EXPECT_EQ(drawn.width, p.width);
    auto at = [&](int x, int y) { return frame[(std::size_t(y) * kFrameWidth + x) * 4 + 1]; };
    EXPECT_GT(at(p.x, p.y), 240);
    EXPECT_GT(at(p.x + p.width - 1, p.y + p.height - 1), 240);
    if (p.x > 0) {
        EXPECT_EQ(at(p.x - 1, p.y), 0);
    }
    if (p.y > 0) {
        EXPECT_EQ(at(p.x, p.y - 1), 0);
    }
    if (p.x + p.width < kFrameWidth) {
        EXPECT_EQ(at(p.x + p.width, p.y), 0);
    }
    if (p.y + p.height < kFrameHeight) {
        EXPECT_EQ(at(p.x, p.y + p.height), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitIntoFrame, testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FitIntoFrame, AnExactFrameIsCopiedUnchanged) {
    const Image32 src = gradient(1024, 768);
    std::vector<uint8_t> frame(kFrameBytes, 0);
    fillblack(src.pixels.data(), 1024, 768, frame.data());
    EXPECT_EQ(frame, src.pixels);
}

TEST(TiffFile, WritesThePictureAsRgb) {
    TempDir dir;
    const std::string path = dir.file("Snapshot.tiff");
    const Image32 src = gradient(40, 30);
    ASSERT_TRUE(createTIFFImageFile(path, src.pixels.data(), 40, 30, 32));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
    std::vector<uint32_t> rgba(40 * 30);
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    for (int y : {0, 17, 29})
        for (int x : {0, 21, 39}) {
            const uint32_t v = rgba[std::size_t(y) * 40 + x];
            const uint8_t* p = &src.pixels[(std::size_t(y) * 40 + x) * 4];
            EXPECT_EQ(TIFFGetR(v), p[2]);
            EXPECT_EQ(TIFFGetG(v), p[1]);
            EXPECT_EQ(TIFFGetB(v), p[0]);
        }
}

TEST(TiffFile, SixteenBitPixelsAreExpanded) {
    TempDir dir;
    const std::string path = dir.file("s.tiff");
    const uint16_t px[2] = {0x7C00, 0x001F};  // red, blue
    ASSERT_TRUE(createTIFFImageFile(path, reinterpret_cast<const uint8_t*>(px), 2, 1, 16));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t rgba[2];
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, 2, 1, rgba, ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    EXPECT_EQ(TIFFGetR(rgba[0]), 255u);
    EXPECT_EQ(TIFFGetB(rgba[0]), 0u);
    EXPECT_EQ(TIFFGetB(rgba[1]), 255u);
}

TEST(TiffFile, OtherDepthsAreRefused) {
    TempDir dir;
    std::vector<uint8_t> px(64);
    EXPECT_FALSE(createTIFFImageFile(dir.file("x.tiff"), px.data(), 4, 4, 24));
    EXPECT_FALSE(fs::exists(dir.file("x.tiff")));
}

TEST(TiffFile, ReplacesALinkInsteadOfFollowingIt) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    writeBytes(victim, {1, 2, 3});
    const std::string path = dir.file("Snapshot.tiff");
    fs::create_symlink(victim, path);
    const Image32 src = gradient(8, 8);
    ASSERT_TRUE(createTIFFImageFile(path, src.pixels.data(), 8, 8, 32));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(fs::file_size(victim), 3u);
    // The same holds for the JPEG file.
    fs::remove(path);
    fs::create_symlink(victim, path);
    const std::vector<uint8_t> bytes(100, 7);
    ASSERT_TRUE(writeFileReplacing(path, bytes.data(), bytes.size()));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(fs::file_size(path), 100u);
    EXPECT_EQ(fs::file_size(victim), 3u);
}

TEST(TiffFile, AnUnwritableFolderGivesFalse) {
    const Image32 src = gradient(8, 8);
    std::string err;
    EXPECT_FALSE(createTIFFImageFile("/nonexistent/dir/s.tiff", src.pixels.data(), 8, 8, 32, &err));
    EXPECT_FALSE(err.empty());
}

TEST(FlipRows, SwapsRowsAroundTheMiddle) {
    for (int rows : {1, 3, 4}) {
        std::vector<uint8_t> b;
        for (int r = 0; r < rows; ++r) b.insert(b.end(), 8, uint8_t(r));  // 2 pixels of 4 bytes
        flipImageData2(2, rows, 4, b.data());
        for (int r = 0; r < rows; ++r) EXPECT_EQ(b[std::size_t(r) * 8], rows - 1 - r) << rows;
    }
}

}  // namespace
}  // namespace zev::media

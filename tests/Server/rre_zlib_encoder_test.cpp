// RRE, CoRRE and Zlib encoders on their own: the bytes they append for
// pictures in the viewer's format, their rectangle counts, and what they do
// when the pixels or the memory are not there.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Server/encoder.h"
#include "Server/rfb_log.h"
#include "Server/rre_encoder.h"
#include "Server/viewer_stats.h"
#include "Server/wire.h"
#include "Server/zlib_encoder.h"
#include "platform/memory/memory_log_sink.h"

namespace zev::test {
namespace {

using server::EncodeParams;
using server::EncodeRect;
using server::PixelFormat;
using server::UpdateBuffer;

// A picture already in the viewer's format (bpp / 8 bytes a pixel); a read
// that fails writes black, as the real pixel source does.
class FakeSource : public server::PixelSource {
public:
    FakeSource(int w, int h, int bytesPerPixel) : w_(w), h_(h), B_(bytesPerPixel), px_(size_t(w) * h * B_) {}
    void set(int x, int y, uint32_t v) { std::memcpy(&px_[(size_t(y) * w_ + x) * B_], &v, size_t(B_)); }
    uint32_t get(int x, int y) const {
        uint32_t v = 0;
        std::memcpy(&v, &px_[(size_t(y) * w_ + x) * B_], size_t(B_));
        return v;
    }
    bool readPixels(uint8_t* dst, int x, int y, int w, int h) override {
        ++reads;
        if (fail || x + w > w_ || y + h > h_) {
            std::memset(dst, 0, size_t(w) * h * B_);
            return false;
        }
        for (int row = 0; row < h; ++row)
            std::memcpy(dst + size_t(row) * w * B_, &px_[(size_t(y + row) * w_ + x) * B_], size_t(w) * B_);
        return true;
    }
    bool readFramePixels(uint8_t* dst, int, int, int w, int h) override {
        std::memset(dst, 0, size_t(w) * h * 4);
        return false;
    }
    const server::PixelTranslation* translation() const override { return nullptr; }
    bool fail = false;
    int reads = 0;

private:
    int w_, h_, B_;
    std::vector<uint8_t> px_;
};

PixelFormat formatOf(int bpp) {
    PixelFormat f;
    f.bitsPerPixel = uint8_t(bpp);
    f.depth = uint8_t(bpp == 32 ? 24 : bpp);
    return f;
}

// An update buffer of `capacity` bytes whose flushes are collected.
struct Sink {
    explicit Sink(size_t capacity) : buf(capacity) {}
    UpdateBuffer update() {
        return UpdateBuffer(
                buf, fill,
                [this] {
                    sent.insert(sent.end(), buf.begin(), buf.begin() + fill);
                    ++flushes;
                },
                false);
    }
    std::vector<uint8_t> all() const {
        std::vector<uint8_t> a = sent;
        a.insert(a.end(), buf.begin(), buf.begin() + fill);
        return a;
    }
    std::vector<uint8_t> buf;
    int fill = 0;
    std::vector<uint8_t> sent;
    int flushes = 0;
};

struct Encoded {
    struct Rect {
        int x, y, w, h;
        int32_t encoding;
        uint32_t subrects;          // RRE and CoRRE
        std::vector<uint8_t> body;  // after the header (and the RRE count or Zlib length)
    };
    std::vector<Rect> rects;
    std::string error;
};

// Splits the bytes into rectangles, each of one of the four encodings.
Encoded parse(const std::vector<uint8_t>& bytes, int B, int count) {
    Encoded out;
    server::WireReader in(bytes.data(), bytes.size());
    for (int i = 0; i < count; ++i) {
        Encoded::Rect r{};
        r.x = int(in.u16()), r.y = int(in.u16()), r.w = int(in.u16()), r.h = int(in.u16());
        r.encoding = in.s32();
        size_t n = 0;
        if (r.encoding == 0) {
            n = size_t(r.w) * r.h * B;
        } else if (r.encoding == 2 || r.encoding == 4) {
            r.subrects = in.u32();
            n = size_t(B) + r.subrects * (size_t(B) + (r.encoding == 2 ? 8 : 4));
        } else if (r.encoding == 6) {
            n = in.u32();
        } else {
            out.error = "encoding " + std::to_string(r.encoding);
            return out;
        }
        const uint8_t* p = in.take(n);
        if (!p) {
            out.error = "short rectangle " + std::to_string(i);
            return out;
        }
        r.body.assign(p, p + n);
        out.rects.push_back(std::move(r));
    }
    if (in.left() != 0) out.error = std::to_string(in.left()) + " bytes after the rectangles";
    return out;
}

// Decodes the rectangles into a w x h picture of B-byte pixels (one inflate
// stream for all Zlib rectangles, as a viewer keeps).
class Decoder {
public:
    Decoder(int w, int h, int B) : w_(w), B_(B), px_(size_t(w) * h * B, 0xEE) { inflateInit(&z_); }
    ~Decoder() { inflateEnd(&z_); }
    uint32_t get(int x, int y) const {
        uint32_t v = 0;
        std::memcpy(&v, &px_[(size_t(y) * w_ + x) * B_], size_t(B_));
        return v;
    }
    std::string apply(const Encoded& e) {
        if (!e.error.empty()) return e.error;
        for (const auto& r : e.rects) {
            const uint8_t* b = r.body.data();
            if (r.encoding == 0) {
                put(r, b);
            } else if (r.encoding == 2 || r.encoding == 4) {
                const bool c = r.encoding == 4;
                paint(r.x, r.y, r.w, r.h, b);
                const uint8_t* s = b + B_;
                for (uint32_t i = 0; i < r.subrects; ++i, s += B_ + (c ? 4 : 8)) {
                    const uint8_t* q = s + B_;
                    const int sx = c ? q[0] : q[0] << 8 | q[1], sy = c ? q[1] : q[2] << 8 | q[3];
                    const int sw = c ? q[2] : q[4] << 8 | q[5], sh = c ? q[3] : q[6] << 8 | q[7];
                    if (sx + sw > r.w || sy + sh > r.h) return "subrectangle outside";
                    paint(r.x + sx, r.y + sy, sw, sh, s);
                }
            } else {
                std::vector<uint8_t> out(size_t(r.w) * r.h * B_ + 1);
                z_.next_in = const_cast<uint8_t*>(b);
                z_.avail_in = uInt(r.body.size());
                z_.next_out = out.data();
                z_.avail_out = uInt(out.size());
                const int ret = inflate(&z_, Z_SYNC_FLUSH);
                if (ret != Z_OK || z_.avail_in != 0 || z_.avail_out != 1) return "inflate failed";
                put(r, out.data());
            }
        }
        return "";
    }

private:
    void put(const Encoded::Rect& r, const uint8_t* p) {
        for (int row = 0; row < r.h; ++row)
            std::memcpy(&px_[(size_t(r.y + row) * w_ + r.x) * B_], p + size_t(row) * r.w * B_, size_t(r.w) * B_);
    }
    void paint(int x, int y, int w, int h, const uint8_t* pixel) {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) std::memcpy(&px_[(size_t(row) * w_ + col) * B_], pixel, size_t(B_));
    }
    int w_, B_;
    std::vector<uint8_t> px_;
    z_stream z_{};
};

// Encodes rectangle r of `src` with `enc` into a roomy update buffer; what
// the encoder logs goes to `log` (none: nowhere).
struct Encoding {
    Encoding(server::Encoder& enc, FakeSource& src, int bpp, const EncodeRect& r, size_t capacity = 1 << 22,
             server::EncodeLog log = {})
        : sink(capacity) {
        const PixelFormat f = formatOf(bpp);
        UpdateBuffer u = sink.update();
        const EncodeParams p{f, 100, src, stats, std::move(log)};
        ok = enc.writeRect(r, u, p);
        parsed = parse(sink.all(), bpp / 8, int(enc.rectCount(r.w, r.h)));
    }
    Encoding(server::Encoder& enc, FakeSource& src, int bpp, const EncodeRect& r, server::EncodeLog log)
        : Encoding(enc, src, bpp, r, 1 << 22, std::move(log)) {}
    server::ViewerStats stats{};
    Sink sink;
    bool ok = false;
    Encoded parsed;
};

// Fills `src` with a picture that every encoding must carry: flat areas,
// boxes, single pixels and noise.
void busyPicture(FakeSource& src, int w, int h, int bpp, unsigned seed) {
    std::mt19937 rng(seed);
    const uint32_t mask = bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = 0x123456 & mask;
            if (x > w * 3 / 4 && y < h / 5)
                v = uint32_t(rng()) & mask;  // noise
            else if ((x / 7 + y / 5) % 3 == 0)
                v = 0xA0B0C0 & mask;  // boxes
            else if (rng() % 97 == 0)
                v = uint32_t(rng()) & mask;  // speckles
            src.set(x, y, v);
        }
}

struct RoundTripCase {
    const char* name;
    int32_t encoding;
    int bpp;
    int w, h;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

std::unique_ptr<server::Encoder> make(int32_t encoding) {
    if (encoding == 6) return std::make_unique<server::ZlibEncoder>();
    return std::make_unique<server::RreEncoder>(encoding == 4);
}

TEST_P(RoundTripTest, DecodedPictureEqualsTheSource) {
    const RoundTripCase& c = GetParam();
    FakeSource src(c.w, c.h, c.bpp / 8);
    busyPicture(src, c.w, c.h, c.bpp, 7);
    auto enc = make(c.encoding);
    Decoder dec(c.w, c.h, c.bpp / 8);
    // Twice with the same encoder: its buffers and (Zlib) its stream carry on.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) busyPicture(src, c.w, c.h, c.bpp, 11);
        Encoding run(*enc, src, c.bpp, {0, 0, c.w, c.h});
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(dec.apply(run.parsed), "");
        bool coded = false;
        for (const auto& r : run.parsed.rects) coded = coded || r.encoding == c.encoding;
        EXPECT_TRUE(coded) << "every rectangle went as Raw";
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(dec.get(x, y), src.get(x, y)) << x << "," << y << " pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(
        Pictures, RoundTripTest,
        ::testing::Values(RoundTripCase{"RRE_32", 2, 32, 70, 50}, RoundTripCase{"RRE_16", 2, 16, 70, 50},
                          RoundTripCase{"RRE_8", 2, 8, 70, 50}, RoundTripCase{"CoRRE_32", 4, 32, 130, 100},
                          RoundTripCase{"CoRRE_16", 4, 16, 130, 100}, RoundTripCase{"CoRRE_8", 4, 8, 130, 100},
                          RoundTripCase{"Zlib_32", 6, 32, 300, 230}, RoundTripCase{"Zlib_16", 6, 16, 300, 230},
                          RoundTripCase{"Zlib_8", 6, 8, 300, 230}),
        [](const auto& info) { return std::string(info.param.name); });

// --- RRE and CoRRE edge cases ---

struct RreCase {
    const char* name;
    bool compact;
    int bpp, w, h;
    std::vector<uint32_t> pixels;  // row after row
    int32_t wantEncoding;          // 0 when the rectangle must go as Raw
    uint32_t wantBackground;
    // Subrectangles expected, in order: x, y, w, h (empty: not checked).
    std::vector<std::array<int, 4>> wantSubrects;
    size_t wantBytes;  // the whole rectangle on the wire
};

class RreEdgeTest : public ::testing::TestWithParam<RreCase> {};

TEST_P(RreEdgeTest, EncodesAsThePictureAsks) {
    const RreCase& c = GetParam();
    FakeSource src(c.w, c.h, c.bpp / 8);
    for (int i = 0; i < c.w * c.h; ++i) src.set(i % c.w, i / c.w, c.pixels[size_t(i)]);
    server::RreEncoder enc(c.compact);
    Encoding run(enc, src, c.bpp, {0, 0, c.w, c.h});
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.parsed.error, "");
    ASSERT_EQ(run.parsed.rects.size(), 1u);
    const auto& r = run.parsed.rects[0];
    EXPECT_EQ(r.encoding, c.wantEncoding);
    EXPECT_EQ(run.sink.all().size(), c.wantBytes);
    if (c.wantEncoding == 0) return;
    const int B = c.bpp / 8;
    uint32_t bg = 0;
    std::memcpy(&bg, r.body.data(), size_t(B));
    EXPECT_EQ(bg, c.wantBackground);
    if (c.wantSubrects.empty()) return;
    ASSERT_EQ(r.subrects, c.wantSubrects.size());
    const uint8_t* s = r.body.data() + B;
    for (const auto& want : c.wantSubrects) {
        const uint8_t* q = s + B;
        const std::array<int, 4> got =
                c.compact ? std::array<int, 4>{q[0], q[1], q[2], q[3]}
                          : std::array<int, 4>{int(server::load16(q)), int(server::load16(q + 2)),
                                               int(server::load16(q + 4)), int(server::load16(q + 6))};
        EXPECT_EQ(got, want);
        s += B + (c.compact ? 4 : 8);
    }
    // The statistics count the rectangle as sent.
    EXPECT_EQ(run.stats.rectsByEncoding[c.wantEncoding].load(), 1);
    EXPECT_EQ(run.stats.bytesByEncoding[c.wantEncoding].load(), int64_t(c.wantBytes));
}

constexpr uint32_t A = 0x00112233, C = 0x00AABBCC, D = 0x00445566, E = 0x00778899;
const std::vector<uint32_t> kLShape = {A, A, A, A, A,  //
                                       A, C, C, C, A,  //
                                       A, C, C, A, A,  //
                                       A, A, A, A, A};
const std::vector<uint32_t> kTie = {A, A, A, A,  //
                                    A, C, C, A,  //
                                    A, C, A, A,  //
                                    A, A, A, A};

INSTANTIATE_TEST_SUITE_P(
        Cases, RreEdgeTest,
        ::testing::Values(
                // One colour: the count 0 and the background only.
                RreCase{"OneColourRRE32", false, 32, 4, 3, std::vector<uint32_t>(12, C), 2, C, {}, 12 + 4 + 4},
                // The top-left pixel is the background even when another colour covers the rest.
                RreCase{"TopLeftIsBackground16",
                        false,
                        16,
                        8,
                        8,
                        [] {
                            std::vector<uint32_t> v(64, 0xBEEF);
                            v[0] = 0x1234;
                            return v;
                        }(),
                        2,
                        0x1234,
                        {{1, 0, 7, 8}, {0, 1, 1, 7}},
                        12 + 4 + 2 + 2 * 10},
                RreCase{"TopLeftIsBackground32",
                        false,
                        32,
                        3,
                        3,
                        {A, C, C, C, C, C, C, C, C},
                        2,
                        A,
                        {{1, 0, 2, 3}, {0, 1, 1, 2}},
                        12 + 4 + 4 + 2 * 12},
                // 8 bits: the most frequent value, not the top-left one.
                RreCase{"MostFrequentByte8",
                        false,
                        8,
                        12,
                        3,
                        [] {
                            std::vector<uint32_t> v(36, 0x0B);
                            v[0] = v[3] = 0x0A;
                            return v;
                        }(),
                        2,
                        0x0B,
                        {{0, 0, 1, 1}, {3, 0, 1, 1}},
                        12 + 4 + 1 + 2 * 9},
                // Four colours in 2x2: the first subrectangle makes 16 bytes (accepted), the second 28: Raw.
                RreCase{"FourColours2x2GoesRaw", false, 32, 2, 2, {A, C, D, E}, 0, 0, {}, 12 + 16},
                // Taller beats wider when larger: V (2x2) then the rest of row 1.
                RreCase{"TallerCandidateWins",
                        false,
                        32,
                        5,
                        4,
                        kLShape,
                        2,
                        A,
                        {{1, 1, 2, 2}, {3, 1, 1, 1}},
                        12 + 4 + 4 + 24},
                RreCase{"TallerCandidateWinsCoRRE",
                        true,
                        32,
                        5,
                        4,
                        kLShape,
                        4,
                        A,
                        {{1, 1, 2, 2}, {3, 1, 1, 1}},
                        12 + 4 + 4 + 16},
                // Equal areas: V (1x2), then the pixel to its right.
                RreCase{"TieGoesToTheTaller",
                        false,
                        32,
                        4,
                        4,
                        kTie,
                        2,
                        A,
                        {{1, 1, 1, 2}, {2, 1, 1, 1}},
                        12 + 4 + 4 + 24},
                // CoRRE at 32 bits: background + 8 bytes a subrectangle up to w x h x 4.
                RreCase{"CoRREUpToTheRawSize", true, 32, 4, 1, {A, C, A, A}, 4, A, {{1, 0, 1, 1}}, 12 + 4 + 4 + 8},
                RreCase{"CoRREBeyondTheRawSizeGoesRaw", true, 32, 4, 1, {A, C, A, C}, 0, 0, {}, 12 + 16},
                // RRE at 32 bits: 12 bytes a subrectangle, the same limit.
                RreCase{"RREUpToTheRawSize", false, 32, 4, 1, {A, C, A, A}, 2, A, {{1, 0, 1, 1}}, 12 + 4 + 4 + 12},
                RreCase{"RREBeyondTheRawSizeGoesRaw", false, 32, 4, 1, {A, C, A, C}, 0, 0, {}, 12 + 16}),
        [](const auto& info) { return std::string(info.param.name); });

TEST(RreEncoder, BackgroundAt8BitsIsTheFirstToLeadTheCount) {
    const uint8_t abba[] = {0x0A, 0x0B, 0x0B, 0x0A};
    EXPECT_EQ(server::rreBackground(abba, 4, 1), 0x0Bu);
    const uint8_t baab[] = {0x0B, 0x0A, 0x0A, 0x0B};
    EXPECT_EQ(server::rreBackground(baab, 4, 1), 0x0Au);
    const uint16_t topLeft[] = {0x1111, 0x2222, 0x2222, 0x2222};
    EXPECT_EQ(server::rreBackground(reinterpret_cast<const uint8_t*>(topLeft), 4, 2), 0x1111u);
}

TEST(CorreEncoder, CutsIntoPiecesOf48FromTheTopLeft) {
    FakeSource src(100, 100, 4);
    server::RreEncoder enc(true);
    EXPECT_EQ(enc.rectCount(100, 100), 9);
    EXPECT_EQ(enc.rectCount(48, 48), 1);
    EXPECT_EQ(enc.rectCount(49, 1), 2);
    Encoding run(enc, src, 32, {0, 0, 100, 100});
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.parsed.error, "");
    std::vector<std::array<int, 4>> got;
    for (const auto& r : run.parsed.rects) got.push_back({r.x, r.y, r.w, r.h});
    const std::vector<std::array<int, 4>> want = {{0, 0, 48, 48},  {48, 0, 48, 48},  {96, 0, 4, 48},
                                                  {0, 48, 48, 48}, {48, 48, 48, 48}, {96, 48, 4, 48},
                                                  {0, 96, 48, 4},  {48, 96, 48, 4},  {96, 96, 4, 4}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(server::RreEncoder(false).rectCount(100, 100), 1);
}

// --- Zlib strips ---

struct StripCase {
    const char* name;
    int w, h;
    long rects;
    int firstRows;
};

class ZlibStripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(ZlibStripTest, CountsItsStrips) {
    const StripCase& c = GetParam();
    server::ZlibEncoder enc;
    EXPECT_EQ(enc.rectCount(c.w, c.h), c.rects);
    EXPECT_EQ(server::zlibStripRows(c.w), c.firstRows);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZlibStripTest,
                         ::testing::Values(StripCase{"W1024x768", 1024, 768, 24, 32},
                                           StripCase{"W1400x1050", 1400, 1050, 46, 23},
                                           StripCase{"W16383x5", 16383, 5, 3, 2},
                                           StripCase{"W16384x10", 16384, 10, 5, 2},
                                           StripCase{"W1x70000", 1, 70000, 3, 32768}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every strip is one Zlib rectangle; each whole strip is flushed as it is
// made, the short last one waits for the rest of the update.
struct FlushCase {
    const char* name;
    int w, h;
    size_t rects;
    int rows, lastRows;
    int flushes;
};

class ZlibFlushTest : public ::testing::TestWithParam<FlushCase> {};

TEST_P(ZlibFlushTest, WholeStripsGoOutAsTheyAreMade) {
    const FlushCase& c = GetParam();
    FakeSource src(c.w, c.h, 4);
    server::ZlibEncoder enc;
    Encoding run(enc, src, 32, {0, 0, c.w, c.h});
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.parsed.error, "");
    ASSERT_EQ(run.parsed.rects.size(), c.rects);
    for (size_t i = 0; i < c.rects; ++i) {
        const auto& r = run.parsed.rects[i];
        EXPECT_EQ(r.encoding, 6) << i;
        EXPECT_EQ(r.y, int(i) * c.rows) << i;
        EXPECT_EQ(r.w, c.w) << i;
        EXPECT_EQ(r.h, i + 1 == c.rects ? c.lastRows : c.rows) << i;
    }
    EXPECT_EQ(run.sink.flushes, c.flushes);
    EXPECT_EQ(run.stats.rectsByEncoding[6].load(), int64_t(c.rects));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZlibFlushTest,
                         ::testing::Values(FlushCase{"W1024x768", 1024, 768, 24, 32, 32, 24},
                                           FlushCase{"W1400x1050", 1400, 1050, 46, 23, 15, 45},
                                           FlushCase{"W16384x5", 16384, 5, 3, 2, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file's contents ("" when there is none).
std::string readText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Times `what` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log one test hands its encoder runs, as the server hands its own.
class LogCapture {
public:
    server::EncodeLog sink() {
        return [this](const char* text) { server::rfbLog(log_, "%s", text); };
    }
    std::string text() const { return log_.text(); }
    size_t count(const std::string& what) const { return occurrences(text(), what); }

private:
    platform::MemoryLogSink log_;
};

TEST(ZlibEncoder, TinyStripsGoAsRawAlignedToThePixel) {
    FakeSource src(8, 8, 2);
    src.set(0, 0, 0xF800);
    server::ZlibEncoder enc;
    {
        Encoding run(enc, src, 16, {0, 0, 2, 2});
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(run.parsed.rects.size(), 1u);
        EXPECT_EQ(run.parsed.rects[0].encoding, 0);
        EXPECT_FALSE(enc.streamStarted());
    }
    {
        Encoding run(enc, src, 16, {0, 0, 5, 1});
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.parsed.rects[0].encoding, 6);
    }
    // An odd number of bytes already in the buffer: flushed before the Raw pixels.
    Sink sink(256);
    UpdateBuffer u = sink.update();
    u.advance(1);
    server::ViewerStats stats{};
    const PixelFormat f = formatOf(16);
    ASSERT_TRUE(enc.writeRect({0, 0, 2, 2}, u, {f, 100, src, stats}));
    EXPECT_EQ(sink.flushes, 1);
    EXPECT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(sink.fill, 12 + 8);
}

TEST(ZlibEncoder, FailedSetUpSendsRawAndIsTriedAgain) {
    LogCapture log;
    FakeSource src(40, 10, 4);
    busyPicture(src, 40, 10, 32, 3);
    server::ZlibEncoder enc;
    enc.initFn = [](z_stream*, int) { return Z_MEM_ERROR; };
    Decoder dec(40, 10, 4);
    // Two updates while the set-up fails: Raw each time, one log line.
    for (int update = 0; update < 2; ++update) {
        Encoding run(enc, src, 32, {0, 0, 40, 10}, log.sink());
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(run.parsed.rects.size(), 1u);
        EXPECT_EQ(run.parsed.rects[0].encoding, 0);
        ASSERT_EQ(dec.apply(run.parsed), "");
        EXPECT_FALSE(enc.streamStarted());
    }
    EXPECT_EQ(log.count("deflate set-up failed"), 1u) << log.text();
    enc.initFn = server::ZlibEncoder::defaultInit;
    Encoding run(enc, src, 32, {0, 0, 40, 10});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.parsed.rects[0].encoding, 6);
    ASSERT_EQ(dec.apply(run.parsed), "");
    EXPECT_EQ(dec.get(39, 9), src.get(39, 9));
}

// Deflate as if the output had room for only 40 bytes at each call: a
// strip's output comes in pieces, each ending with avail_out at 0.
int deflateIntoSmallRoom(z_stream* s, int flush) {
    const uInt room = s->avail_out, given = std::min<uInt>(room, 40);
    s->avail_out = given;
    const int ret = deflate(s, flush);
    if (s->avail_out != 0) s->avail_out += room - given;
    return ret;
}

// A flush that filled the output is not trusted as whole: the encoder makes
// room and lets deflate finish, and the viewer inflates every strip.
TEST(ZlibEncoder, FlushThatFillsTheOutputIsFinishedFirst) {
    FakeSource src(300, 230, 4);
    server::ZlibEncoder enc;
    enc.deflateFn = deflateIntoSmallRoom;
    Decoder dec(300, 230, 4);
    for (unsigned seed : {4u, 5u}) {
        busyPicture(src, 300, 230, 32, seed);
        Encoding run(enc, src, 32, {0, 0, 300, 230});
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(run.parsed.error, "");
        size_t longest = 0;
        for (const auto& r : run.parsed.rects) longest = std::max(longest, r.body.size());
        EXPECT_GT(longest, 40u) << "no strip needed a second round";
        ASSERT_EQ(dec.apply(run.parsed), "") << "seed " << seed;
        for (int y = 0; y < 230; ++y)
            for (int x = 0; x < 300; ++x) ASSERT_EQ(dec.get(x, y), src.get(x, y)) << x << "," << y;
    }
}

int failingDeflate(z_stream* s, int) {
    s->msg = const_cast<char*>("stand-in failure");
    return Z_STREAM_ERROR;
}

// A deflate error is logged and fails the rectangle with nothing of the
// strip appended; the next update starts a new stream (a new viewer's
// inflater follows it).
TEST(ZlibEncoder, DeflateErrorFailsTheRectangleAndEndsTheStream) {
    LogCapture log;
    FakeSource src(64, 40, 4);
    busyPicture(src, 64, 40, 32, 8);
    server::ZlibEncoder enc;
    enc.deflateFn = failingDeflate;
    {
        Encoding run(enc, src, 32, {0, 0, 64, 40}, log.sink());
        EXPECT_FALSE(run.ok);
        EXPECT_TRUE(run.sink.all().empty());
        EXPECT_FALSE(enc.streamStarted());
        EXPECT_EQ(run.stats.rectsByEncoding[6].load(), 0);
    }
    EXPECT_EQ(log.count("zlib deflation error: stand-in failure\n"), 1u) << log.text();
    enc.deflateFn = ::deflate;
    Decoder dec(64, 40, 4);
    Encoding run(enc, src, 32, {0, 0, 64, 40});
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(enc.streamStarted());
    ASSERT_EQ(dec.apply(run.parsed), "");
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(dec.get(x, y), src.get(x, y)) << x << "," << y;
}

// --- failures shared by the three ---

class FailureTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(FailureTest, FailedPixelFetchSendsBlackNotOldPixels) {
    for (int bpp : {8, 16, 32}) {
        FakeSource src(60, 50, bpp / 8);
        busyPicture(src, 60, 50, bpp, 5);
        auto enc = make(GetParam());
        Decoder dec(60, 50, bpp / 8);
        {
            Encoding warm(*enc, src, bpp, {0, 0, 60, 50});
            ASSERT_EQ(dec.apply(warm.parsed), "");
        }
        src.fail = true;
        Encoding run(*enc, src, bpp, {0, 0, 60, 50});
        ASSERT_TRUE(run.ok) << bpp;
        ASSERT_EQ(dec.apply(run.parsed), "") << bpp;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x) ASSERT_EQ(dec.get(x, y), 0u) << x << "," << y << " at " << bpp;
    }
}

void* refuse(void*, size_t) { return nullptr; }

TEST_P(FailureTest, BufferThatCannotGrowFailsTheRectangleCleanly) {
    FakeSource src(64, 64, 4);
    busyPicture(src, 64, 64, 32, 9);
    auto enc = make(GetParam());
    auto setRealloc = [&](server::EncodeBuffer::ReallocFn fn) {
        if (auto* z = dynamic_cast<server::ZlibEncoder*>(enc.get())) z->reallocFn = fn;
        if (auto* r = dynamic_cast<server::RreEncoder*>(enc.get())) r->reallocFn = fn;
    };
    auto sizes = [&] {
        if (auto* z = dynamic_cast<server::ZlibEncoder*>(enc.get()))
            return std::pair(z->input.size(), z->output.size());
        auto* r = dynamic_cast<server::RreEncoder*>(enc.get());
        return std::pair(r->before.size(), r->after.size());
    };
    // Nothing yet, no memory: the rectangle fails and nothing is appended.
    setRealloc(refuse);
    {
        Encoding run(*enc, src, 32, {0, 0, 16, 4});
        EXPECT_FALSE(run.ok);
        EXPECT_TRUE(run.sink.all().empty());
        EXPECT_EQ(sizes(), std::pair(size_t(0), size_t(0)));
    }
    // Grown for a small rectangle, then refused for a larger one: the old size stays.
    setRealloc(std::realloc);
    Decoder dec(64, 64, 4);
    {
        Encoding run(*enc, src, 32, {0, 0, 16, 4});
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(dec.apply(run.parsed), "");
    }
    const auto grown = sizes();
    setRealloc(refuse);
    {
        Encoding run(*enc, src, 32, {0, 0, 64, 64});
        EXPECT_FALSE(run.ok);
        EXPECT_TRUE(run.sink.all().empty());
        EXPECT_EQ(sizes(), grown);
    }
    // The smaller rectangle still encodes (and a Zlib viewer still inflates it).
    Encoding run(*enc, src, 32, {0, 4, 16, 4});
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(dec.apply(run.parsed), "");
    for (int y = 4; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(dec.get(x, y), src.get(x, y));
}

INSTANTIATE_TEST_SUITE_P(Encoders, FailureTest, ::testing::Values(2, 4, 6), [](const auto& info) {
    return std::string(info.param == 2 ? "RRE" : info.param == 4 ? "CoRRE" : "Zlib");
});

// --- working buffers: sized for the viewer's bytes, nothing allocated once warm ---

std::atomic<int> bufferGrowths{0}, streamAllocations{0};
void* countingRealloc(void* p, size_t n) {
    ++bufferGrowths;
    return std::realloc(p, n);
}
voidpf countingZalloc(voidpf, uInt items, uInt size) {
    ++streamAllocations;
    return std::calloc(items, size);
}
void countingZfree(voidpf, voidpf p) { std::free(p); }
int countingInit(z_stream* s, int level) {
    s->zalloc = countingZalloc;
    s->zfree = countingZfree;
    return server::ZlibEncoder::defaultInit(s, level);
}

struct WarmCase {
    const char* name;
    int32_t encoding;
    int bpp;
};

class WarmEncoderTest : public ::testing::TestWithParam<WarmCase> {};

// The buffers hold exactly what the pixel source writes for the viewer's
// format (one strip for Zlib, one 48 x 48 piece for CoRRE, the rectangle for
// RRE), and a warm encoder grows nothing: neither its buffers nor (Zlib) its stream.
TEST_P(WarmEncoderTest, SizedForTheViewersBytesAndAllocatesNothingOnceWarm) {
    const WarmCase& c = GetParam();
    const int w = 1024, h = 70, B = c.bpp / 8;
    FakeSource src(w, h, B);
    auto enc = make(c.encoding);
    auto* zlib = dynamic_cast<server::ZlibEncoder*>(enc.get());
    auto* rre = dynamic_cast<server::RreEncoder*>(enc.get());
    if (zlib) {
        zlib->reallocFn = countingRealloc;
        zlib->initFn = countingInit;
    } else {
        rre->reallocFn = countingRealloc;
    }
    Decoder dec(w, h, B);
    auto encode = [&](unsigned seed, const EncodeRect& r) {
        busyPicture(src, w, h, c.bpp, seed);
        Encoding run(*enc, src, c.bpp, r);
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(dec.apply(run.parsed), "");
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) ASSERT_EQ(dec.get(x, y), src.get(x, y)) << x << "," << y;
    };
    ASSERT_NO_FATAL_FAILURE(encode(1, {0, 0, w, h}));
    if (zlib) {
        EXPECT_EQ(zlib->input.size(), size_t(w) * server::zlibStripRows(w) * B);
        EXPECT_GT(streamAllocations.load(), 0);
    } else if (c.encoding == 4) {
        EXPECT_EQ(rre->before.size(), size_t(48 * 48 * B));
    } else {
        EXPECT_EQ(rre->before.size(), size_t(w) * h * B);
    }
    bufferGrowths = 0;
    streamAllocations = 0;
    for (unsigned seed : {2u, 3u, 4u}) ASSERT_NO_FATAL_FAILURE(encode(seed, {0, 0, w, h}));
    ASSERT_NO_FATAL_FAILURE(encode(5, {100, 10, 300, 40}));
    EXPECT_EQ(bufferGrowths.load(), 0);
    EXPECT_EQ(streamAllocations.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Encoders, WarmEncoderTest,
                         ::testing::Values(WarmCase{"RRE_32", 2, 32}, WarmCase{"RRE_16", 2, 16},
                                           WarmCase{"RRE_8", 2, 8}, WarmCase{"CoRRE_32", 4, 32},
                                           WarmCase{"CoRRE_16", 4, 16}, WarmCase{"CoRRE_8", 4, 8},
                                           WarmCase{"Zlib_32", 6, 32}, WarmCase{"Zlib_16", 6, 16},
                                           WarmCase{"Zlib_8", 6, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

void* refuseMemory(void*, size_t) { return nullptr; }

struct OwnLogCase {
    const char* name;
    std::function<std::unique_ptr<server::Encoder>()> make;  // an encoder set up to fail
    const char* line;                                        // what it must write
};

class EncoderOwnLog : public ::testing::TestWithParam<OwnLogCase> {};

// An encoder that gives a rectangle up says why in the log it is handed,
// and writes nothing to the process's log file itself.
TEST_P(EncoderOwnLog, FailureIsWrittenToTheLogItIsGiven) {
    const OwnLogCase& c = GetParam();
    // The process's log file: the one log an encoder could reach by itself.
    const std::string processLog = server::processLog().path();
    const size_t before = occurrences(readText(processLog), c.line);
    FakeSource src(64, 40, 4);
    busyPicture(src, 64, 40, 32, 8);
    const std::unique_ptr<server::Encoder> enc = c.make();
    Sink sink(1 << 20);
    UpdateBuffer u = sink.update();
    server::ViewerStats stats{};
    const PixelFormat f = formatOf(32);
    std::vector<std::string> given;
    const EncodeParams p{f, 100, src, stats, [&given](const char* text) { given.emplace_back(text); }};
    EXPECT_FALSE(enc->writeRect({0, 0, 64, 40}, u, p));
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0], c.line);
    EXPECT_EQ(occurrences(readText(processLog), c.line), before);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderOwnLog,
                         ::testing::Values(OwnLogCase{"RreWithoutMemory",
                                                      [] {
                                                          auto e = std::make_unique<server::RreEncoder>(false);
                                                          e->reallocFn = refuseMemory;
                                                          return std::unique_ptr<server::Encoder>(std::move(e));
                                                      },
                                                      "rfbSendRectEncodingRRE: no memory for a 64x40 rectangle\n"},
                                           OwnLogCase{"ZlibDeflateError",
                                                      [] {
                                                          auto e = std::make_unique<server::ZlibEncoder>();
                                                          e->deflateFn = failingDeflate;
                                                          return std::unique_ptr<server::Encoder>(std::move(e));
                                                      },
                                                      "zlib deflation error: stand-in failure\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev::test

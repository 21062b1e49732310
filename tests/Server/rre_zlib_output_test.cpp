// RRE, CoRRE and Zlib from the output thread to the simulated gateway over
// real sockets: the decoded picture equals the published frame in the
// viewer's format, and a gateway that joins a Zlib run late inflates its own
// stream.
#include <random>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/encoder_install.h"
#include "Server/output_fixture.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "Server/tight_output.h"
#include "gateway/rfb_framebuffer.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_screen_reader.h"
#include "support/frame_wait.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;
using gateway::ViewerPixelFormat;

constexpr int kW = 160, kH = 120;

// A colour as a viewer of `f` sees it: each component rounded to the
// format's maximum, then scaled back to 8 bits the way the viewer decodes.
uint32_t asSeenIn(uint32_t rgb, const ViewerPixelFormat& f) {
    auto c = [](uint32_t v, int max) {
        const uint32_t q = (v * uint32_t(max) + 127) / 255;
        return q * 255 / uint32_t(max);
    };
    return c(rgb >> 16 & 0xFF, f.redMax) << 16 | c(rgb >> 8 & 0xFF, f.greenMax) << 8 | c(rgb & 0xFF, f.blueMax);
}

class RreZlibOutputTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        screen_ = std::make_shared<platform::MemoryScreenReader>(kW, kH);
        paint(1);
        ASSERT_NO_FATAL_FAILURE(startOutput(screen_, kW, kH));
        server::rfbInstallRreZlibEncoders(serverState());
    }

    // Flat areas, boxes, a noisy corner and speckles: every encoding uses
    // both its own form and (for the noise) its Raw fallback.
    void paint(unsigned seed) {
        std::mt19937 rng(seed);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint32_t v = 0x2050A0 + seed * 0x010101;
                if (x >= 120 && y < 24)
                    v = rng() & 0xFFFFFF;
                else if ((x / 9 + y / 7) % 3 == 0)
                    v = 0xF0E0C0;
                else if (rng() % 101 == 0)
                    v = rng() & 0xFFFFFF;
                expected_[size_t(y) * kW + x] = v;
                screen_->setPixel(x, y, v);
            }
    }

    // The first pixel where the viewer's picture is not the frame in its format.
    std::string mismatch(const RfbFramebuffer& fb, const ViewerPixelFormat& f) {
        if (fb.width() != kW || fb.height() != kH) return "size " + std::to_string(fb.width());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t want = asSeenIn(expected_[size_t(y) * kW + x], f);
                if (fb.at(x, y) != want) {
                    char t[96];
                    std::snprintf(t, sizeof t, "(%d,%d): %06X, not %06X", x, y, fb.at(x, y), want);
                    return t;
                }
            }
        return "";
    }

    // Reads whole frames until one made with `encoding` equals the frame.
    bool exactFrame(RfbFramebuffer& fb, RfbViewer& v, int32_t encoding, const ViewerPixelFormat& f, std::string& why) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventCeilingMs);
        while (std::chrono::steady_clock::now() < end) {
            const int before = fb.rectsOf(encoding);
            if (!fb.readWholeFrame(v)) {
                why = fb.why();
                return false;
            }
            why = mismatch(fb, f);
            if (fb.rectsOf(encoding) > before && why.empty()) return true;
        }
        if (why.empty()) why = "no frame in encoding " + std::to_string(encoding);
        return false;
    }

    std::shared_ptr<platform::MemoryScreenReader> screen_;
    std::vector<uint32_t> expected_ = std::vector<uint32_t>(size_t(kW) * kH);
};

struct OutputCase {
    const char* name;
    int32_t encoding;
    std::vector<uint8_t> setPixelFormat;  // empty: the server's 32-bit format
    ViewerPixelFormat decode;
};

class RreZlibFormatTest : public RreZlibOutputTest, public ::testing::WithParamInterface<OutputCase> {};

// The first viewer picks the format and the encoding of every update; a
// second viewer joins once they are in effect and decodes what it gets.
TEST_P(RreZlibFormatTest, DecodedPictureIsTheFrameInTheViewersFormat) {
    const OutputCase& c = GetParam();
    RfbViewer first("127.0.0.2");
    RfbFramebuffer unused = connectViewer(first);
    first.setMaxBacklog(0);  // never read here: it must not hold the updates up
    if (!c.setPixelFormat.empty()) {
        ASSERT_TRUE(first.send(c.setPixelFormat));
    }
    ASSERT_TRUE(first.send(RfbViewer::setEncodings({c.encoding, 7, 0})));
    server::rfbClientRec* rec = recordOf(first);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rec->updateLock);
        return rec->viewerFormat.bitsPerPixel == c.decode.bitsPerPixel && rec->chosenEncoding == c.encoding;
    }));
    RfbViewer second("127.0.0.3");
    RfbFramebuffer fb = connectViewer(second, c.decode);
    std::string why;
    EXPECT_TRUE(exactFrame(fb, second, c.encoding, c.decode, why)) << c.name << ": " << why << "\n" << log();
    // A new picture arrives the same way.
    paint(2);
    EXPECT_TRUE(exactFrame(fb, second, c.encoding, c.decode, why)) << c.name << ": " << why;
    EXPECT_FALSE(second.closed());
    first.close();
}

std::vector<OutputCase> outputCases() {
    const auto rgb565 = RfbViewer::setPixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0);
    const auto rgb565big = RfbViewer::setPixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0);
    const auto bgr233 = RfbViewer::setPixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6);
    const auto colourMap = RfbViewer::setPixelFormat(8, 8, false, false, 0, 0, 0, 0, 0, 0);
    ViewerPixelFormat big = ViewerPixelFormat::rgb565();
    big.bigEndian = true;
    std::vector<OutputCase> cases;
    const std::pair<int32_t, const char*> encodings[] = {{2, "RRE"}, {4, "CoRRE"}, {6, "Zlib"}};
    static std::vector<std::string> names;
    for (const auto& [enc, name] : encodings) {
        const std::string n = name;
        cases.push_back({nullptr, enc, {}, {}});
        names.push_back(n + "_32");
        cases.push_back({nullptr, enc, rgb565, ViewerPixelFormat::rgb565()});
        names.push_back(n + "_16");
        cases.push_back({nullptr, enc, rgb565big, big});
        names.push_back(n + "_16_big_endian");
        cases.push_back({nullptr, enc, bgr233, ViewerPixelFormat::bgr233()});
        names.push_back(n + "_8");
        cases.push_back({nullptr, enc, colourMap, ViewerPixelFormat::bgr233()});
        names.push_back(n + "_colour_map");
    }
    for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[names.size() - cases.size() + i].c_str();
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Encodings, RreZlibFormatTest, ::testing::ValuesIn(outputCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class RreZlibBlackTest : public RreZlibOutputTest, public ::testing::WithParamInterface<int32_t> {};

// While a geometry change holds the frame, the pixel source gives black: the
// update sent meanwhile is black (never an earlier rectangle's bytes), in
// the encoding asked for, for a 16-bit viewer.
TEST_P(RreZlibBlackTest, FailedPixelFetchSendsBlack) {
    const int32_t enc = GetParam();
    const ViewerPixelFormat f = ViewerPixelFormat::rgb565();
    RfbViewer first("127.0.0.2");
    RfbFramebuffer unused = connectViewer(first);
    first.setMaxBacklog(0);
    ASSERT_TRUE(first.send(RfbViewer::setPixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0)));
    ASSERT_TRUE(first.send(RfbViewer::setEncodings({enc})));
    server::rfbClientRec* rec = recordOf(first);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rec->updateLock);
        return rec->viewerFormat.bitsPerPixel == 16 && rec->chosenEncoding == enc;
    }));
    RfbViewer v("127.0.0.3");
    RfbFramebuffer fb = connectViewer(v, f);
    std::string why;
    ASSERT_TRUE(exactFrame(fb, v, enc, f, why)) << why;
    {
        std::lock_guard<std::mutex> rebuild(serverState().myReadPixelMutex);
        // Every pixel changes, so the whole frame is sent again.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) screen_->setPixel(x, y, 0x00FF01);
        const int before = fb.rectsOf(enc);
        auto black = [&] {
            if (fb.rectsOf(enc) == before) return false;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    if (fb.at(x, y) != 0) return false;
            return true;
        };
        EXPECT_TRUE(readFramesUntil(fb, v, black, {})) << "no black frame";
    }
    // The frame readable again: the next picture arrives whole.
    paint(6);
    EXPECT_TRUE(exactFrame(fb, v, enc, f, why)) << why;
    EXPECT_FALSE(v.closed());
}

INSTANTIATE_TEST_SUITE_P(Encoders, RreZlibBlackTest, ::testing::Values(2, 4, 6), [](const auto& info) {
    return std::string(info.param == 2 ? "RRE" : info.param == 4 ? "CoRRE" : "Zlib");
});

// A viewer listing none of the served encodings (only pseudo-encodings) gets RRE.
TEST_F(RreZlibOutputTest, ViewerListingNoServedEncodingGetsRre) {
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(v.send(RfbViewer::setEncodings({-239, -223, 5})));
    std::string why;
    EXPECT_TRUE(exactFrame(fb, v, 2, {}, why)) << why;
    EXPECT_EQ(fb.rectsOf(6), 0);
}

// Zlib keeps one stream per viewer: the first viewer's inflater carries on
// across updates, and a viewer joining later starts from a stream of its own.
TEST_F(RreZlibOutputTest, LateJoiningViewerInflatesItsOwnZlibStream) {
    RfbViewer a("127.0.0.2");
    RfbFramebuffer fa = connectViewer(a);
    ASSERT_TRUE(a.send(RfbViewer::setEncodings({6})));
    std::string why;
    ASSERT_TRUE(exactFrame(fa, a, 6, {}, why)) << why;
    ASSERT_TRUE(exactFrame(fa, a, 6, {}, why)) << why;  // the stream goes on
    RfbViewer b("127.0.0.3");
    RfbFramebuffer fb = connectViewer(b);
    EXPECT_TRUE(exactFrame(fb, b, 6, {}, why)) << "late viewer: " << why;
    paint(3);
    EXPECT_TRUE(exactFrame(fb, b, 6, {}, why)) << "late viewer: " << why;
    EXPECT_TRUE(exactFrame(fa, a, 6, {}, why)) << "first viewer: " << why;
    EXPECT_FALSE(a.closed());
    EXPECT_FALSE(b.closed());
}

// An encoder of its own for each viewer, in Raw; the one made `failing`
// sends a piece of its update and then fails.
class PerViewerRaw : public server::Encoder {
public:
    explicit PerViewerRaw(bool failing) : failing_(failing) {}
    int32_t encoding() const override { return 6; }
    bool perViewer() const override { return true; }
    bool writeRect(const server::EncodeRect& r, server::UpdateBuffer& update, const server::EncodeParams& p) override {
        if (!failing_) return server::RawEncoder().writeRect(r, update, p);
        update.flush();
        return false;
    }

private:
    bool failing_;
};

// Updates encoded for each viewer: a failure in one viewer's update closes
// that viewer only; the other's update goes out whole.
TEST_F(RreZlibOutputTest, FailedUpdateOfOneViewerClosesOnlyThatViewer) {
    static std::atomic<int> made{0};
    made = 0;
    server::rfbSetRectEncoder(serverState(), 6, [this] { return std::make_unique<PerViewerRaw>(made++ == 1); });
    RfbViewer a("127.0.0.2");
    RfbFramebuffer fa = connectViewer(a);
    ASSERT_TRUE(a.send(RfbViewer::setEncodings({6})));
    std::string why;
    ASSERT_TRUE(waitFor([] { return made.load() == 1; }));
    RfbViewer b("127.0.0.3");
    RfbFramebuffer fb = connectViewer(b);
    b.setMaxBacklog(0);
    EXPECT_TRUE(b.waitClosed());
    paint(4);
    EXPECT_TRUE(fa.readWholeFrame(a)) << fa.why();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventCeilingMs);
    while (!mismatch(fa, {}).empty() && std::chrono::steady_clock::now() < end)
        ASSERT_TRUE(fa.readWholeFrame(a)) << fa.why();
    EXPECT_EQ(mismatch(fa, {}), "");
    EXPECT_FALSE(a.closed());
    server::rfbInstallRreZlibEncoders(serverState());
}

}  // namespace
}  // namespace zev::test

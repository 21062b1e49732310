// Under a private Xvfb: a viewer nobody here wrote (TigerVNC's vncviewer in
// listen mode) receives the presented screen as Tight rectangles, stays
// connected, and shows the picture in its window (read back with xwd).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/output_fixture.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "Server/tight_output.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_screen_reader.h"
#include "support/xserver.h"

namespace zev::test {
namespace {

// Big-endian 32-bit value at p.
uint32_t be32(const std::string& s, size_t off) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[off + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Pixels of the X display's root window (0x00RRGGBB) read with xwd; empty on failure.
std::vector<uint32_t> rootPixels(const std::string& display, int& width, int& height) {
    std::vector<uint32_t> out;
    FILE* p = ::popen(("xwd -root -silent -display " + display + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) data.append(buf, n);
    ::pclose(p);
    if (data.size() < 100) return out;
    const uint32_t header = be32(data, 0), bpp = be32(data, 44), bpl = be32(data, 48), ncolors = be32(data, 76);
    const bool lsb = be32(data, 28) == 0;
    width = int(be32(data, 16));
    height = int(be32(data, 20));
    const size_t start = header + size_t(ncolors) * 12;
    if (bpp != 32 || data.size() < start + size_t(bpl) * height) return out;
    out.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t o = start + size_t(y) * bpl + size_t(x) * 4;
            auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(data[o + i])); };
            const uint32_t v = lsb ? (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0)) : be32(data, o);
            out[size_t(y) * width + x] = v & 0xFFFFFF;
        }
    return out;
}

TEST_F(ServerTest, TigerVncViewerReceivesThePresentedScreenAsTight) {
    if (access("/usr/bin/vncviewer", X_OK) != 0) GTEST_SKIP() << "vncviewer not installed";
    ASSERT_EQ(access("/usr/bin/xwd", X_OK), 0) << "xwd (Debian package x11-apps) not installed";
    XServer x = XServer::xvfb(1024, 768);
    ASSERT_TRUE(x.ok()) << x.error();
    // The screen: left half red, right half blue, presented in a 320x240 frame.
    auto screen = std::make_shared<platform::MemoryScreenReader>(320, 240);
    screen->fill({0, 0, 160, 240}, 0xFF0000);
    screen->fill({160, 0, 160, 240}, 0x0000FF);
    useStreamingSettings();
    buildServer({screen, nullptr, nullptr, nullptr});
    server_->setQuality(100);
    ASSERT_NO_FATAL_FAILURE(startOutput(serverState(), 320, 240));

    ListeningViewer viewer;
    ASSERT_TRUE(connectToNewListeningViewer(x.display(), viewer,
                                            {"-PreferredEncoding", "Tight", "-AutoSelect=0", "-QualityLevel", "9"}))
            << log() << viewer.output;
    EXPECT_TRUE(waitFor([&] { return log().find("ENCODING: Tight for client 127.0.0.1\n") != std::string::npos; }))
            << log();
    // Tight rectangles go out to it, frame after frame, and it stays connected.
    auto tightRects = [this] {
        int n = 0;
        auto* it = server::rfbGetClientIterator(serverState());
        while (server::rfbClientRec* cl = server::rfbClientIteratorNext(it)) n += cl->stats.rectsByEncoding[7];
        server::rfbReleaseClientIterator(it);
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return tightRects() >= 5; })) << log();
    EXPECT_EQ(server::rfbClientCount(serverState()), 1);
    // Its window shows the picture: plenty of red and of blue pixels on the X screen.
    int red = 0, blue = 0;
    waitFor([&] {
        int w = 0, h = 0;
        red = blue = 0;
        for (uint32_t v : rootPixels(x.display(), w, h)) {
            const int r = int(v >> 16), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
            if (r > 220 && g < 40 && b < 40) ++red;
            if (b > 220 && r < 40 && g < 40) ++blue;
        }
        return red > 160 * 240 * 3 / 4 && blue > 160 * 240 * 3 / 4;
    });
    EXPECT_GT(red, 160 * 240 * 3 / 4);
    EXPECT_GT(blue, 160 * 240 * 3 / 4);
    EXPECT_EQ(server::rfbClientCount(serverState()), 1);

    endViewer(viewer);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
    server::setRunThreadBodies(serverState(), nullptr, nullptr);
    stopOutput();
}

}  // namespace
}  // namespace zev::test

// What the capture benchmarks share: a 1920 x 1080 screen captured whole into
// a 1024 x 768 frame with black bars, and a small white pointer on it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Server/capture_thread.h"
#include "Server/geometry.h"
#include "Server/screen_geometry.h"
#include "Server/screen_server.h"
#include "Server/server_state.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_cursor_source.h"

namespace zev::bench {

inline constexpr int kScreenW = 1920, kScreenH = 1080, kOutW = 1024, kOutH = 768;

// A 16 x 16 white pointer at (500, 400).
inline std::shared_ptr<platform::MemoryCursorSource> whitePointer() {
    auto cursor = std::make_shared<platform::MemoryCursorSource>();
    cursor->setImage(16, 16, {1, 1}, std::vector<uint32_t>(256, 0xFFFFFFFFu));
    cursor->setLocation({500, 400});
    return cursor;
}

// The whole screen's capture through `services` by a server of its own, the
// output frame set up.
struct WholeScreenCapture {
    explicit WholeScreenCapture(const platform::CaptureServices& services)
        : screenServer(platform::ServerServices{services, nullptr, nullptr}), capture(screenServer.state()) {
        geo.g = *server::computeOutputGeometry(kScreenW, kScreenH, kOutW, kOutH);
        geo.display = {0, 0, kScreenW, kScreenH};
        geo.haveScreen = true;
        area.rect = {0, 0, kScreenW, kScreenH};
        screenServer.setOutputSize(kOutW, kOutH);
        server::rfbScreenInit(screenServer.state());
        screenServer.state().isResolutionChange = 0;
    }
    server::ScreenServer screenServer;
    server::CaptureGeometry geo;
    server::CaptureArea area;
    server::ScreenCapture capture;
};

}  // namespace zev::bench

// Waiting for a picture in the simulated gateway's viewer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"
#include "support/event_wait.h"

namespace zev::test {

// Reads whole frames until `pred` holds for one, running `beforeEach` (the
// UI's events, say) before each read. False when the stream can't be decoded
// (a test failure) or at the hang guard: a loaded two-core machine may take
// long to settle, and the viewer may hold a few older frames.
inline bool readFramesUntil(gateway::RfbFramebuffer& fb, gateway::RfbViewer& v, const std::function<bool()>& pred,
                            const std::function<void()>& beforeEach) {
    const auto end = std::chrono::steady_clock::now() + kEventCeiling;
    while (std::chrono::steady_clock::now() < end) {
        if (beforeEach) beforeEach();
        if (!fb.readWholeFrame(v)) {
            ADD_FAILURE() << fb.why();
            return false;
        }
        if (pred()) return true;
    }
    return false;
}

}  // namespace zev::test

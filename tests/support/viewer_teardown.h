// The end of an application test: the test's screen server outlives the
// application, so the viewers a test left are closed and their threads joined
// before the test restores what those threads read (the settings, the capture
// services). A thread still running then would race the restore.
#pragma once

#include <gtest/gtest.h>

#include "Server/screen_server.h"
#include "support/qt_wait.h"

namespace zev::test {

inline void endViewerThreads(server::ScreenServer& server) {
    server.closeAllViewers();
    // A count of 0 means every viewer thread is joined, not only finished.
    EXPECT_TRUE(spinUntil([&] { return server.viewerThreadCount() == 0; })) << "viewer threads left running";
}

}  // namespace zev::test

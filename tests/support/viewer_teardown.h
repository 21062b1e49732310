// The end of an application test: the screen server outlives the application
// (it is the process's), so the viewers a test left are closed and their
// threads joined before the test restores what those threads read (the
// settings, the capture services). A thread still running then would race
// the restore, and one never joined is a leak at the program's exit.
#pragma once

#include <gtest/gtest.h>

#include "Server/screen_server.h"
#include "support/qt_wait.h"

namespace zev::test {

inline void endViewerThreads() {
    server::screenServer().closeAllViewers();
    // A count of 0 means every viewer thread is joined, not only finished.
    EXPECT_TRUE(spinUntil([] { return server::screenServer().viewerThreadCount() == 0; }))
            << "viewer threads left running";
}

}  // namespace zev::test

// Test main: a QApplication on the offscreen platform, so widget and
// controller tests run headless; then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/settings.h"

// The sanitizers' options come from support/sanitizer_defaults.cpp.

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Whatever a test forgets to set, nothing it runs may leave this host:
    // searches and broadcasts go to the loopback broadcast address.
    zev::settings().broadcastAddr = "127.255.255.255";
    zev::settings().singleInstanceCheck = false;
    // Test programs run side by side: each HTTP file server takes a port of its own.
    zev::settings().httpPort = 0;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

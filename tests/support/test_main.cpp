// Test main: a QApplication on the offscreen platform, so widget and
// controller tests run headless; then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/settings.h"

#ifdef ZEV_SANITIZER_SUPPRESSIONS_DIR
// Sanitized builds (ZEV_SANITIZE): the runtime reads these before main, so
// every way of running a test program gets them; *SAN_OPTIONS still add to them.
extern "C" {
__attribute__((used, visibility("default"))) const char* __tsan_default_options() {
    return "suppressions=" ZEV_SANITIZER_SUPPRESSIONS_DIR "/tsan.supp:halt_on_error=1:second_deadlock_stack=1";
}
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:strict_string_checks=1";
}
__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "suppressions=" ZEV_SANITIZER_SUPPRESSIONS_DIR "/lsan.supp";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}
#endif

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

// Test main: a QApplication on the offscreen platform, so widget and
// controller tests run headless; then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "platform/settings.h"
#include "support/event_wait.h"
#include "support/qt_wait.h"

// The sanitizers' options come from support/sanitizer_defaults.cpp.

namespace {

// Every test runs under a watcher of unexpected alerts.
class AlertWatch : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        watcher_ = std::make_unique<zev::test::UnexpectedAlertWatcher>();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { watcher_.reset(); }

    std::unique_ptr<zev::test::UnexpectedAlertWatcher> watcher_;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Whatever a test forgets to set, nothing it runs may leave this host:
    // searches and broadcasts go to the loopback broadcast address.
    zev::settings().broadcastAddr = "127.255.255.255";
    zev::settings().singleInstanceCheck = false;
    // Test programs run side by side: each HTTP file server takes a port of its own.
    zev::settings().httpPort = 0;
    QApplication app(argc, argv);
    // Waits on the main thread run its posted work and timers meanwhile.
    zev::test::waitPump() = [] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new AlertWatch);
    return RUN_ALL_TESTS();
}

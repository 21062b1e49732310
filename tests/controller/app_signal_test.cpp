// SIGTERM and SIGINT while logging in, logged in, presenting and paused: the
// real application, in a child copy of this program on an Xorg with the dummy
// driver, ends with status 0 (no alert waits for anyone, nothing aborts) and
// the display is back in the mode it had before the login; the video file
// server, running until then, has been stopped on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "controller/session_state.h"
#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "gateway/rfb_viewer.h"
#include "httpm/httpm_main.h"
#include "platform/capture_services.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/memory/memory_screen_reader.h"
#include "platform/settings.h"
#include "support/qt_wait.h"
#include "support/xserver.h"

namespace zc = zev::controller;
using zev::gateway::RfbViewer;
using zev::test::control;
using zev::test::ControlGateway;
using zev::test::spinUntil;

namespace {

constexpr const char* kChildState = "ZEV_TEST_SIGNAL_CHILD_STATE";
constexpr const char* kChildReadyFd = "ZEV_TEST_SIGNAL_READY_FD";

// The child: the real application against an in-process gateway, brought to
// state `target`; then it runs as main() does and ends with what exec() returns.
[[noreturn]] void runChild(int target, int readyFd) {
    auto fail = [](const char* why) {
        std::fprintf(stderr, "child: %s\n", why);
        std::_Exit(90);
    };
    zev::test::useLoopbackSettings();
    auto& s = zev::settings();
    s.connectTimeoutMs = 30000;  // the connects succeed; a slow one is no failure here
    s.geometrySettleMs = 20;
    s.logFile = "/dev/null";
    s.traceFile = "/dev/null";
    auto screen = std::make_shared<zev::platform::MemoryScreenReader>(640, 360);
    screen->fill({0, 0, 640, 360}, 0x336699);

    const std::string address = "127.0.0." + std::to_string(60 + target);
    auto gateway = zev::test::simGateway(address, "Room S", "1024x768");
    ControlGateway& gw = *gateway.control;
    RfbViewer viewer(address);

    zev::app::Application::Options o;
    o.trapSignals = true;
    o.watchSleep = false;
    auto display = std::make_shared<zev::platform::X11DisplayModes>();
    if (!display->ok()) fail("no display");
    o.displayModes = display;
    zev::server::ScreenServer screenServer(zev::platform::ServerServices{{screen, nullptr, nullptr, nullptr}});
    auto app = std::make_unique<zev::app::Application>(screenServer, o);
    app->start();
    if (!zev::test::searchDone(1, 30000)) fail("no gateway");
    zev::test::typeInto("userNameField", "Alice");
    zev::test::pickEntry(0);
    zev::test::typeInto("loginCodeField", "0042");
    if (target != zc::kStateLoginWait) gw.acceptLogin("640x480");
    QMetaObject::invokeMethod(control<QAbstractButton>("loginButton"), "click");
    auto settled = [&](int st) { return spinUntil([&] { return zev::test::settledIn(*app, st); }, 30000); };
    if (!settled(target == zc::kStateLoginWait ? zc::kStateLoginWait : zc::kStateLogin)) {
        std::fprintf(stderr, "state %d\n", zc::sessionState().fsmState.load());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) std::fprintf(stderr, "visible: %s\n", w->objectName().toStdString().c_str());
        fail("no login");
    }
    std::thread drain;
    if (target == zc::kStateVNCPlay || target == zc::kStateVNCPause) {
        gw.replyTo(100, zev::test::okWithPort(viewer));
        QMetaObject::invokeMethod(control<QAbstractButton>("presentButton"), "click");
        if (!settled(zc::kStateVNCPlay)) fail("not presenting");
        RfbViewer::ServerInit init;
        if (!viewer.accept() || !viewer.handshake(init)) fail("no viewer");
        viewer.send(RfbViewer::setEncodings({7}));
        // Frames keep coming until the end: take them as a gateway does.
        drain = std::thread([&viewer] {
            std::vector<uint8_t> chunk;
            while (viewer.read(1, chunk, 60000)) viewer.forgetTaken();
        });
        if (target == zc::kStateVNCPause) {
            QMetaObject::invokeMethod(control<QAbstractButton>("presentButton"), "click");
            if (!settled(zc::kStateVNCPause)) fail("not paused");
        }
    }
    if (!zev::httpm::httpRunning()) fail("the video file server is not running");
    if (::write(readyFd, "r", 1) != 1) fail("parent gone");
    ::close(readyFd);
    const int rc = QApplication::exec();
    app.reset();
    // Work posted for the application that is gone is dropped, as the end of
    // main() drops it with the Qt application; it holds the connections.
    QCoreApplication::removePostedEvents(nullptr);
    // The signal's end of the application ends the video file server with it.
    if (zev::httpm::httpRunning()) fail("the video file server outlived the application");
    viewer.close();
    if (drain.joinable()) drain.join();
    std::exit(rc);  // as main() returning
}

struct SignalCase {
    int state;
    int signal;
    const char* name;
};

class AppSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(AppSignal, EndsWithStatusZeroAndTheDisplayModeBack) {
    const SignalCase& c = GetParam();
    if (const char* st = std::getenv(kChildState)) runChild(std::atoi(st), std::atoi(std::getenv(kChildReadyFd)));

    auto x = zev::test::XServer::dummyXorg({"1280x1024", "640x480", "1024x768"});
    if (!x.ok()) GTEST_SKIP() << "Xorg with the dummy driver is not available here: " << x.error();
    zev::platform::X11DisplayModes watch(x.display());
    auto modeIs = [&](int w, int h) {
        auto m = watch.currentMode();
        return m && m->width == w && m->height == h;
    };
    ASSERT_TRUE(modeIs(1280, 1024));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        setenv(kChildState, std::to_string(c.state).c_str(), 1);
        setenv(kChildReadyFd, std::to_string(ready[1]).c_str(), 1);
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The child ends through exit() while this program's application
        // object lives on (main() would destroy it first): the libraries'
        // caches it holds are no leaks of the client.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    // Generous ceilings: they only guard against a hang.
    char b = 0;
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 90000), 1) << "the child never reached state " << c.state;
    const bool isReady = ::read(ready[0], &b, 1) == 1;
    ::close(ready[0]);
    if (!isReady) {
        int status = 0;
        waitpid(pid, &status, 0);
        FAIL() << "the child ended before state " << c.state << ", status " << status;
    }
    if (c.state != zc::kStateLoginWait) {
        EXPECT_TRUE(modeIs(1024, 768));  // the size the gateway announced in its search reply
    }
    ASSERT_EQ(::kill(pid, c.signal), 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the client did not end within 60 s of the signal";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(modeIs(1280, 1024));
}

INSTANTIATE_TEST_SUITE_P(States, AppSignal,
                         ::testing::Values(SignalCase{zc::kStateLoginWait, SIGTERM, "LoginSentTerm"},
                                           SignalCase{zc::kStateLoginWait, SIGINT, "LoginSentInt"},
                                           SignalCase{zc::kStateLogin, SIGTERM, "LoggedInTerm"},
                                           SignalCase{zc::kStateLogin, SIGINT, "LoggedInInt"},
                                           SignalCase{zc::kStateVNCPlay, SIGTERM, "PresentingTerm"},
                                           SignalCase{zc::kStateVNCPlay, SIGINT, "PresentingInt"},
                                           SignalCase{zc::kStateVNCPause, SIGTERM, "PausedTerm"},
                                           SignalCase{zc::kStateVNCPause, SIGINT, "PausedInt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The real application on an X server of the test's own (Qt's X11 platform, in
// a child copy of this program), against a simulated gateway in this process:
// a normal session prints nothing on the terminal, and when the X server goes
// away under a running presentation the client stops the picture, logs out at
// the gateway and exits with status 1 and one line, without aborting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/application.h"
#include "controller/app_fixture.h"
#include "controller/session_state.h"
#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "gateway/rfb_viewer.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_display_modes.h"
#include "platform/memory/memory_screen_reader.h"
#include "platform/settings.h"
#include "support/qt_wait.h"
#include "support/xserver.h"

namespace zc = zev::controller;
using zev::gateway::RfbViewer;
using zev::test::control;
using zev::test::spinUntil;

namespace {

constexpr const char* kChildScenario = "ZEV_TEST_TERMINAL_SCENARIO";
constexpr const char* kChildReadyFd = "ZEV_TEST_TERMINAL_READY_FD";
constexpr const char* kChildOutput = "ZEV_TEST_TERMINAL_OUTPUT";
constexpr const char* kChildPorts = "ZEV_TEST_TERMINAL_PORTS";  // "discovery control"

enum class Scenario { QuietSession = 1, DisplayLost = 2 };

// The child: everything it prints from here on goes to the output file. It
// logs in and presents; then either runs a whole session to its quit, or tells
// the parent it presents and runs until the X server goes.
[[noreturn]] void runChild(Scenario scenario, int readyFd, const char* output, const char* ports) {
    const int out = ::open(output, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) std::_Exit(92);
    std::fflush(nullptr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    auto fail = [](const char* why) {
        std::fprintf(stderr, "child: %s\n", why);
        std::fflush(nullptr);
        std::_Exit(90);
    };
    zev::test::useLoopbackSettings();
    auto& s = zev::settings();
    std::istringstream(ports) >> s.discoveryPort >> s.controlPort;
    s.connectTimeoutMs = 30000;
    s.geometrySettleMs = 20;
    s.logFile = std::string(output) + ".log";
    s.traceFile = std::string(output) + ".trace";
    auto screen = std::make_shared<zev::platform::MemoryScreenReader>(640, 360);
    screen->fill({0, 0, 640, 360}, 0x336699);

    zev::app::Application::Options o;
    o.trapSignals = true;
    o.watchSleep = false;
    o.qtMessagesToSystemLog = true;  // as the program has it
    o.displayModes = std::make_shared<zev::platform::MemoryDisplayModes>(
            std::vector<zev::platform::DisplayMode>{{1280, 1024, 60.0, 32, false, 1}, {640, 480, 60.0, 32, false, 2}});
    zev::test::AlertAnswerer alerts;  // the logout and quit questions: "Yes"
    zev::server::ScreenServer screenServer(zev::platform::ServerServices{{screen, nullptr, nullptr, nullptr}});
    auto app = std::make_unique<zev::app::Application>(screenServer, o);
    app->start();
    auto settled = [&](int st) { return spinUntil([&] { return zev::test::settledIn(*app, st); }, 60000); };
    auto click = [](const char* name) { zev::test::clickControl(name); };
    if (!zev::test::searchDone(1, 60000)) fail("no gateway");
    zev::test::typeInto("userNameField", "Alice");
    zev::test::pickEntry(0);
    zev::test::typeInto("loginCodeField", "0042");
    click("loginButton");
    if (!settled(zc::kStateLogin)) fail("no login");
    click("presentButton");
    if (!settled(zc::kStateVNCPlay)) fail("not presenting");

    if (scenario == Scenario::DisplayLost) {
        if (::write(readyFd, "r", 1) != 1) fail("parent gone");
        QApplication::exec();
        fail("the event loop ended although the display went away");
    }
    // The gateway's viewer is in, as a presenter would see the picture.
    if (!spinUntil([&] { return screenServer.statistics().serverInits >= 1; }, 60000)) fail("no viewer");
    click("presentButton_Stop");
    if (!settled(zc::kStateLogin)) fail("not stopped");
    click("doLogout");
    if (!settled(zc::kStateDisconnected)) fail("not logged out");
    QMetaObject::invokeMethod(
            qApp, [&] { app->controller().windowCloseRequested("loginWindow"); }, Qt::QueuedConnection);
    const int rc = QApplication::exec();
    app.reset();
    std::fflush(nullptr);
    std::_Exit(rc == 0 ? 0 : 93);
}

class AppTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* sc = std::getenv(kChildScenario))
            runChild(static_cast<Scenario>(std::atoi(sc)), std::atoi(std::getenv(kChildReadyFd)),
                     std::getenv(kChildOutput), std::getenv(kChildPorts));
        saved_ = zev::settings();
        zev::test::useLoopbackSettings();
        x_.emplace(zev::test::XServer::xvfb(1280, 1024));
        if (!x_->ok()) GTEST_SKIP() << "Xvfb is not available here: " << x_->error();
        output_ = (std::filesystem::temp_directory_path() / ("zev-terminal-" + std::to_string(::getpid()))).string();
        std::ofstream(output_).close();
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const char* end : {"", ".log", ".trace"})
            if (!output_.empty()) std::filesystem::remove(output_ + end);
        zev::settings() = saved_;
    }

    // Starts the child in `scenario` against the gateway on this process's ports.
    void startChild(Scenario scenario) {
        ASSERT_EQ(::pipe2(ready_, O_CLOEXEC), 0);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        const std::string ports =
                std::to_string(zev::settings().discoveryPort) + " " + std::to_string(zev::settings().controlPort);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready_[0]);
            ::fcntl(ready_[1], F_SETFD, 0);  // the child's end survives the exec
            setenv(kChildScenario, std::to_string(static_cast<int>(scenario)).c_str(), 1);
            setenv(kChildReadyFd, std::to_string(ready_[1]).c_str(), 1);
            setenv(kChildOutput, output_.c_str(), 1);
            setenv(kChildPorts, ports.c_str(), 1);
            setenv("DISPLAY", x_->display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        ::close(ready_[1]);
    }

    // True when the child said it is ready (false: it ended or the hang guard passed).
    bool childReady() {
        pollfd p{ready_[0], POLLIN, 0};
        char b = 0;
        const bool ready = ::poll(&p, 1, 120000) == 1 && ::read(ready_[0], &b, 1) == 1;
        ::close(ready_[0]);
        return ready;
    }

    // Waits (under a generous guard) for the child's end; its wait status.
    int childStatus() {
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1200 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ADD_FAILURE() << "the client did not end within 120 s";
        }
        pid_ = -1;
        return status;
    }

    std::string childOutput() const {
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::optional<zev::test::XServer> x_;
    std::string output_;
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};

private:
    zev::Settings saved_;
};

// Takes the client's reverse connection as a gateway does and reads the
// pictures until the client closes it.
struct GatewayViewer {
    explicit GatewayViewer(const std::string& address) : viewer(address) {}
    ~GatewayViewer() {
        viewer.close();
        if (reader.joinable()) reader.join();
    }
    void serve() {
        reader = std::thread([this] {
            RfbViewer::ServerInit init;
            if (!viewer.accept(120000) || !viewer.handshake(init)) return;
            viewer.send(RfbViewer::setEncodings({7}));
            accepted = true;
            std::vector<uint8_t> chunk;
            while (viewer.read(1, chunk, 120000)) viewer.forgetTaken();
            closed = true;
        });
    }
    RfbViewer viewer;
    std::thread reader;
    std::atomic<bool> accepted{false}, closed{false};
};

TEST_F(AppTerminal, NormalSessionPrintsNothing) {
    auto gw = zev::test::simGateway("127.0.0.46", "Room T", "640x480");
    GatewayViewer v("127.0.0.46");
    gw.control->acceptLogin("640x480");
    gw.control->replyTo(100, zev::test::okWithPort(v.viewer));
    v.serve();
    ASSERT_NO_FATAL_FAILURE(startChild(Scenario::QuietSession));
    const int status = childStatus();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << childOutput();
    EXPECT_TRUE(spinUntil([&] { return v.accepted.load(); }, 120000));
    EXPECT_EQ(gw.control->messagesWithCode(130).size(), 1u);  // the session went through presenting and its stop
    EXPECT_EQ(childOutput(), "");
}

TEST_F(AppTerminal, LostDisplayStopsLogsOutAndExitsWithOneLine) {
    auto gw = zev::test::simGateway("127.0.0.47", "Room X", "640x480");
    GatewayViewer v("127.0.0.47");
    gw.control->acceptLogin("640x480");
    gw.control->replyTo(100, zev::test::okWithPort(v.viewer));
    v.serve();
    ASSERT_NO_FATAL_FAILURE(startChild(Scenario::DisplayLost));
    ASSERT_TRUE(childReady()) << childOutput();
    ASSERT_TRUE(spinUntil([&] { return v.accepted.load(); }, 120000));
    ASSERT_TRUE(gw.control->messagesWithCode(130).empty());

    x_.reset();  // the desktop session ends
    const int status = childStatus();
    const std::string printed = childOutput();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << printed;
    EXPECT_EQ(WEXITSTATUS(status), 1) << printed;
    EXPECT_EQ(printed, "KTR-810: the X display went away (the desktop session ended); logging out and quitting.\n");
    // The gateway got the stop and the connection's end (the logout); the picture ended.
    EXPECT_TRUE(gw.control->waitForCode(130));
    EXPECT_TRUE(gw.control->waitFor([&] { return gw.control->clientClosed(); }));
    EXPECT_TRUE(spinUntil([&] { return v.closed.load(); }, 120000));
}

}  // namespace

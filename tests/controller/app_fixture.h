// What the end-to-end application tests share: the settings they run under
// (restored afterwards), simulated gateways on loopback, the real application
// started, its controls used as the user does, and the gateway's viewer
// reading whole frames.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Server/server_state.h"
#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/session_state.h"
#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"
#include "platform/capture_services.h"
#include "platform/main_thread.h"
#include "platform/memory/memory_display_modes.h"
#include "platform/memory/memory_screen_reader.h"
#include "platform/settings.h"
#include "support/event_wait.h"
#include "support/frame_wait.h"
#include "support/qt_wait.h"
#include "support/viewer_teardown.h"

namespace zev::test {

// The control called `name` as a T (null when there is none or it is no T).
template <typename T>
T* control(const char* name) {
    return qobject_cast<T*>(app::QtUiPort::findControl(name));
}

// The settings every application test runs under: no single-instance check,
// search and control traffic on loopback only, a one-second search, no
// loading-window pause.
inline void useLoopbackSettings() {
    auto& s = zev::settings();
    s.singleInstanceCheck = false;
    s.broadcastAddr = "127.255.255.255";
    s.discoveryPort = gateway::DiscoveryGateway::freePort();
    s.searchSeconds = 1;
    s.loadingStepMs = 0;
    s.bindAddr = "127.0.0.1";
}

// A simulated gateway answering the search at `address` and taking control
// connections there, on `controlPort` (0: a free one), which the settings then name.
struct SimGateway {
    std::unique_ptr<ControlGateway> control;
    std::unique_ptr<gateway::DiscoveryGateway> discovery;
};
inline SimGateway simGateway(const std::string& address, const std::string& name, const std::string& size,
                             bool openLogin = false, uint16_t controlPort = 0) {
    SimGateway g;
    g.control = std::make_unique<ControlGateway>(address, controlPort);
    zev::settings().controlPort = g.control->port();
    gateway::DiscoveryGateway::Config c;
    c.address = address;
    c.port = zev::settings().discoveryPort;
    c.name = name;
    c.size = size;
    c.openLogin = openLogin;
    g.discovery = std::make_unique<gateway::DiscoveryGateway>(c);
    return g;
}

// Types `text` into a line edit as the user would (the edit signal included).
inline void typeInto(const char* field, const QString& text) {
    auto* e = control<QLineEdit>(field);
    ASSERT_NE(e, nullptr) << field;
    e->setText(text);
    emit e->textEdited(text);
}

// Selects entry `index` of the gateway list (the signal also when it was selected already).
inline void pickEntry(int index) {
    auto* list = control<QComboBox>("serverListField");
    list->setCurrentIndex(index);
    emit list->currentIndexChanged(index);
}

// Uses the button or menu item `name` as the user does, then lets the UI run once.
inline void clickControl(const char* name) {
    if (auto* b = control<QAbstractButton>(name))
        QMetaObject::invokeMethod(b, "click");
    else if (auto* a = control<QAction>(name))
        a->trigger();
    else
        ADD_FAILURE() << "no control " << name;
    QCoreApplication::processEvents();
}

// Waits until a search has ended (its button enabled again) with `count`
// gateways listed. A search takes answers for a set time only, which the
// gateways of a loaded (or sanitized) test may miss: a search seen to end
// with some missing, or one that ended with nothing found (its alert
// answered), is made again, as the user would.
inline bool searchDone(size_t count, int ms = kEventCeilingMs) {
    AlertAnswerer nothingFound;
    size_t searchedAgain = 0;
    bool seenRunning = false;
    return spinUntil(
            [&] {
                auto* search = control<QWidget>("searchButton");
                auto* list = control<QComboBox>("serverListField");
                if (!search || !list) return false;
                if (!search->isEnabled()) {
                    seenRunning = true;
                    return false;
                }
                if (list->count() == int(count)) return true;
                const bool nothingFoundAnswered = nothingFound.texts.size() > searchedAgain && list->count() == 0;
                if (nothingFoundAnswered || (seenRunning && list->count() < int(count))) {
                    searchedAgain = nothingFound.texts.size();
                    seenRunning = false;
                    clickControl("searchButton");
                }
                return false;
            },
            ms);
}

// True when the session rests in state `st` with no state-machine run in progress.
inline bool settledIn(app::Application& app, int st) {
    return controller::sessionState().fsmState == st && app.controller().session().fsmIdle();
}

// The gateway's answer to the present request: 200 with its viewer's port.
inline std::string okWithPort(const gateway::RfbViewer& v) {
    return ControlGateway::frame({"200", "OK", "", "", std::to_string(v.port())});
}

// Accepts the reverse connection, runs the handshake and asks for Tight only;
// `fb` then holds the frame. The viewer takes no more than `maxBacklog` bytes
// ahead of what the test has decoded, as a real one does: unbounded, a slow
// (loaded or sanitized) test falls ever further behind the stream and checks
// pictures many seconds old.
inline void connectViewer(gateway::RfbViewer& v, size_t maxBacklog, std::unique_ptr<gateway::RfbFramebuffer>& fb) {
    v.setMaxBacklog(maxBacklog);
    ASSERT_TRUE(v.accept());
    gateway::RfbViewer::ServerInit init;
    ASSERT_TRUE(v.handshake(init));
    ASSERT_TRUE(v.send(gateway::RfbViewer::setEncodings({7})));
    fb = std::make_unique<gateway::RfbFramebuffer>(init.width, init.height);
}

// Reads whole frames, the UI kept running, until `pred` holds for one.
inline bool frameWhere(gateway::RfbFramebuffer& fb, gateway::RfbViewer& v, const std::function<bool()>& pred) {
    return readFramesUntil(fb, v, pred, [] { QCoreApplication::processEvents(); });
}

// The largest difference per colour component a JPEG of flat colour may show.
constexpr int kJpegError = 24;

// True when each colour component of a and b differs by at most `maxError`.
inline bool near(uint32_t a, uint32_t b, int maxError = kJpegError) {
    for (int s = 0; s <= 16; s += 8) {
        const int d = int((a >> s) & 0xFF) - int((b >> s) & 0xFF);
        if (d > maxError || d < -maxError) return false;
    }
    return true;
}

// A test that builds the application without the single-instance check
// (restored afterwards, with the main-thread dispatcher uninstalled). Its
// start-up search, on a port of its own, lasts longer than any test: it never
// ends with the "nothing found" alert in the middle of a slow test.
class NoInstanceCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zev::settings();
        zev::settings().singleInstanceCheck = false;
        zev::settings().broadcastAddr = "127.255.255.255";
        zev::settings().discoveryPort = gateway::DiscoveryGateway::freePort();
        zev::settings().searchSeconds = kEventCeilingMs / 1000;
    }
    void TearDown() override {
        zev::settings() = saved_;
        zev::main_thread::uninstall();
    }

private:
    Settings saved_;
};

// A test of the real application: the loopback settings (a test's own added in
// its SetUp after this one's), restored with the capture services at the end,
// once the viewers are closed and their threads joined.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zev::settings();
        useLoopbackSettings();
    }
    void TearDown() override {
        app_.reset();
        if (server_) endViewerThreads(*server_);
        zev::main_thread::uninstall();
        server_.reset();
        zev::settings() = saved_;
        if (!logFile_.empty()) std::remove(logFile_.c_str());
    }

    // How long the session waits: between keep-alives, for a connection.
    static void useTimeBudgets(int keepaliveSeconds, int connectTimeoutMs) {
        auto& s = zev::settings();
        s.keepaliveSeconds = keepaliveSeconds;
        s.connectTimeoutMs = connectTimeoutMs;
    }
    // The log goes to a file of this test program's own, removed at the end.
    void logToOwnFile(const std::string& what) {
        logFile_ = "/tmp/zev-" + what + "-test-" + std::to_string(::getpid()) + ".log";
        zev::settings().logFile = logFile_;
    }
    // The settings of a test that presents: geometry settles quickly, the
    // viewer's writes wait up to `viewerMaxWaitMs`, the best quality.
    void usePresentSettings(int viewerMaxWaitMs) {
        auto& s = zev::settings();
        s.geometrySettleMs = 20;
        s.viewerWriteStepMs = 1000;
        s.viewerMaxWaitMs = viewerMaxWaitMs;
        // A server built later starts at the best quality.
        if (server_) server_->state().QualityValue = 100;
    }

    // Every gateway listens on the one control port, as real ones do.
    SimGateway gateway(const std::string& address, const std::string& name, const std::string& size = "1024x768",
                       bool openLogin = false) {
        SimGateway g = simGateway(address, name, size, openLogin, controlPort_);
        controlPort_ = g.control->port();
        return g;
    }
    // Starts the application (no signal handlers, no sleep watch) as `o` has it otherwise.
    void launch(app::Application::Options o = {}) {
        o.trapSignals = false;
        o.watchSleep = false;
        app_ = std::make_unique<app::Application>(server(), o);
        app_->start();
    }
    // Logs in to the selected gateway, which accepts with projector `size`, and
    // waits until the present window shows; state 3 is set inside the run that
    // handles the answer: it waits for that run to end.
    void logIn(ControlGateway& gw, const std::string& size, const QString& code) {
        if (!code.isEmpty()) type("loginCodeField", code);
        gw.acceptLogin(size);
        click("loginButton");
        ASSERT_TRUE(spinUntil([&] { return visible("presentWindow") && settledIn(controller::kStateLogin); }));
    }

    template <typename T>
    static T* control(const char* name) {
        return test::control<T>(name);
    }
    static void type(const char* field, const QString& text) { typeInto(field, text); }
    static void click(const char* name) { clickControl(name); }
    bool visible(const char* window) { return app_->ui().isWindowVisible(window); }
    bool checked(const char* item) { return app_->ui().isChecked(item); }
    int state() const { return controller::sessionState().fsmState; }
    // True when no state-machine run is in progress.
    bool idle() { return app_->controller().session().fsmIdle(); }
    bool settledIn(int st) { return test::settledIn(*app_, st); }
    // Waits until the session rests in `st` with no run in progress.
    bool settled(int st) {
        return spinUntil([&] { return settledIn(st); });
    }
    // The text of a "message" table key.
    std::string msg(const char* key) { return app_->controller().GetMessageTableString(key, false); }

    // The application's screen server, outliving it. It is built on first use
    // (at the latest by launch()), with the settings as they are then.
    server::ScreenServer& server() {
        if (!server_) server_ = std::make_unique<server::ScreenServer>(platform::ServerServices{capture_, {}, {}});
        return *server_;
    }
    // The screen server captures from `capture` (set before the application starts).
    // Its state, for the tests' look at the viewers and settings.
    server::ServerState& serverState() { return server().state(); }
    void useCaptureServices(platform::CaptureServices capture) {
        server_.reset();
        capture_ = std::move(capture);
    }

    AlertAnswerer alerts;  // answers every alert, records its text
    platform::CaptureServices capture_;
    std::unique_ptr<server::ScreenServer> server_;
    std::unique_ptr<app::Application> app_;

private:
    Settings saved_;
    std::string logFile_;
    uint16_t controlPort_ = 0;
};

// An application test that presents a 640x360 in-memory screen from a display
// offering 1280x1024 (its mode at start) and 1024x768; pause and blank are
// cleared at the end.
class ScreenAppTest : public AppTest {
protected:
    static inline const platform::DisplayMode kDesk{1280, 1024, 60.0, 32, false, 1};
    static inline const platform::DisplayMode kXga{1024, 768, 60.0, 32, false, 2};

    // Budgets a busy machine can't trip, the present settings, the log in a
    // file of its own named for `what`, and screen_ as the screen captured.
    void useMemoryScreen(const std::string& what) {
        useTimeBudgets(30, 30000);
        usePresentSettings(30000);
        logToOwnFile(what);
        screen_ = std::make_shared<platform::MemoryScreenReader>(640, 360);
        useCaptureServices({screen_, nullptr, nullptr, nullptr});
    }
    // Starts the application on `display` and logs Alice in to the first
    // gateway listed, `gw` (projector 640x480).
    void startAndLogin(ControlGateway& gw) {
        app::Application::Options o;
        o.displayModes = display;
        launch(o);
        ASSERT_TRUE(searchDone(1));
        type("userNameField", "Alice");
        pickEntry(0);
        logIn(gw, "640x480", "0042");
    }
    // Runs a controller action and the work it posts.
    void act(const char* action) {
        app_->controller().performAction(action);
        QCoreApplication::processEvents();
    }
    // The screen's left half in one colour, its right half in another.
    void paint(uint32_t left, uint32_t right) {
        screen_->fill({0, 0, 320, 360}, left);
        screen_->fill({320, 0, 320, 360}, right);
    }
    // The first pixel, as text, where a w x h frame does not show the painted
    // screen: the 16:9 picture between black bars (edges of a few pixels left
    // out, where scaling and JPEG blend colours); "" when none.
    static std::string mismatch(const gateway::RfbFramebuffer& fb, uint32_t left, uint32_t right) {
        const int w = fb.width(), h = fb.height();
        const int ph = w * 9 / 16, top = (h - ph) / 2;
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; x += 3) {
                int64_t want = -1;
                if (y < top - 4 || y >= top + ph + 4)
                    want = 0;
                else if (y >= top + 4 && y < top + ph - 4 && x < w / 2 - 6)
                    want = left;
                else if (y >= top + 4 && y < top + ph - 4 && x >= w / 2 + 6)
                    want = right;
                if (want >= 0 && !near(fb.at(x, y), uint32_t(want))) {
                    char t[96];
                    std::snprintf(t, sizeof t, "(%d,%d) of %dx%d is %06X, expected %06X", x, y, w, h, fb.at(x, y),
                                  unsigned(want));
                    return t;
                }
            }
        return "";
    }

    std::shared_ptr<platform::MemoryDisplayModes> display =
            std::make_shared<platform::MemoryDisplayModes>(std::vector<platform::DisplayMode>{kDesk, kXga}, 0);
    std::shared_ptr<platform::MemoryScreenReader> screen_;
};

}  // namespace zev::test

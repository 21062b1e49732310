// A logged-in-or-not session against the simulated gateway, with a fake UI,
// recording hooks and a recording display-mode switcher.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/screen_server.h"
#include "app/qt_main_thread.h"
#include "controller/null_session_hooks.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "gateway/control_gateway.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "support/call_log.h"
#include "support/fake_ui.h"

namespace zev::test {

// Records every hook call as a line of text.
class RecordingHooks : public NullSessionHooks, public CallLog {
public:
    // Called with each state the session enters (none: not watched).
    std::function<void(int)> onStateEntered;
    void stateEntered(int state) override {
        if (onStateEntered) onStateEntered(state);
    }
    void connectReverseClient(const std::string& address, int port) override {
        add("connect " + address + ":" + std::to_string(port));
    }
    void doresolutionfail() override { add("doresolutionfail"); }
    void startSearch() override { add("startSearch"); }
    void startMenuSearch() override { add("startMenuSearch"); }
    void doCloseState() override { add("doCloseState"); }
    void doStopVideo() override { add("doStopVideo"); }
    void rfbCloseAllClients() override { add("rfbCloseAllClients"); }
    void doResolutionChange(int width) override { add("resolution " + std::to_string(width)); }
    void doCloseVideoDialog() override { add("doCloseVideoDialog"); }
    void terminateApplication() override { add("terminateApplication"); }
    // The status-image timer's calls, recorded only when a test asks for them.
    void startStateImageTimer() override {
        if (recordStateImageTimer) add("startStateImageTimer");
    }
    void stopStateImageTimer() override {
        if (recordStateImageTimer) add("stopStateImageTimer");
    }
    bool recordStateImageTimer = false;
};

// Records switches and restores; "has no mode" of any size when told so.
class FakeSwitcher : public controller::DisplayModeSwitcher, public CallLog {
public:
    bool hasMode = true;
    bool switchTo(int w, int h) override {
        add("switch " + std::to_string(w) + "x" + std::to_string(h));
        return hasMode;
    }
    void restoreSaved() override { add("restore"); }
};

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The session lives on the main thread (this test's): the reader posts there.
        app::installQtMainThread();
        settings().controlPort = gw.port();
        settings().keepaliveSeconds = 30;
        settings().loadingStepMs = 0;
        settings().groupToken = "QXWT";
        session = std::make_unique<controller::Session>(ui, state, screen, switcher, hooks, nullptr);
        ui.setText("userNameField", "Alice");
        session->userNameChanged();
    }
    void TearDown() override {
        session.reset();
        settings() = saved_;
        main_thread::uninstall();
    }
    // Waits until no reader runs and no video logout is pending.
    bool waitIdle(int ms) {
        return ui.waitFor([&](const FakeUi&) { return session->idle(); }, std::chrono::milliseconds(ms));
    }

    // Puts one gateway entry into the list and selects it.
    void selectGateway(bool openLogin = false, const std::string& size = "1024x768") {
        ui.clearItems("serverListField");
        ui.addItem("serverListField", "Room 1\n" + gw.address() + "\n" + size + "\n" + (openLogin ? "1" : "0"));
        ui.selectItem("serverListField", 0);
        ui.setText("serverListField", "Room 1");
        session->serverListChanged();
    }
    // Logs in with `code` ("" for open login) and waits for state 3.
    void login(const std::string& code = "0042", bool openLogin = false) {
        selectGateway(openLogin);
        ui.setText("loginCodeField", code);
        gw.acceptLogin("1024x768");
        session->doLogin();
        ASSERT_TRUE(waitState(controller::kStateLogin));
    }
    bool waitState(int s, std::chrono::milliseconds t = kEventCeiling) {
        return ui.waitFor([&](const FakeUi&) { return state.fsmState == s && session->fsmIdle(); }, t);
    }
    // Keys of the alerts shown so far (the fixture's text table gives each key as its text).
    std::vector<std::string> alertKeys() const {
        std::vector<std::string> out;
        for (auto& a : ui.alerts()) out.push_back(a.text);
        return out;
    }
    int countAlerts(const std::string& key) const {
        auto k = alertKeys();
        return static_cast<int>(std::count(k.begin(), k.end(), key));
    }
    std::string ownAddress() const { return "127.0.0.1"; }

    // The process settings as they were (put back by TearDown), taken before
    // the ones the screen server is built with are set.
    static Settings useServerSettings() {
        Settings saved = settings();
        settings().bindAddr = "127.0.0.1";
        // Time budgets a busy machine can't trip; the tests of the budgets set their own.
        settings().connectTimeoutMs = 30000;
        return saved;
    }

    Settings saved_ = useServerSettings();
    ControlGateway gw{"127.0.0.2"};
    FakeUi ui;
    controller::SessionState state;
    server::ScreenServer screen;
    FakeSwitcher switcher;
    RecordingHooks hooks;
    std::unique_ptr<controller::Session> session;
};

}  // namespace zev::test

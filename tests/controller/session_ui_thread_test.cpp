// The session with a real UI-thread dispatcher: the reader's UI work is queued
// to the Qt main thread, which must keep running it while it waits for a
// state-machine run or the reader itself.
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>
#include <utility>

#include "app/qt_main_thread.h"
#include "controller/session_fixture.h"
#include "platform/main_thread.h"
#include "support/event_wait.h"

namespace zev::test {
namespace {

class SessionUiThread : public SessionFixture {
protected:
    void SetUp() override {
        app::installQtMainThread();  // queued onto the QApplication's thread
        SessionFixture::SetUp();
    }
    void TearDown() override {
        SessionFixture::TearDown();
        main_thread::uninstall();
    }
    // Runs queued UI work until `pred` holds (or the hang guard ends the wait).
    bool pumpUntil(const std::function<bool()>& pred) {
        const auto until = std::chrono::steady_clock::now() + kEventCeiling;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    bool settledIn(int s) {
        return pumpUntil([&] { return state.fsmState == s && session->fsmIdle(); });
    }
};

TEST_F(SessionUiThread, EventsFromUiThreadNeverDeadlockWithReaderAlerts) {
    selectGateway();
    ui.setText("loginCodeField", "0042");
    gw.acceptLogin("1024x768");
    session->doLogin();
    ASSERT_TRUE(settledIn(controller::kStateLogin));
    EXPECT_TRUE(ui.isWindowVisible("presentWindow"));

    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
        session->doPresent(0);
        ASSERT_EQ(state.fsmState, controller::kStateVNCWait);
        ASSERT_TRUE(gw.waitForCode(100, static_cast<std::size_t>(i + 1)));
        gw.sendMessage({"230"});   // the reader shows "VNC_s2" through the UI thread
        session->runEvent("111");  // meanwhile the UI thread runs the machine too
        ASSERT_TRUE(settledIn(controller::kStateLogin));
    }
    EXPECT_EQ(countAlerts("VNC_s2"), kRounds);
    EXPECT_EQ(gw.messagesWithCode(100).size(), static_cast<std::size_t>(kRounds));

    // The gateway ends the stream: alert and return to the login window through the UI thread.
    gw.halfClose();
    ASSERT_TRUE(settledIn(controller::kStateDisconnected));
    ASSERT_TRUE(pumpUntil([&] { return !session->readerRunning(); }));
    EXPECT_EQ(countAlerts("error_s2"), 1);
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
}

// Holds the wait pump off for its lifetime: the main thread's loop does not
// run, as when it is busy with something else.
struct MainLoopBlocked {
    MainLoopBlocked() : saved(std::exchange(waitPump(), nullptr)) {}
    ~MainLoopBlocked() { waitPump() = std::move(saved); }
    std::function<void()> saved;
};

TEST_F(SessionUiThread, GatewayMessagesTouchTheSessionOnlyWhenTheMainLoopRuns) {
    selectGateway();
    ui.setText("loginCodeField", "0042");
    gw.acceptLogin("1024x768");
    session->doLogin();
    ASSERT_TRUE(settledIn(controller::kStateLogin));
    session->doPresent(0);
    ASSERT_TRUE(gw.waitForCode(100));
    {
        MainLoopBlocked blocked;
        // A refusal and an echo request: the reader takes both off the socket...
        gw.sendMessage({"230"});
        gw.sendMessage({"107"});
        ASSERT_TRUE(gw.waitClientTookAll());
        // ...and the gateway's closing too: the reader ends...
        gw.halfClose();
        ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return !session->readerRunning(); }));
        // ...yet none of it has touched the session: it waits for the main thread.
        EXPECT_EQ(state.fsmState, controller::kStateVNCWait);
        EXPECT_TRUE(ui.alerts().empty());
        EXPECT_TRUE(gw.messagesWithCode(227).empty());
    }
    // The loop runs: each message in order, then the end of the connection.
    ASSERT_TRUE(settledIn(controller::kStateDisconnected));
    // The echo's answer leaves through the writer thread: wait for it to arrive.
    EXPECT_TRUE(gw.waitForCode(227));
    EXPECT_EQ(gw.messagesWithCode(227).size(), 1u);
    EXPECT_EQ(alertKeys(), (std::vector<std::string>{"VNC_s2", "error_s2"}));
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
}

// A main loop busy past two keep-alive intervals: the keep-alive step waits
// for it, and the gateway still gets a whole interval to answer the 998 it
// then receives (two steps queued back to back would end the session first).
TEST_F(SessionUiThread, AKeepAliveHeldUpByTheMainLoopStillGetsAWholeIntervalForItsAnswer) {
    settings().keepaliveSeconds = 1;
    selectGateway();
    ui.setText("loginCodeField", "0042");
    gw.acceptLogin("1024x768");
    session->doLogin();
    ASSERT_TRUE(settledIn(controller::kStateLogin));
    {
        MainLoopBlocked blocked;
        // The main thread is busy for two and a half of the reader's
        // intervals: the product's own delay, waited out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    ASSERT_TRUE(pumpUntil([&] { return gw.messagesWithCode(998).size() == 1; }));
    // An echo round trip after the answered 998: the session is still there.
    gw.sendMessage({"107"});
    ASSERT_TRUE(pumpUntil([&] { return gw.messagesWithCode(227).size() == 1; }));
    // (A slow machine may already have sent the next interval's 998 by now:
    // what counts is that the session and its connection live on.)
    EXPECT_EQ(state.fsmState, controller::kStateLogin);
    EXPECT_TRUE(ui.alerts().empty());
    EXPECT_FALSE(gw.clientClosed());
}

}  // namespace
}  // namespace zev::test

// End to end: the real application presents one in-memory screen to the
// session's gateway and, from the broadcast window's canvas, to extra
// gateways on their own loopback addresses. Each extra gateway gets its own
// control connection with the group token, a present request after its 600
// and, after its 200, the same pictures as one more viewer (decoded and
// compared with the main gateway's); deselecting one stops it alone, and
// closing the window stops every viewer with the stop text and logs out.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMouseEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/screen_server.h"
#include "Server/server_state.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "media/canvas_model.h"
#include "platform/memory/memory_display_modes.h"
#include "platform/memory/memory_screen_reader.h"
#include "views/canvas_view.h"

namespace zc = zev::controller;
using zev::gateway::RfbFramebuffer;
using zev::gateway::RfbViewer;
using zev::test::ControlGateway;
using zev::test::near;
using zev::test::okWithPort;
using zev::test::SimGateway;
using zev::test::spinUntil;

namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;
const std::string kStopText = "130\nCLOSEUSER\nAlice\n127.0.0.1\n\x1A\n";

// One gateway of the test: control, search answer and picture viewer on one address.
struct Gateway {
    SimGateway sim;
    std::unique_ptr<RfbViewer> viewer;
    std::unique_ptr<RfbFramebuffer> fb;
    ControlGateway& control() { return *sim.control; }
    std::string address() const { return sim.control->address(); }
};

class AppExtraGateways : public zev::test::ScreenAppTest {
protected:
    void SetUp() override {
        ScreenAppTest::SetUp();
        useMemoryScreen("extra-gateways");
        paint(kRed, kBlue);
    }
    void TearDown() override {
        // The viewers' threads end before the settings they read are restored.
        app_.reset();
        server().closeAllViewers();
        EXPECT_TRUE(spinUntil([&] { return server().viewerThreadCount() == 0; }));
        ScreenAppTest::TearDown();
    }

    // Gateways on 127.0.0.71, .72...; the first is the session's. Each answers
    // a present request with its viewer's port; the extra ones accept a login.
    void makeGateways(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string address = "127.0.0." + std::to_string(71 + i);
            auto g = std::make_unique<Gateway>();
            g->sim = gateway(address, "Room " + std::to_string(i), "1024x768");
            g->viewer = std::make_unique<RfbViewer>(address);
            ASSERT_TRUE(g->viewer->ok());
            g->control().replyTo(100, okWithPort(*g->viewer));
            if (i > 0) g->control().acceptLogin("1024x768");
            gws.push_back(std::move(g));
        }
    }
    Gateway& mainGw() { return *gws.front(); }

    // Starts the application, logs in to the first gateway and opens the broadcast window.
    void startAndOpenCanvas() {
        zev::app::Application::Options o;
        o.displayModes = display;
        launch(o);
        ASSERT_TRUE(zev::test::searchDone(gws.size()));
        type("userNameField", "Alice");
        auto* list = control<QComboBox>("serverListField");
        int index = -1;
        for (int i = 0; i < list->count(); ++i)
            if (list->itemData(i).toString().startsWith("Room 0\n")) index = i;
        ASSERT_GE(index, 0);
        zev::test::pickEntry(index);
        logIn(mainGw().control(), "640x480", "0042");
        app_->controller().performAction("show_broadcast");
        ASSERT_TRUE(visible("BCDlg"));
        view = qobject_cast<zev::views::VXCanvasView*>(zev::app::QtUiPort::findControl("canvasView"));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->model()->canvasItems().size(), gws.size());
    }

    // Clicks the canvas item of the gateway at `address`, as the user does.
    void clickItem(const std::string& address) {
        for (const auto& item : view->model()->canvasItems()) {
            if (zev::media::labelAddress(item->label()) != address) continue;
            const auto& r = item->flippedBoundsWithLabel();
            const QPointF at(r.x + r.width / 2, r.y + r.height / 2);
            QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(view, &press);
            QCoreApplication::processEvents();
            return;
        }
        ADD_FAILURE() << "no canvas item for " << address;
    }

    // Reads what each viewer was sent until every one shows a picture for
    // which `pred` holds (the UI kept running meanwhile). False at the hang
    // guard or when a viewer's stream can't be decoded.
    bool allShow(const std::vector<Gateway*>& which, const std::function<bool(const RfbFramebuffer&)>& pred) {
        const auto end = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        std::vector<RfbFramebuffer::Rect> rects;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            bool all = true, read = false;
            for (Gateway* g : which) {
                // A few updates at most, so that no viewer falls behind while another is read.
                for (int n = 0; n < 4 && g->viewer->pending() > 0; ++n) {
                    if (!g->fb->readUpdate(*g->viewer, rects)) {
                        ADD_FAILURE() << g->address() << ": " << g->fb->why();
                        return false;
                    }
                    read = true;
                }
                if (!pred(*g->fb)) all = false;
            }
            if (all) return true;
            if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The screen as a frame shows it: the 16:9 picture between black bars.
    static bool shows(const RfbFramebuffer& fb, uint32_t left, uint32_t right) {
        return fb.width() == 640 && fb.height() == 480 && mismatch(fb, left, right).empty();
    }
    // Pixels of two decoded frames that differ by more than the JPEG error.
    static int differences(const RfbFramebuffer& a, const RfbFramebuffer& b) {
        if (a.width() != b.width() || a.height() != b.height()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (!near(a.at(x, y), b.at(x, y))) ++n;
        return n;
    }
    static bool sentStopText(const RfbViewer& v) {
        const auto r = v.received();
        const std::string bytes(r.begin(), r.end());
        return bytes.find(kStopText) != std::string::npos;
    }

    std::vector<std::unique_ptr<Gateway>> gws;
    zev::views::VXCanvasView* view = nullptr;
};

TEST_F(AppExtraGateways, ExtraGatewaysShowTheSamePictureOneStopsAloneAndClosingStopsAll) {
    ASSERT_NO_FATAL_FAILURE(makeGateways(4));
    ASSERT_NO_FATAL_FAILURE(startAndOpenCanvas());

    // The session's gateway presents: its item starts the presentation.
    clickItem(mainGw().address());
    ASSERT_TRUE(mainGw().control().waitForCode(100));
    ASSERT_NO_FATAL_FAILURE(zev::test::connectViewer(*mainGw().viewer, 1 << 20, mainGw().fb));
    ASSERT_TRUE(settled(zc::kStateVNCPlay));

    // Three extra gateways: login with the token, present request after the 600, a viewer after the 200.
    for (int i = 1; i < 4; ++i) {
        Gateway& g = *gws[i];
        clickItem(g.address());
        ASSERT_TRUE(g.control().waitForCode(100)) << g.address();
        const auto login = g.control().messages().at(0);
        EXPECT_EQ(login.fields, (std::vector<std::string>{"105", "ZEV1", "Alice", login.fields.at(3), "Alice",
                                                          "1024x768", "P", "QXWT"}));
        const auto request = g.control().messagesWithCode(100).at(0);
        EXPECT_EQ(request.fields.at(6), "P");
        EXPECT_EQ(request.fields.at(7), "QXWT");
        EXPECT_EQ(request.fields.at(8), "L");
        EXPECT_EQ(request.fields.at(9), "127.0.0.1");
        ASSERT_NO_FATAL_FAILURE(zev::test::connectViewer(*g.viewer, 1 << 20, g.fb));
    }
    EXPECT_EQ(app_->controller().extraGateways().addresses(),
              (std::vector<std::string>{"127.0.0.72", "127.0.0.73", "127.0.0.74"}));
    EXPECT_EQ(mainGw().control().messagesWithCode(105).size(), 1u);  // nothing more on the main connection
    EXPECT_EQ(mainGw().control().messagesWithCode(100).size(), 1u);
    EXPECT_EQ(app_->controller().broadcastWindow().extraGateways().bcSock.size(), 3u);

    std::vector<Gateway*> all;
    for (auto& g : gws) all.push_back(g.get());
    ASSERT_TRUE(allShow(all, [](const RfbFramebuffer& fb) { return shows(fb, kRed, kBlue); }));
    // A change of the screen reaches every viewer alike.
    paint(kGreen, kRed);
    ASSERT_TRUE(allShow(all, [](const RfbFramebuffer& fb) { return shows(fb, kGreen, kRed); }));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(differences(*mainGw().fb, *gws[i]->fb), 0) << gws[i]->address();

    // Deselecting one extra gateway stops it alone: 130 on its control
    // connection, its viewer and its control connection closed.
    Gateway& gone = *gws[2];
    clickItem(gone.address());
    ASSERT_TRUE(gone.control().waitForCode(130));
    EXPECT_EQ(gone.control().messagesWithCode(130).at(0).raw, kStopText);
    EXPECT_TRUE(gone.viewer->waitClosed());
    EXPECT_TRUE(gone.control().waitFor([&] { return gone.control().clientClosed(); }));
    EXPECT_EQ(app_->controller().extraGateways().addresses(), (std::vector<std::string>{"127.0.0.72", "127.0.0.74"}));
    std::vector<Gateway*> left{gws[0].get(), gws[1].get(), gws[3].get()};
    paint(kBlue, kGreen);
    ASSERT_TRUE(allShow(left, [](const RfbFramebuffer& fb) { return shows(fb, kBlue, kGreen); }));
    EXPECT_TRUE(settledIn(zc::kStateVNCPlay));

    // Closing the window stops every gateway: the stop text on each picture
    // connection, which then closes; nothing on the main control connection;
    // the extra gateways logged out.
    app_->controller().performAction("closebroadcast");
    ASSERT_TRUE(settled(zc::kStateLogin));
    EXPECT_FALSE(zc::sessionState().fromBC);
    for (Gateway* g : left) {
        EXPECT_TRUE(g->viewer->waitClosed()) << g->address();
        EXPECT_TRUE(sentStopText(*g->viewer)) << g->address();
    }
    EXPECT_FALSE(sentStopText(*gone.viewer));
    EXPECT_TRUE(mainGw().control().messagesWithCode(130).empty());
    for (Gateway* g : {gws[1].get(), gws[3].get()})
        EXPECT_TRUE(g->control().waitFor([&] { return g->control().clientClosed(); })) << g->address();
    EXPECT_FALSE(mainGw().control().clientClosed());
    EXPECT_TRUE(app_->controller().extraGateways().addresses().empty());
    EXPECT_TRUE(spinUntil([&] { return app_->controller().extraGateways().readersRunning() == 0; }));
    EXPECT_TRUE(alerts.texts.empty());
}

// Closing the window while only extra gateways show the picture (the
// session's own is not presenting) stops them too and leaves the session as
// it was.
TEST_F(AppExtraGateways, ClosingWithOnlyExtraGatewaysPresentingStopsThem) {
    ASSERT_NO_FATAL_FAILURE(makeGateways(3));
    ASSERT_NO_FATAL_FAILURE(startAndOpenCanvas());
    for (int i = 1; i < 3; ++i) {
        clickItem(gws[i]->address());
        ASSERT_NO_FATAL_FAILURE(zev::test::connectViewer(*gws[i]->viewer, 1 << 20, gws[i]->fb));
    }
    std::vector<Gateway*> extras{gws[1].get(), gws[2].get()};
    ASSERT_TRUE(allShow(extras, [](const RfbFramebuffer& fb) { return shows(fb, kRed, kBlue); }));
    EXPECT_TRUE(settledIn(zc::kStateLogin));

    app_->controller().performAction("closebroadcast");
    for (Gateway* g : extras) {
        EXPECT_TRUE(g->viewer->waitClosed()) << g->address();
        EXPECT_TRUE(sentStopText(*g->viewer)) << g->address();
        EXPECT_TRUE(g->control().waitFor([&] { return g->control().clientClosed(); })) << g->address();
    }
    EXPECT_FALSE(zc::sessionState().fromBC);
    EXPECT_TRUE(settledIn(zc::kStateLogin));
    EXPECT_TRUE(mainGw().control().messagesWithCode(130).empty());
    EXPECT_TRUE(alerts.texts.empty());
}

}  // namespace

namespace {

// The session's gateway going away ends the session: the extra gateways'
// connections go with it.
TEST_F(AppExtraGateways, SessionEndLogsOutTheExtraGateways) {
    ASSERT_NO_FATAL_FAILURE(makeGateways(2));
    ASSERT_NO_FATAL_FAILURE(startAndOpenCanvas());
    Gateway& extra = *gws[1];
    clickItem(extra.address());
    ASSERT_TRUE(extra.control().waitForCode(100));
    ASSERT_NO_FATAL_FAILURE(zev::test::connectViewer(*extra.viewer, 1 << 20, extra.fb));
    mainGw().control().closeClient();
    ASSERT_TRUE(settled(zc::kStateDisconnected));
    EXPECT_TRUE(extra.control().waitFor([&] { return extra.control().clientClosed(); }));
    EXPECT_EQ(extra.control().messagesWithCode(130).size(), 1u);
    EXPECT_TRUE(extra.viewer->waitClosed());
    EXPECT_TRUE(app_->controller().extraGateways().addresses().empty());
    EXPECT_TRUE(spinUntil([&] { return app_->controller().extraGateways().readersRunning() == 0; }));
}

// Quitting with an extra gateway logged in ends its connection with the rest.
TEST_F(AppExtraGateways, QuittingEndsTheExtraGatewaysConnections) {
    ASSERT_NO_FATAL_FAILURE(makeGateways(2));
    ASSERT_NO_FATAL_FAILURE(startAndOpenCanvas());
    Gateway& extra = *gws[1];
    clickItem(extra.address());
    ASSERT_TRUE(extra.control().waitForCode(100));
    ASSERT_TRUE(extra.viewer->accept());   // the picture connection it asked for
    extra.control().sendMessage({"107"});  // answered, or not, while the application goes
    app_.reset();
    EXPECT_TRUE(extra.control().waitFor([&] { return extra.control().clientClosed(); }));
    // Its viewer goes with the application, and the viewer's thread ends.
    EXPECT_TRUE(extra.viewer->waitClosed());
    EXPECT_TRUE(spinUntil([&] { return server().viewerThreadCount() == 0; }));
}

}  // namespace

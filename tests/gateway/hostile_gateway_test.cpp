// A hostile or broken gateway against the real application (offscreen):
// each case attacks through the control connection, the search or the RFB
// viewer, and ends with the client still usable: a new search finds the
// gateway, and a login and a present work. Built with the sanitizers in CI.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Server/rfb_client.h"
#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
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
#include "support/qt_wait.h"
#include "support/viewer_teardown.h"

namespace zev::test {
namespace {

namespace zc = controller;
using app::QtUiPort;
using gateway::DiscoveryGateway;
using gateway::RfbFramebuffer;
using gateway::RfbViewer;
using platform::DisplayMode;
using Bytes = std::vector<uint8_t>;

const DisplayMode kDesk{1280, 1024, 60.0, 32, false, 1};
const DisplayMode kXga{1024, 768, 60.0, 32, false, 2};

class Hostile;

struct HostileCase {
    const char* name;
    std::function<void(Hostile&)> attack;
    // Settings of this case only, made before its server is built (which
    // takes them then); empty: the fixture's.
    std::function<void(Settings&)> tune = {};
};

class Hostile : public ::testing::TestWithParam<HostileCase> {
public:
    void SetUp() override {
        saved_ = settings();
        useLoopbackSettings();
        auto& s = settings();
        // Keep-alives, connects and viewer writes a slow machine finishes in
        // time; a case that lets one of them run out sets its own short value.
        s.keepaliveSeconds = 30;
        s.connectTimeoutMs = 30000;
        s.geometrySettleMs = 20;
        s.viewerWriteStepMs = 1000;
        s.viewerMaxWaitMs = 30000;
        s.logFile = ::testing::TempDir() + "zev-hostile-" + std::to_string(::getpid()) + ".log";
        s.traceFile = "/dev/null";
        if (GetParam().tune) GetParam().tune(s);
        screen = std::make_shared<platform::MemoryScreenReader>(320, 180);
        screen->fill({0, 0, 320, 180}, 0x336699);
        server_ = std::make_unique<server::ScreenServer>(platform::ServerServices{{screen, nullptr, nullptr, nullptr}});
        static int next = 0;
        address = "127.0.0." + std::to_string(70 + (next++ % 100));
        auto g = simGateway(address, "Room H", "1024x768");
        control = std::move(g.control);
        discovery = std::move(g.discovery);
        app::Application::Options o;
        o.trapSignals = false;
        o.watchSleep = false;
        o.displayModes = display;
        app_ = std::make_unique<app::Application>(*server_, o);
        app_->start();
    }
    void TearDown() override {
        app_.reset();
        endViewerThreads(*server_);
        main_thread::uninstall();
        server_.reset();
        std::remove(settings().logFile.c_str());
        // Field by field: the server thread, which lives on, reads others (keep-awake).
        auto& s = settings();
        s.singleInstanceCheck = saved_.singleInstanceCheck;
        s.broadcastAddr = saved_.broadcastAddr;
        s.discoveryPort = saved_.discoveryPort;
        s.controlPort = saved_.controlPort;
        s.searchSeconds = saved_.searchSeconds;
        s.keepaliveSeconds = saved_.keepaliveSeconds;
        s.connectTimeoutMs = saved_.connectTimeoutMs;
        s.loadingStepMs = saved_.loadingStepMs;
        s.bindAddr = saved_.bindAddr;
        s.geometrySettleMs = saved_.geometrySettleMs;
        s.viewerWriteStepMs = saved_.viewerWriteStepMs;
        s.viewerMaxWaitMs = saved_.viewerMaxWaitMs;
        s.logFile = saved_.logFile;
        s.traceFile = saved_.traceFile;
    }

    // ---- the user's side
    template <typename T>
    static T* find(const char* name) {
        return qobject_cast<T*>(QtUiPort::findControl(name));
    }
    static void click(const char* name) { clickControl(name); }
    static void type(const char* field, const QString& text) { typeInto(field, text); }
    int state() const { return zc::sessionState().fsmState; }
    bool settled(int st, int ms = 30000) {
        return spinUntil([&] { return state() == st && app_->controller().session().fsmIdle(); }, ms);
    }
    bool alertShown(const std::string& key) {
        const std::string text = app_->controller().GetMessageTableString(key.c_str(), false);
        for (const auto& t : alerts.texts)
            if (t == text) return true;
        return false;
    }
    // Waits for a finished search that lists this gateway; a search that
    // found nothing (its set time too short for a loaded machine) is made again.
    bool listed() {
        const std::string nothingFound = app_->controller().GetMessageTableString("init_search", false);
        auto nothingFoundAlerts = [&] { return std::count(alerts.texts.begin(), alerts.texts.end(), nothingFound); };
        auto searchedAgain = nothingFoundAlerts();
        return spinUntil(
                [&] {
                    auto* search = find<QWidget>("searchButton");
                    auto* list = find<QComboBox>("serverListField");
                    if (!search || !search->isEnabled() || !list) return false;
                    for (int i = 0; i < list->count(); ++i)
                        if (list->itemData(i).toString().contains(QString::fromStdString("\n" + address + "\n")))
                            return true;
                    if (list->count() == 0 && nothingFoundAlerts() > searchedAgain) {
                        searchedAgain = nothingFoundAlerts();
                        click("searchButton");
                    }
                    return false;
                },
                60000);
    }
    // Picks this gateway and logs in; the gateway answers the 105 with `answer` (none: silent).
    void login(const std::string& answer = ControlGateway::frame({"600", "OK", "640x480"})) {
        ASSERT_TRUE(listed());
        type("userNameField", "Alice");
        auto* list = find<QComboBox>("serverListField");
        for (int i = 0; i < list->count(); ++i)
            if (list->itemData(i).toString().contains(QString::fromStdString("\n" + address + "\n"))) {
                pickEntry(i);
            }
        type("loginCodeField", "0042");
        if (answer.empty())
            control->clearReply(105);
        else
            control->replyTo(105, answer);
        click("loginButton");
    }
    void loginAccepted(const std::string& size = "640x480") {
        login(ControlGateway::frame({"600", "OK", size}));
        ASSERT_TRUE(settled(zc::kStateLogin));
    }
    // Presents full screen to `v` (asking for `encodings`) and reads one whole frame.
    // checkFrame false: the frame is read as whole messages only, its size unchecked.
    std::unique_ptr<RfbFramebuffer> present(RfbViewer& v, const std::vector<int32_t>& encodings = {7},
                                            bool checkFrame = true) {
        control->replyTo(100, ControlGateway::frame({"200", "OK", "", "", std::to_string(v.port())}));
        click("presentButton");
        EXPECT_TRUE(settled(zc::kStateVNCPlay));
        EXPECT_TRUE(v.accept());
        RfbViewer::ServerInit init;
        EXPECT_TRUE(v.handshake(init));
        EXPECT_TRUE(v.send(RfbViewer::setEncodings(encodings)));
        auto fb = std::make_unique<RfbFramebuffer>(init.width, init.height);
        if (checkFrame) {
            EXPECT_TRUE(fb->readWholeFrame(v, 30000)) << fb->why();
        } else {
            std::vector<RfbViewer::Rect> rects;
            EXPECT_TRUE(v.readUpdate(rects, 4, 30000));
        }
        return fb;
    }
    // Back to the login window from wherever the attack left the session.
    void backToLogin() {
        if (state() == zc::kStateVNCPlay || state() == zc::kStateVNCPause) {
            click("presentButton_Stop");
            ASSERT_TRUE(settled(zc::kStateLogin));
        }
        if (state() != zc::kStateDisconnected) {
            click("doLogout");
            ASSERT_TRUE(settled(zc::kStateDisconnected));
        }
    }
    // The client still works: a new search finds the gateway, a login and a present work.
    void stillUsable() {
        backToLogin();
        ASSERT_TRUE(spinUntil([&] { return find<QWidget>("searchButton")->isEnabled(); }, 30000));
        click("searchButton");
        loginAccepted();
        RfbViewer v(address);
        ASSERT_TRUE(v.ok());
        auto fb = present(v);
        EXPECT_EQ(fb->width(), 640);
        click("presentButton_Stop");
        ASSERT_TRUE(settled(zc::kStateLogin));
        click("doLogout");
        ASSERT_TRUE(settled(zc::kStateDisconnected));
    }

    std::string address;
    std::unique_ptr<ControlGateway> control;
    std::unique_ptr<DiscoveryGateway> discovery;
    std::shared_ptr<platform::MemoryScreenReader> screen;
    std::shared_ptr<platform::MemoryDisplayModes> display =
            std::make_shared<platform::MemoryDisplayModes>(std::vector<DisplayMode>{kDesk, kXga}, 0);
    AlertAnswerer alerts;
    // The state of the test's own server.
    server::ServerState& serverState() { return server_->state(); }

private:
    Settings saved_;
    std::unique_ptr<server::ScreenServer> server_;
    std::unique_ptr<app::Application> app_;
};

TEST_P(Hostile, ClientStaysUsable) {
    GetParam().attack(*this);
    if (HasFatalFailure()) return;
    stillUsable();
}

// Sends `fields` and then a 107 marker, and waits until the marker is answered
// (the client read everything before it), pumping the UI meanwhile.
void sendThenMark(Hostile& h, const std::string& bytes) {
    const std::size_t before = h.control->messagesWithCode(227).size();
    ASSERT_TRUE(h.control->send(bytes));
    ASSERT_TRUE(h.control->sendMessage({"107"}));
    ASSERT_TRUE(spinUntil([&] { return h.control->messagesWithCode(227).size() > before; }, 30000));
}

const std::string kEnd = "\x1A\n";

// A viewer message sent while presenting; the viewer may be closed for it.
void viewerSends(Hostile& h, const std::vector<Bytes>& messages) {
    h.loginAccepted();
    RfbViewer v(h.address);
    ASSERT_TRUE(v.ok());
    auto fb = h.present(v);
    for (const auto& m : messages) v.send(m);
    // The viewer then leaves: the server reads every byte before the end, so
    // once its record is gone each message was handled (or the viewer was
    // dropped for one, a message cut short by the end included).
    v.close();
    ASSERT_TRUE(spinUntil([&h] { return server::rfbClientCount(h.serverState()) == 0; }, 30000));
    // Whatever became of that viewer, the session hears of its end as of any
    // viewer's and stops presenting, back in the logged-in state.
    EXPECT_TRUE(h.settled(zc::kStateLogin));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
        Attacks, Hostile,
        ::testing::Values(
                // ---- control connection
                HostileCase{"OversizedControlMessage",
                            [](Hostile& h) {
                                h.loginAccepted();
                                sendThenMark(h, std::string(100000, 'A') + kEnd);
                                EXPECT_EQ(h.state(), zc::kStateLogin);
                            }},
                HostileCase{"UnterminatedMessageThenClose",
                            [](Hostile& h) {
                                h.loginAccepted();
                                ASSERT_TRUE(h.control->send(std::string(50000, '7')));
                                h.control->closeClient();
                                ASSERT_TRUE(h.settled(zc::kStateDisconnected));
                                EXPECT_TRUE(spinUntil([&] { return h.alertShown("error_s2"); }));
                            }},
                HostileCase{"JunkBytes",
                            [](Hostile& h) {
                                h.loginAccepted();
                                std::string junk;
                                for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
                                sendThenMark(h, junk + kEnd + "\n\n\n" + kEnd + "600\n" + kEnd +
                                                        "200\n\n\n\n99999999999\n" + kEnd);
                                EXPECT_EQ(h.state(), zc::kStateLogin);
                            }},
                HostileCase{"EndMarksSplitAcrossReads",
                            [](Hostile& h) {
                                h.loginAccepted();
                                const std::size_t before = h.control->messagesWithCode(227).size();
                                // Each byte a read of its own: the next goes once the client took the last.
                                for (char c : ControlGateway::frame({"107"})) {
                                    ASSERT_TRUE(h.control->send(std::string(1, c)));
                                    ASSERT_TRUE(h.control->waitClientTookAll());
                                }
                                EXPECT_TRUE(
                                        spinUntil([&] { return h.control->messagesWithCode(227).size() > before; }));
                            }},
                HostileCase{"AcceptsAndNeverAnswers",
                            [](Hostile& h) {
                                h.control->answerKeepAlive(false);
                                settings().keepaliveSeconds = 2;
                                h.login("");
                                ASSERT_TRUE(h.settled(zc::kStateLoginWait));
                                // The unanswered keep-alive ends the wait; the user is told.
                                ASSERT_TRUE(h.settled(zc::kStateDisconnected));
                                EXPECT_TRUE(spinUntil([&] { return h.alertShown("error_s2"); }));
                                h.control->answerKeepAlive(true);
                            }},
                HostileCase{"ProjectorSizeZeroOrHuge",
                            [](Hostile& h) {
                                for (const char* size : {"0x0", "16385x16385", "16384x16384"}) {
                                    h.login(ControlGateway::frame({"600", "OK", size}));
                                    ASSERT_TRUE(h.settled(zc::kStateDisconnected)) << size;
                                    h.click("searchButton");
                                }
                                EXPECT_TRUE(spinUntil([&] { return h.alertShown("login_s6"); }));
                            }},
                HostileCase{"TinyProjectorQuarterAndScale",
                            [](Hostile& h) {
                                h.loginAccepted("2x2");
                                for (int run = 0; run < 2; ++run) {  // present, stop, present
                                    RfbViewer v(h.address);
                                    ASSERT_TRUE(v.ok());
                                    // Raw: every update's pixels sit in the update buffer with its headers.
                                    // (The second run's viewer may still receive the first run's last scale
                                    // request, whose scaled size goes to every viewer: no frame check.)
                                    h.present(v, {0}, false);
                                    h.click("present_2_button");  // a quarter of 2x2: 1x1 frames
                                    h.control->sendMessage({"280", "P2"});
                                    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(8, 2)));
                                    // The 1x1 frames and the size messages keep coming.
                                    // (Read as whole messages only: which size a frame has around
                                    // the quarter change and the scale request is not this case's concern.)
                                    std::vector<RfbViewer::Rect> rects;
                                    for (int i = 0; i < 20; ++i) {
                                        ASSERT_TRUE(v.readUpdate(rects, 4, 30000));
                                        QCoreApplication::processEvents();
                                    }
                                    h.click("presentButton_Stop");
                                    ASSERT_TRUE(h.settled(zc::kStateLogin));
                                }
                            }},
                HostileCase{"TinyProjectorPresentsAgainInTight",
                            [](Hostile& h) {
                                // A new viewer may reach the run of the one just stopped: its
                                // empty Tight decoder must still read the full-colour stream.
                                h.loginAccepted("2x2");
                                for (int run = 0; run < 3; ++run) {
                                    RfbViewer v(h.address);
                                    ASSERT_TRUE(v.ok());
                                    auto fb = h.present(v);
                                    std::vector<RfbFramebuffer::Rect> rects;
                                    for (int i = 0; i < 5; ++i)
                                        ASSERT_TRUE(fb->readUpdate(v, rects, 30000)) << fb->why();
                                    h.click("presentButton_Stop");
                                    ASSERT_TRUE(h.settled(zc::kStateLogin));
                                }
                            }},
                HostileCase{"ViewerPortOutOfRange",
                            [](Hostile& h) {
                                h.loginAccepted();
                                h.control->replyTo(100, ControlGateway::frame({"200", "OK", "", "", "70000"}));
                                h.click("presentButton");
                                ASSERT_TRUE(spinUntil([&] { return h.alertShown("VNC_s1"); }));
                                ASSERT_TRUE(h.settled(zc::kStateLogin));
                            }},
                HostileCase{"StopsReadingAndFloods",
                            [](Hostile& h) {
                                h.loginAccepted();
                                h.control->pauseReading(true);
                                std::atomic<bool> stop{false};
                                std::thread flood([&] {
                                    const std::string m = ControlGateway::frame({"107"});
                                    while (!stop && h.control->send(m)) {}
                                });
                                // The user's click never waits on the network; the
                                // connection that cannot write ends as a lost one.
                                h.click("presentButton");
                                EXPECT_TRUE(h.settled(zc::kStateDisconnected, 60000));
                                EXPECT_TRUE(spinUntil([&] { return h.alertShown("error_s2"); }));
                                stop = true;
                                h.control->closeClient();
                                flood.join();
                                h.control->pauseReading(false);
                            }},
                // ---- search
                HostileCase{
                        "MalformedDiscoveryDatagrams",
                        [](Hostile& h) {
                            h.discovery->setDatagrams({"", std::string(70000, 'x'), "\x1A\n", "100\n\x1A\n",
                                                       DiscoveryGateway::replyMessage("Short", "1024x768", false,
                                                                                      "7318", "MORVEL", 3, h.address),
                                                       std::string(1, '\0') + "\n\n\n\n\n\n\n\n\n\x1A\n"});
                            EXPECT_TRUE(spinUntil([&] { return Hostile::find<QWidget>("searchButton")->isEnabled(); }));
                            h.click("searchButton");
                            ASSERT_TRUE(h.discovery->waitForRequests(2));
                            EXPECT_TRUE(spinUntil([&] { return Hostile::find<QWidget>("searchButton")->isEnabled(); }));
                            h.discovery->setDatagrams({h.discovery->reply()});
                        }},
                // ---- the viewer
                HostileCase{
                        "ViewerUnknownEncodingsFlood",
                        [](Hostile& h) { viewerSends(h, {RfbViewer::setEncodings(std::vector<int32_t>(65535, 5))}); }},
                HostileCase{"ViewerMalformedMessages",
                            [](Hostile& h) {
                                viewerSends(h, {RfbViewer::setPixelFormat(64, 24, false, true, 255, 255, 255, 16, 8, 0),
                                                RfbViewer::setPixelFormat(32, 24, false, true, 0, 0, 0, 40, 40, 40),
                                                Bytes{3, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                concat({Bytes{6, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}),
                                                RfbViewer::pointerEvent(0xFF, 65535, 65535),
                                                RfbViewer::framebufferUpdateRequest(false, 65535, 65535, 0, 0),
                                                RfbViewer::scaleRequest(8, 255), RfbViewer::scaleRequest(15, 0),
                                                Bytes{250}});
                            }},
                HostileCase{"ViewerBreaksTheHandshakeOrAsksForAColourMap",
                            [](Hostile& h) {
                                h.loginAccepted();
                                const std::string greeting = "RFB 003.008\n";
                                const std::vector<std::pair<const char*, std::function<bool(RfbViewer&)>>> attacks = {
                                        {"not a version",
                                         [&](RfbViewer& v) {
                                             return v.readText(12) == greeting && v.send(std::string("RFB 00x.0y8\n"));
                                         }},
                                        {"a web request",
                                         [&](RfbViewer& v) {
                                             return v.readText(12) == greeting &&
                                                    v.send(std::string("GET / HTTP/1.1\r\n\r\n"));
                                         }},
                                        {"a security type never offered",
                                         [&](RfbViewer& v) {
                                             std::vector<uint8_t> types;
                                             return v.readText(12) == greeting && v.send(greeting) &&
                                                    v.read(2, types) && v.send(Bytes{99});
                                         }},
                                        {"gone after the version",
                                         [&](RfbViewer& v) {
                                             const bool ok = v.readText(12) == greeting && v.send(greeting);
                                             v.close();
                                             return ok;
                                         }},
                                        {"a colour map",
                                         [&](RfbViewer& v) {
                                             RfbViewer::ServerInit init;
                                             return v.handshake(init) &&
                                                    v.send(RfbViewer::fixColourMapEntries(0, 65535));
                                         }},
                                };
                                for (const auto& [what, attack] : attacks) {
                                    SCOPED_TRACE(what);
                                    RfbViewer v(h.address);
                                    ASSERT_TRUE(v.ok());
                                    h.control->replyTo(100, ControlGateway::frame(
                                                                    {"200", "OK", "", "", std::to_string(v.port())}));
                                    h.click("presentButton");
                                    ASSERT_TRUE(h.settled(zc::kStateVNCPlay));
                                    ASSERT_TRUE(v.accept());
                                    ASSERT_TRUE(attack(v));
                                    // The server gives that viewer up, and the windows follow
                                    // the stream: presenting ends with it.
                                    EXPECT_TRUE(spinUntil([&h] { return server::rfbClientCount(h.serverState()) == 0; },
                                                          30000));
                                    ASSERT_TRUE(h.settled(zc::kStateLogin));
                                    EXPECT_FALSE(zc::sessionState().dopresent_flag);
                                }
                            }},
                HostileCase{"ViewerCutShort",
                            [](Hostile& h) {
                                viewerSends(h, {Bytes{2, 0, 0xFF, 0xFF, 0, 0, 0, 7}});
                            }},
                HostileCase{"StalledViewer",
                            [](Hostile& h) {
                                h.loginAccepted();
                                RfbViewer v(h.address);
                                ASSERT_TRUE(v.ok());
                                h.present(v);
                                v.pauseReading();
                                // A busy picture each time, until the writes back up and give up.
                                uint32_t seed = 1;
                                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                auto gone = [&h] { return server::rfbClientCount(h.serverState()) == 0; };
                                while (!gone() && std::chrono::steady_clock::now() < end) {
                                    for (int y = 0; y < 180; y += 6)
                                        for (int x = 0; x < 320; x += 6) {
                                            seed = seed * 1103515245u + 12345u;
                                            h.screen->fill({x, y, 6, 6}, seed >> 8);
                                        }
                                    spinUntil(gone, 50);
                                }
                                ASSERT_TRUE(gone()) << "the stalled viewer was never given up";
                                v.resumeReading();
                                EXPECT_TRUE(v.waitClosed(30000));
                                // The windows follow the stream: presenting ends with that viewer.
                                ASSERT_TRUE(h.settled(zc::kStateLogin));
                                EXPECT_FALSE(zc::sessionState().dopresent_flag);
                            },
                            [](Settings& s) {
                                // Writes that give up soon: the stalled viewer is dropped within seconds.
                                s.viewerWriteStepMs = 200;
                                s.viewerMaxWaitMs = 1000;
                            }}),
        [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev::test

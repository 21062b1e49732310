// Video through the gateway, end to end over loopback: the session presents
// to the simulated gateway, a movie passes the checks, the video request goes
// out, the gateway fetches the file from the HTTP file server as a player
// does, and the play time, volume, pause and resume, stop, repeat and the
// end of the video run through the state machine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "Server/screen_server.h"
#include "app/qt_main_thread.h"
#include "controller/null_session_hooks.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/video_playback.h"
#include "gateway/control_gateway.h"
#include "gateway/http_player.h"
#include "httpm/http_file_server.h"
#include "platform/main_thread.h"
#include "platform/memory/memory_movie_services.h"
#include "platform/movie_services.h"
#include "platform/settings.h"
#include "support/fake_ui.h"

namespace zev::test {
namespace {

using controller::kStateVideoCloseWait;
using controller::kStateVideoPause;
using controller::kStateVideoPauseWait;
using controller::kStateVideoPlay;
using controller::kStateVideoWait;
using controller::kStateVNCPlay;
using platform::fourCC;
using Fields = std::vector<std::string>;

// The session's video hooks go to the video playback under test.
class VideoHooks : public NullSessionHooks {
public:
    controller::VideoPlayback* video = nullptr;
    void connectReverseClient(const std::string&, int) override {}
    void rfbCloseAllClients() override {}
    void setImageAndToolTipForbutton(bool, bool) override {}
    void doCloseState() override {}
    void startSearch() override {}
    void doCloseVideoDialog() override {
        if (video) video->doCloseVideoDialog();
    }
    void doStopVideo() override {
        if (video) video->doStopVideo();
    }
    bool startPlayTimePoller() override { return video && video->startPlayTimePoller(); }
    void playTimeAnswer(int t) override {
        if (video) video->playTimeAnswer(t);
    }
    void httpdSetFilename(const std::string& p) override {
        if (video) video->httpdSetFilename(p);
    }
    void sessionEnded() override {
        if (video) video->sessionEnded();
    }
    void loggedIn() override {
        if (video) video->allowSessionGateways();
    }
};

class NoSwitch : public controller::DisplayModeSwitcher {
public:
    bool switchTo(int, int) override { return true; }
    void restoreSaved() override {}
};

class VideoPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session lives on the main thread (this test's): the reader posts there.
        app::installQtMainThread();
        auto& s = settings();
        s.controlPort = gw.port();
        s.loadingStepMs = 0;
        s.playTimePollMs = 100;
        s.videoStartDelayMs = 100;
        // No case lets the open run out; the real decoder of the one made by
        // ffmpeg may be slow on a loaded (or sanitized) machine.
        s.movieOpenMs = 60000;
        std::string error;
        server.setPrinter([](const std::string&) {});
        ASSERT_TRUE(server.start(0, "/nonexistent/mongoose.conf", &error)) << error;

        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("zev-video-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        moviePath = (dir_ / "holiday.avi").string();
        std::mt19937 rng(5);
        content.resize(200 * 1024 + 3);
        for (char& c : content) c = static_cast<char>(rng());
        std::ofstream(moviePath, std::ios::binary) << content;
        movies = std::make_shared<platform::MemoryMovieServices>();
        movies->add(moviePath, movie(5, 640));
        movies->add("/fullhd.avi", movie(5, 1920));

        session = std::make_unique<controller::Session>(ui, state, screen, noSwitch, hooks, nullptr);
        useMovieServices(movies);
        ui.setText("userNameField", "Alice");
        session->userNameChanged();
        ui.setRange("volumeSlider", 0, 17);
        ui.setValue("volumeSlider", 17);
    }
    void TearDown() override {
        hooks.video = nullptr;
        video.reset();
        session.reset();
        server.stop();
        settings() = saved_;
        main_thread::uninstall();
        std::filesystem::remove_all(dir_);
    }

    // The video playback under test, checking movies with `services`.
    void useMovieServices(std::shared_ptr<platform::MovieServices> services) {
        hooks.video = nullptr;
        video.reset();
        controller::VideoPlayback::Services vs;
        vs.movies = std::move(services);
        vs.setServedFile = [this](const std::string& p) { server.setFilename(p); };
        vs.setServedPeers = [this](const std::vector<std::string>& a) { server.setAllowedPeers(a); };
        vs.extraGateways = [this] { return extraGateways; };
        video = std::make_unique<controller::VideoPlayback>(*session, vs);
        hooks.video = video.get();
    }

    static platform::Movie movie(int seconds, int16_t width) {
        platform::Movie m;
        m.timeScale = 600;
        m.duration = seconds * 600;
        m.tracks = {{platform::kMediaVideo, fourCC('D', 'I', 'V', 'X')},
                    {platform::kMediaSound, fourCC('s', 'o', 'w', 't')}};
        m.boxRight = width;
        m.boxBottom = 480;
        return m;
    }

    // The waits serve the main thread meanwhile: the play-time poll, the
    // delayed start and the repeat are timers there.
    bool spin(const std::function<bool()>& done, std::chrono::milliseconds t = kEventCeiling) {
        const auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            gw.waitFor(done, std::chrono::milliseconds(5));
        }
    }
    bool uiWait(const std::function<bool(const FakeUi&)>& pred) {
        return spin([&] { return pred(ui); });
    }
    bool waitForCode(int code, size_t n = 1, std::chrono::milliseconds t = kEventCeiling) {
        return spin([&] { return gw.messagesWithCode(code).size() >= n; }, t);
    }
    bool waitState(int s) {
        return spin([&] { return state.fsmState == s && session->fsmIdle(); });
    }
    size_t count(int code) const { return gw.messagesWithCode(code).size(); }
    // Waits until a repeat whose delay began before now has had its turn: a
    // timer of the same delay, started after it on the main loop, fires after it.
    bool repeatDelayPassed() {
        bool fired = false;
        QObject context;
        QMetaObject::invokeMethod(
                &context, [&] { QTimer::singleShot(settings().videoStartDelayMs, &context, [&] { fired = true; }); },
                Qt::QueuedConnection);
        return spin([&] { return fired; });
    }
    // An echo the client must answer: whatever it wrote before is in once the answer is.
    bool echoAnswered() {
        const size_t before = count(227);
        gw.sendMessage({"107"});
        return waitForCode(227, before + 1);
    }

    // Logged in with code 0042 (state 3).
    void login() {
        ui.clearItems("serverListField");
        ui.addItem("serverListField", "Room 1\n" + gw.address() + "\n1024x768\n0");
        ui.selectItem("serverListField", 0);
        session->serverListChanged();
        ui.setText("loginCodeField", "0042");
        gw.acceptLogin("1024x768");
        session->doLogin();
        ASSERT_TRUE(waitState(controller::kStateLogin));
    }
    // Logged in and presenting full screen (state 5).
    void present() {
        login();
        session->doPresent(0);
        ASSERT_TRUE(waitForCode(100));
        gw.sendMessage({"200", "", "", "", "5900"});
        ASSERT_TRUE(waitState(kStateVNCPlay));
    }
    // Chooses the movie; the video request goes out and the gateway accepts it (state 9).
    void startVideo(const std::string& path, size_t requestsBefore = 1) {
        video->selectFile(path);
        ASSERT_TRUE(waitForCode(100, requestsBefore + 1));
        gw.sendMessage({"200", "", "", "", "0"});
        ASSERT_TRUE(waitState(kStateVideoPlay));
    }
    // One play-time answer, handled when the slider shows it (or the state moved on).
    void playTime(int t) { gw.sendMessage({"260", std::to_string(t)}); }

    // The process settings as they were (put back by TearDown), taken before
    // the ones the screen server is built with are set.
    static Settings useServerSettings() {
        Settings saved = settings();
        settings().bindAddr = "127.0.0.1";
        settings().connectTimeoutMs = 30000;  // no case lets a connect run out
        return saved;
    }

    Settings saved_ = useServerSettings();
    ControlGateway gw{"127.0.0.2"};
    httpm::HttpFileServer server;
    FakeUi ui;
    controller::SessionState state;
    server::ScreenServer screen;
    NoSwitch noSwitch;
    VideoHooks hooks;
    std::unique_ptr<controller::Session> session;
    std::unique_ptr<controller::VideoPlayback> video;
    std::shared_ptr<platform::MemoryMovieServices> movies;
    std::filesystem::path dir_;
    std::string moviePath, content;
    std::vector<std::string> extraGateways;  // presenting with the session
};

TEST_F(VideoPlaybackTest, PlaysEndToEndThroughTheGatewaysFetchAndControls) {
    present();
    ui.setChecked("video_projection_repeatItem", false);
    video->selectFile(moviePath);
    ASSERT_TRUE(waitForCode(100, 2));
    // 100 V with the login code, the origin and the client's address.
    const auto request = gw.messagesWithCode(100).at(1);
    EXPECT_EQ(request.raw, "100\nZEV1\nAlice\nLinux\nAlice\n1024x768\nV\n42\nL\n127.0.0.1\n\x1A\n");
    EXPECT_EQ(state.fsmState, kStateVideoWait);
    EXPECT_EQ(ui.range("videoSlider"), (std::pair<int, int>{0, 5}));
    EXPECT_TRUE(uiWait([](const FakeUi& u) { return u.text("mediainfo_time") == "00:00:05"; }));

    // The gateway fetches the file at the address the request named, as a player: byte-exact.
    HttpPlayer player(gw.address(), request.fields.at(9), server.port());
    auto got = player.fetchAll(32 * 1024);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == content);
    EXPECT_EQ(player.connectionsMade(), 1);
    // An HTTP/1.0 player asks for keep-alive and gets it.
    HttpPlayer older(gw.address(), request.fields.at(9), server.port());
    got = older.fetchAll(32 * 1024, "1.0");
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == content);
    EXPECT_LT(older.connectionsMade(), 7);  // 7 ranges, not one connection each
    // Another address does not get to connect: the gateway's next request is answered meanwhile.
    PendingConnection other("127.0.0.9", "127.0.0.1", server.port());
    auto again = player.request("GET", "/", "1.1", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 206);
    EXPECT_FALSE(other.made());

    // One query per poll interval from the gateway's accepting, never more
    // (a loaded machine only makes fewer).
    const auto pollStart = std::chrono::steady_clock::now();
    gw.sendMessage({"200", "", "", "", "0"});
    ASSERT_TRUE(waitState(kStateVideoPlay));
    EXPECT_TRUE(state.isBlank);  // black frames while the gateway plays
    ASSERT_TRUE(waitForCode(250, 4));
    const size_t queries = count(250);
    const auto polled = std::chrono::steady_clock::now() - pollStart;
    EXPECT_LE(queries, 1 + static_cast<size_t>(polled / std::chrono::milliseconds(settings().playTimePollMs)));

    // 260: slider and time text; the volume once, at 0 s.
    playTime(0);
    ASSERT_TRUE(waitForCode(103));
    EXPECT_EQ(gw.messagesWithCode(103).at(0).raw, "103\n100\nAlice\n127.0.0.1\n\x1A\n");
    playTime(2);
    EXPECT_TRUE(uiWait(
            [](const FakeUi& u) { return u.value("videoSlider") == 2 && u.text("playvideotime") == "00:00:02"; }));
    playTime(0);
    playTime(3);
    ASSERT_TRUE(uiWait([](const FakeUi& u) { return u.value("videoSlider") == 3; }));
    EXPECT_EQ(count(103), 1u);

    // Pause (101), the gateway's 220 PAUSED, resume (102), 220: polling again.
    video->doPlayVideo();
    ASSERT_TRUE(waitForCode(101));
    EXPECT_EQ(gw.messagesWithCode(101).at(0).raw, "101\n\x1A\n");
    EXPECT_EQ(state.fsmState, kStateVideoPauseWait);
    video->doPlayVideo();  // no answer yet: nothing sent
    gw.sendMessage({"220", "PAUSED"});
    ASSERT_TRUE(waitState(kStateVideoPause));
    ASSERT_TRUE(uiWait([&](const FakeUi&) { return !video->pollerRunning(); }));
    const size_t polls = count(250);
    video->doPlayVideo();
    ASSERT_TRUE(waitForCode(102));
    EXPECT_EQ(gw.messagesWithCode(102).at(0).raw,
              "102\nZEV1\nAlice\nLinux\nAlice\n1024x768\nV\n42\nL\n127.0.0.1\n\x1A\n");
    gw.sendMessage({"220", "PLAY"});
    ASSERT_TRUE(waitState(kStateVideoPlay));
    ASSERT_TRUE(waitForCode(250, polls + 2));

    // Stop: 131 without end mark, the file no longer served, back to presenting on 230 000.
    video->doStopVideo();
    ASSERT_TRUE(waitForCode(131));
    EXPECT_EQ(gw.messagesWithCode(131).at(0).raw, "131\nAlice\n127.0.0.1\n");
    EXPECT_EQ(state.fsmState, kStateVideoCloseWait);
    EXPECT_EQ(server.filename(), "");
    // On a new connection: the server may have closed the idle kept-alive one meanwhile.
    player.close();
    auto after = player.request("GET", "/", "1.1");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 400);
    gw.sendMessage({"230", "000"});
    ASSERT_TRUE(waitState(kStateVNCPlay));
    EXPECT_FALSE(state.isBlank);
    EXPECT_EQ(ui.text("playvideotime"), "00:00:00");
    EXPECT_EQ(ui.value("videoSlider"), 0);
    EXPECT_EQ(video->chosenFile(), moviePath);  // the same movie can start again
    EXPECT_EQ(count(131), 1u);
}

// A movie ffmpeg makes goes the whole way: the libavformat checks, the video
// request, the gateway's fetch of exactly that file, the end of the video.
TEST_F(VideoPlaybackTest, AMovieMadeByFfmpegIsCheckedServedAndPlayedToItsEnd) {
    const std::string clip = (dir_ / "clip.avi").string();
    const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
            "-i sine=frequency=440:sample_rate=22050 -t 3 -c:v mpeg4 -vtag XVID -c:a libmp3lame '" +
            clip + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(clip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    useMovieServices(platform::makeFfmpegMovieServices());
    present();
    ui.setChecked("video_projection_repeatItem", false);
    startVideo(clip);
    EXPECT_EQ(video->durationSeconds(), 3);
    EXPECT_TRUE(uiWait([](const FakeUi& u) { return u.text("mediainfo_time") == "00:00:03"; }));
    EXPECT_EQ(gw.messagesWithCode(900).size(), 0u);  // 160 wide: no full-HD notice

    HttpPlayer player(gw.address(), "127.0.0.1", server.port());
    auto got = player.fetchAll(4096);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == bytes);
    auto head = player.request("HEAD", "/", "1.1");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), std::to_string(bytes.size()));

    playTime(0);
    ASSERT_TRUE(waitForCode(103));
    playTime(2);  // one second from the end: the video has ended
    ASSERT_TRUE(waitForCode(131));
    EXPECT_EQ(server.filename(), "");
    gw.sendMessage({"230", "000"});
    ASSERT_TRUE(waitState(kStateVNCPlay));
    EXPECT_FALSE(state.isBlank);
    // No repeat: none after its delay, and none by the echo that follows.
    ASSERT_TRUE(repeatDelayPassed());
    ASSERT_TRUE(echoAnswered());
    EXPECT_EQ(count(100), 2u);
}

TEST_F(VideoPlaybackTest, TheEndOfTheVideoStopsItAndRepeatStartsItAgain) {
    present();
    ui.setChecked("video_projection_repeatItem", false);
    video->doplayvideo_repeat();
    EXPECT_TRUE(ui.isChecked("video_projection_repeatItem"));
    EXPECT_TRUE(ui.isChecked("Present_Repeat_Item"));
    startVideo(moviePath);
    playTime(6);  // a first answer beyond the end is ignored
    playTime(0);
    ASSERT_TRUE(waitForCode(103));
    playTime(3);  // two seconds from the end: not yet
    ASSERT_TRUE(uiWait([](const FakeUi& u) { return u.value("videoSlider") == 3; }));
    EXPECT_EQ(count(131), 0u);
    playTime(4);  // one from the end: the video has ended
    ASSERT_TRUE(waitForCode(131));
    EXPECT_TRUE(state.noReplay);
    gw.sendMessage({"230", "000"});
    // The picture stays black across the restart, and the same movie is asked for again.
    ASSERT_TRUE(waitForCode(100, 3));
    EXPECT_TRUE(state.isBlank);
    EXPECT_EQ(gw.messagesWithCode(100).at(2).fields.at(6), "V");
    gw.sendMessage({"200", "", "", "", "0"});
    ASSERT_TRUE(waitState(kStateVideoPlay));
    EXPECT_EQ(count(131), 1u);

    // Repeat off: the end only stops.
    video->doplayvideo_repeat();
    EXPECT_FALSE(ui.isChecked("Present_Repeat_Item"));
    playTime(0);
    playTime(5);
    ASSERT_TRUE(waitForCode(131, 2));
    gw.sendMessage({"230", "000"});
    ASSERT_TRUE(waitState(kStateVNCPlay));
    EXPECT_FALSE(state.isBlank);
    // No repeat: none after its delay, and none by the echo that follows.
    ASSERT_TRUE(repeatDelayPassed());
    ASSERT_TRUE(echoAnswered());
    EXPECT_EQ(count(100), 3u);
}

TEST_F(VideoPlaybackTest, ARepeatWaitingWhenTheSessionEndsNeverStartsALaterOne) {
    present();
    ui.setChecked("video_projection_repeatItem", true);
    startVideo(moviePath);
    playTime(0);
    playTime(5);
    ASSERT_TRUE(waitForCode(131));
    // Its delay over, the repeat waits only for the stop's confirmation; the
    // connection ends instead.
    ASSERT_TRUE(repeatDelayPassed());
    gw.closeClient();
    ASSERT_TRUE(waitState(controller::kStateDisconnected));
    EXPECT_EQ(server.filename(), "");
    EXPECT_TRUE(server.allowedPeers().empty());
    // A new session presents again: no video request comes from the old repeat.
    present();
    ASSERT_TRUE(repeatDelayPassed());
    ASSERT_TRUE(echoAnswered());
    EXPECT_EQ(count(100), 3u);  // present, video, present
}

TEST_F(VideoPlaybackTest, AnEndedVideoSendsOneStopAndARefusalKeepsItsReason) {
    present();
    startVideo(moviePath);
    // The gateway's 230 575 in state 9: the video is stopped, the reason's alert shown, no 131.
    gw.sendMessage({"230", "575"});
    ASSERT_TRUE(uiWait([](const FakeUi& u) {
        for (auto& a : u.alerts())
            if (a.text == "video_s1") return true;
        return false;
    }));
    ASSERT_TRUE(waitState(kStateVNCPlay));
    EXPECT_EQ(count(131), 0u);
    EXPECT_FALSE(state.doplayvideo_firstplay_flag);
    EXPECT_EQ(server.filename(), "");
}

// The file goes to the session's gateways, the extra ones included, and to
// nobody else; after the session nobody gets it.
TEST_F(VideoPlaybackTest, TheFileGoesToTheSessionsGatewaysOnly) {
    extraGateways = {"127.0.0.7"};
    present();
    startVideo(moviePath);
    for (const std::string& from : std::vector<std::string>{gw.address(), "127.0.0.7"}) {
        HttpPlayer p(from, "127.0.0.1", server.port());
        auto r = p.request("GET", "/", "1.1", "Range: bytes=0-99\r\n");
        ASSERT_TRUE(r) << from;
        EXPECT_EQ(r->status, 206) << from;
        EXPECT_EQ(r->body, content.substr(0, 100)) << from;
    }
    // Another address cannot connect (the gateway's request after it is answered).
    HttpPlayer kept(gw.address(), "127.0.0.1", server.port());
    PendingConnection stranger("127.0.0.9", "127.0.0.1", server.port());
    auto r = kept.request("GET", "/", "1.1", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_FALSE(stranger.made());
    // After the session the gateway's kept connection is refused, and it cannot make another.
    gw.closeClient();
    ASSERT_TRUE(waitState(controller::kStateDisconnected));
    PendingConnection late(gw.address(), "127.0.0.1", server.port());
    r = kept.request("GET", "/", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(late.made());
}

// From the login on, the session's gateway is answered: 400 while no video
// runs, never 403.
TEST_F(VideoPlaybackTest, FromTheLoginOnTheGatewayGets400UntilAVideoRuns) {
    login();
    HttpPlayer p(gw.address(), "127.0.0.1", server.port());
    auto r = p.request("GET", "/", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("Can not parse request"), std::string::npos) << r->body;
    session->doPresent(0);
    ASSERT_TRUE(waitForCode(100));
    gw.sendMessage({"200", "", "", "", "5900"});
    ASSERT_TRUE(waitState(kStateVNCPlay));
    r = p.request("GET", "/", "1.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    startVideo(moviePath);
    r = p.request("GET", "/", "1.1", "Range: bytes=0-9\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(p.connectionsMade(), 1);
}

TEST_F(VideoPlaybackTest, OnlyOnePlayTimePollerRunsAtATime) {
    settings().playTimePollMs = 50;
    present();
    startVideo(moviePath);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(video->startPlayTimePoller());
    ASSERT_TRUE(uiWait([&](const FakeUi&) { return video->pollersAlive() == 1; }));
    video->doStopVideo();
    ASSERT_TRUE(uiWait([&](const FakeUi&) { return video->pollersAlive() == 0; }));
}

TEST_F(VideoPlaybackTest, VolumeLevelsAndPercents) {
    present();
    startVideo(moviePath);
    struct Row {
        const char* action;
        int level;    // slider before
        int after;    // slider after
        int percent;  // -1: nothing sent
    } rows[] = {{"up", 16, 17, 100},  {"up", 0, 1, 5},    {"down", 1, 0, 0}, {"change", 0, 0, -1},
                {"change", 9, 9, 52}, {"up", 17, 17, -1}, {"down", 0, 0, -1}};
    for (const Row& r : rows) {
        const size_t before = count(103);
        ui.setValue("volumeSlider", r.level);
        const std::string a = r.action;
        if (a == "up")
            video->dovolume_Up();
        else if (a == "down")
            video->dovolume_Down();
        else
            video->doVolumeChange();
        EXPECT_EQ(ui.value("volumeSlider"), r.after) << a << " " << r.level;
        if (r.percent < 0) {
            EXPECT_EQ(count(103), before) << a << " " << r.level;
        } else {
            ASSERT_TRUE(waitForCode(103, before + 1)) << a << " " << r.level;
            EXPECT_EQ(gw.messagesWithCode(103).back().fields.at(1), std::to_string(r.percent));
        }
    }
}

TEST_F(VideoPlaybackTest, WindowChecksAndAFullHdMovieStartsLater) {
    present();
    state.current_mode = 2;
    video->doOpenVideoDialog();
    EXPECT_EQ(ui.alerts().back().text, "video_s3");
    EXPECT_FALSE(ui.isWindowVisible("videoWindow"));
    state.current_mode = 0;
    video->doOpenVideoDialog();
    EXPECT_TRUE(ui.isWindowVisible("videoWindow"));
    EXPECT_EQ(ui.text("signal_video"), "0042");
    EXPECT_FALSE(ui.isEnabled("playVideoButton"));
    // Play before a movie was chosen.
    video->doPlayVideo();
    EXPECT_EQ(ui.alerts().back().text, "video_s10");
    EXPECT_EQ(count(100), 1u);
    // A 1920-wide movie: 900 first, the video request a moment later.
    video->selectFile("/fullhd.avi");
    ASSERT_TRUE(waitForCode(900));
    EXPECT_EQ(gw.messagesWithCode(900).at(0).raw, "900\nAlice\n127.0.0.1\n\x1A\n");
    ASSERT_TRUE(waitForCode(100, 2));
    EXPECT_TRUE(uiWait([](const FakeUi& u) { return u.isEnabled("playVideoButton"); }));
    gw.sendMessage({"200", "", "", "", "0"});
    ASSERT_TRUE(waitState(kStateVideoPlay));
    // Closing the window while the video plays stops it first.
    video->doCloseVideoDialog();
    ASSERT_TRUE(waitForCode(131));
    EXPECT_FALSE(ui.isWindowVisible("videoWindow"));
    EXPECT_TRUE(ui.isWindowVisible("presentWindow"));
    EXPECT_FALSE(state.doOpenVideoDialog_flag);
}

}  // namespace
}  // namespace zev::test

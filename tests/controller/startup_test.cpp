// Start-up, the single-instance check, quitting through the windows' close
// buttons, sleep and screen changes.
#include <gtest/gtest.h>

#include "Server/capture_state.h"

#include <filesystem>

#include "Server/display_mode.h"
#include "Server/server_state.h"
#include "controller/controller_fixture.h"
#include "controller/host_info.h"

namespace zc = zev::controller;

namespace zev::test {
namespace {

using StartUp = ControllerFixture;

TEST_F(StartUp, RunsItsStepsInOrderAndLeavesTheSessionInState1) {
    auto& s = zc::sessionState();
    s.fsmState = 5;  // left over from an earlier session: init starts afresh
    s.mod2_flag = 1;
    s.remote_buf = 'W';
    auto& c = make(1, "studio.local");
    EXPECT_EQ(s.fsmState, 1);
    EXPECT_EQ(s.iDataLen, 0);
    EXPECT_EQ(s.iCmd, 0);

    c.interfaceLoaded();
    c.applicationDidFinishLaunching();

    const std::vector<std::string> expected = {"configureCanvas", "setButtons",  "doSearch", "processCount",
                                               "tooltipWindow",   "startServer", "startHTTP"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(sleep->started);

    EXPECT_EQ(c.hostName, "studio");
    EXPECT_EQ(ui.text("userNameField"), "studio");
    EXPECT_EQ(c.szMyName, "studio");
    EXPECT_FALSE(c.szOSName.empty());
    EXPECT_FALSE(c.szOSVersionName.empty());
    EXPECT_EQ(c.versionString_name, "Debian GNU/Linux");
    EXPECT_EQ(c.versionString_version, "12");
    EXPECT_EQ(zc::ZEVController::versionString_returnValue(), "12");
    EXPECT_EQ(s.remote_buf, 'L');
    EXPECT_EQ(s.mod2_flag, 0);
    EXPECT_EQ(s.doOpenVideoDialog_flag, 0);
    EXPECT_EQ(s.statusChangeImage_flag, 0);
    EXPECT_TRUE(c.fail_nameList.empty());

    EXPECT_FALSE(ui.isVisible("menuButton1"));
    EXPECT_FALSE(ui.isVisible("menuButton2"));
    for (const char* item : {"Present_OpenFile_Item", "Present_Repeat_Item", "Video_Blank_Item",
                             "present_display_changeresolution_1400x1050", "present_display_changeresolution_1280x800",
                             "present_display_changeresolution_1024x768", "present_display_changeresolution_800x600"})
        EXPECT_FALSE(ui.isEnabled(item)) << item;
    EXPECT_FALSE(ui.isChecked("Present_FallowDeskTop"));
    EXPECT_TRUE(ui.isChecked("Presentation_quality"));
    EXPECT_EQ(ui.image("presentButton"), "off-1");
    EXPECT_EQ(ui.toolTip("presentButton"), "tip:STARTTOPRESENT");
    EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(StartUp, UserNameIsCutToWholeCharactersWithin128Bytes) {
    std::string longName;
    for (int i = 0; i < 50; ++i) longName += "\xC3\xA9";  // 100 bytes of "é"
    longName += std::string(27, 'x') + "\xC3\xA9";        // byte 128 starts a 2-byte sequence
    auto& c = make(1, longName);
    c.interfaceLoaded();
    EXPECT_EQ(c.szMyName.size(), 127u);
    EXPECT_EQ(c.szMyName, longName.substr(0, 127));
}

TEST_F(StartUp, ServerThreadFailureIsOnlyLogged) {
    serverStarts = false;
    auto& c = make();
    c.interfaceLoaded();
    testing::internal::CaptureStderr();
    c.applicationDidFinishLaunching();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can not create server thread\n"), std::string::npos);
    EXPECT_TRUE(called("startHTTP"));
    EXPECT_FALSE(called("quit"));
}

TEST(HostName, TrailingLocalIsRemovedOnlyAtTheEnd) {
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
            {"studio.local", "studio"},
            {"studio", "studio"},
            {"my.local.host", "my.local.host"},
            {"a.local.local", "a.local"},
            {".local", ""},
            {"studio.LOCAL", "studio.LOCAL"},
            {"local", "local"},
            {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(zc::stripLocalSuffix(c.raw), c.shown) << c.raw;
}

TEST(OsRelease, NameAndVersionWithOrWithoutQuotes) {
    auto v = zc::parseOsRelease("# comment\nNAME='Arch Linux'\nVERSION_ID=rolling\nID=arch\n");
    EXPECT_EQ(v.name, "Arch Linux");
    EXPECT_EQ(v.version, "rolling");
    v = zc::parseOsRelease("NAME=\"Say \\\"hi\\\"\"\n");
    EXPECT_EQ(v.name, "Say \"hi\"");
    EXPECT_EQ(v.version, "");
    v = zc::readOsRelease("/nonexistent/os-release");
    EXPECT_EQ(v.name, "");
}

using SingleInstance = ControllerFixture;

TEST_F(SingleInstance, QuitsWhenTheCountBeginsWithTwo) {
    struct Case {
        std::optional<int> count;
        bool quits;
    };
    std::vector<Case> cases = {{1, false}, {2, true}, {3, false}, {12, false}, {200, true}, {std::nullopt, false}};
    for (int n = 20; n <= 29; ++n) cases.push_back({n, true});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.count ? std::to_string(*k.count) : std::string("no count"));
        calls.clear();
        printed.clear();
        auto& c = make(k.count);
        EXPECT_EQ(c.checkSingleInstance(), k.quits);
        EXPECT_EQ(called("quit"), k.quits);
        if (k.quits) {
            EXPECT_EQ(printed, "KTR-810 PID:2\n");
            ASSERT_FALSE(ui.alerts().empty());
            const auto a = ui.alerts().back();
            EXPECT_FALSE(a.question);
            EXPECT_EQ(a.title, "msg:panel_title1");
            EXPECT_EQ(a.text, "msg:warning_s3");
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

TEST_F(SingleInstance, SkippedWhenTurnedOffInSettings) {
    settings().singleInstanceCheck = false;
    auto& c = make(2);
    c.interfaceLoaded();
    EXPECT_FALSE(called("processCount"));
    EXPECT_FALSE(called("quit"));
}

TEST(ProcessCount, CountsProgramsHoldingTheName) {
    namespace fs = std::filesystem;
    const std::string root = ::testing::TempDir() + "fakeproc";
    fs::remove_all(root);
    auto proc = [&](const std::string& pid, const std::string& cmdline) {
        fs::create_directories(root + "/" + pid);
        std::ofstream(root + "/" + pid + "/cmdline", std::ios::binary) << cmdline;
    };
    proc("1", std::string("/sbin/init\0splash", 17));
    proc("200", std::string("/opt/zev/KTR-810\0", 17));
    proc("201", std::string("/usr/bin/gdb\0/opt/zev/KTR-810", 29));  // a wrapper, not an instance
    proc("204", std::string("./KTR-810", 9));
    proc("202", std::string("bash", 4));
    proc("self", std::string("KTR-810", 7));  // not a process number
    fs::create_directories(root + "/203");    // ended meanwhile: no cmdline
    EXPECT_EQ(zc::countProcessesWithName("KTR-810", root), 2);
    EXPECT_EQ(zc::countProcessesWithName("KTR-810", root + "/missing"), std::nullopt);
    fs::remove_all(root);
}

TEST(ProcessCount, CountsOnlyTheGivenUsersCopies) {
    namespace fs = std::filesystem;
    const std::string root = ::testing::TempDir() + "fakeproc-users";
    fs::remove_all(root);
    auto proc = [&](const std::string& pid, const std::string& status) {
        fs::create_directories(root + "/" + pid);
        std::ofstream(root + "/" + pid + "/cmdline", std::ios::binary) << std::string("/opt/zev/KTR-810\0", 17);
        if (!status.empty()) std::ofstream(root + "/" + pid + "/status") << status;
    };
    proc("300", "Name:\tKTR-810\nUid:\t1000\t1000\t1000\t1000\n");
    proc("301", "Name:\tKTR-810\nUid:\t1001\t1001\t1001\t1001\n");  // another user's, on another display
    proc("302", "Name:\tKTR-810\nUid:\t1000\t0\t0\t0\n");           // ours, whatever its effective uid
    proc("303", "");                                                // ended before its status was read
    EXPECT_EQ(zc::countProcessesWithName("KTR-810", root, 1000u), 2);
    EXPECT_EQ(zc::countProcessesWithName("KTR-810", root, 1001u), 1);
    EXPECT_EQ(zc::countProcessesWithName("KTR-810", root), 4);
    fs::remove_all(root);
}

using Quitting = ControllerFixture;

TEST_F(Quitting, NoKeepsRunningButSuppressesTheConnectionLostAlert) {
    auto& c = make();
    auto& s = zc::sessionState();
    s.already_show_message = 0;
    ui.answerQuestions({false, false, false});
    c.loginDlgClose();
    c.presentDlgClose();
    c.videoDlgClose();
    EXPECT_FALSE(called("quit"));
    EXPECT_FALSE(called("doLogout"));
    EXPECT_FALSE(called("videoLogoutThread"));
    EXPECT_EQ(s.already_show_message, 1);
    EXPECT_EQ(s.doLogoutNotification_flag, 0);
    ASSERT_EQ(ui.alerts().size(), 3u);
    for (const auto& a : ui.alerts()) {
        EXPECT_TRUE(a.question);
        EXPECT_EQ(a.title, "msg:panel_title2");
        EXPECT_EQ(a.text, "msg:exit_s1");
    }
}

TEST_F(Quitting, YesFromEachWindow) {
    struct Case {
        const char* window;
        bool searchRunning;
        std::vector<std::string> expected;
        int exitFlag;
    };
    const Case cases[] = {
            {"loginWindow", false, {"stopStateImageTimer", "quit"}, 0},
            {"loginWindow", true, {"stopStateImageTimer", "cancelSearch", "quit"}, 0},
            {"presentWindow", false, {"doLogout", "quit"}, 1},
            {"videoWindow", false, {"doCloseVideoDialog", "videoLogoutThread"}, 1},
            {"loadingWindow", false, {}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.window) + (k.searchRunning ? " searching" : ""));
        calls.clear();
        auto& c = make();
        ui.setEnabled("searchButton", !k.searchRunning);
        c.windowCloseRequested(k.window);
        EXPECT_EQ(calls, k.expected);
        EXPECT_EQ(zc::sessionState().doExitCloseMessage_flag, k.exitFlag);
        EXPECT_EQ(zc::sessionState().doLogoutNotification_flag, k.exitFlag);
    }
}

TEST_F(Quitting, TrappedSignalAsksToTerminateAndPowerSettingsComeBack) {
    auto& c = make();
    testing::internal::CaptureStderr();
    c.terminateOnSignal(15);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trapped Signal 15 -- Terminating\n");
    EXPECT_TRUE(called("quit"));
    c.applicationWillTerminate();
    EXPECT_TRUE(called("rfbDimmingShutdown"));
}

using Sleep = ControllerFixture;

TEST_F(Sleep, ActsByStateAndAlwaysHoldsTwoSeconds) {
    enum Action { Nothing, Logout, VideoLogout };
    const struct {
        int state;
        int videoOpen;
        Action action;
    } cases[] = {
            {1, 0, Nothing},     {2, 0, Nothing},      {4, 0, Nothing},     {7, 0, Nothing},      {12, 0, Nothing},
            {16, 0, Nothing},    {3, 0, Logout},       {5, 0, Logout},      {18, 0, Logout},      {3, 1, VideoLogout},
            {5, 1, VideoLogout}, {18, 1, VideoLogout}, {9, 1, VideoLogout}, {11, 1, VideoLogout}, {9, 0, VideoLogout},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("state " + std::to_string(k.state) + " video " + std::to_string(k.videoOpen));
        sleep = std::make_shared<platform::MemorySleepNotifier>();
        calls.clear();
        make().interfaceLoaded();
        calls.clear();
        zc::sessionState().fsmState = k.state;
        zc::sessionState().doOpenVideoDialog_flag = k.videoOpen;
        ASSERT_TRUE(sleep->fireWillSleep());
        std::vector<std::string> expected;
        if (k.action == Logout) expected = {"doLogout"};
        if (k.action == VideoLogout) expected = {"doCloseVideoDialog", "videoLogoutThread"};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(zc::sessionState().doLogoutNotification_flag, k.action == Nothing ? 0 : 1);
        ASSERT_EQ(sleep->holds.size(), 1u);
        EXPECT_EQ(sleep->holds[0], std::chrono::milliseconds(2000));
    }
}

TEST_F(Sleep, NoSleepServiceStillStartsUp) {
    sleep->available = false;
    auto& c = make();
    c.interfaceLoaded();
    EXPECT_FALSE(sleep->started);
    EXPECT_TRUE(called("doSearch"));
    c.systemWillSleep();  // a direct call still works
}

using ScreenChange = ControllerFixture;

TEST_F(ScreenChange, ActsOnlyForAreaCaptureOrAn8BitDisplay) {
    const struct {
        int areaCapture;
        int bpp;
        std::vector<std::string> expected;
        bool alert;
    } cases[] = {
            {0, 24, {}, false},
            {1, 24, {"redrawCaptureFrame"}, false},
            {0, 8, {"askForResolutionChange"}, true},
            {1, 8, {"redrawCaptureFrame", "askForResolutionChange"}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("capture " + std::to_string(k.areaCapture) + " bpp " + std::to_string(k.bpp));
        calls.clear();
        bitsPerPixel = k.bpp;
        auto& c = make();
        const size_t alertsBefore = ui.alerts().size();
        // The flags the screen server itself reads.
        screen->setAreaCapture(k.areaCapture);
        screen->state().isChangeScreenParameters = 0;
        c.applicationDidChangeScreenParameters();
        EXPECT_EQ(calls, k.expected);
        EXPECT_EQ(screen->state().isChangeScreenParameters, k.areaCapture);
        EXPECT_EQ(screen->state().displayFlags.BitsPerPixel_8, k.bpp == 8 ? 1 : 0);
        EXPECT_EQ(ui.alerts().size() - alertsBefore, k.alert ? 1u : 0u);
        if (k.alert) {
            EXPECT_EQ(ui.alerts().back().text, "msg:warning_s1");
        }
    }
    screen->setAreaCapture(false);
    screen->state().isChangeScreenParameters = 0;
}

}  // namespace
}  // namespace zev::test

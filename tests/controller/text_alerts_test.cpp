// The text tables and the two alert forms.
#include <gtest/gtest.h>

#include <thread>

#include "app/app_resources.h"
#include "controller/controller_fixture.h"

namespace zc = zev::controller;

namespace zev::test {
namespace {

TEST(TextTables, MissingKeyYieldsTheKeyAndEscapesAreRead) {
    zc::TextTables t([](const std::string& table) -> std::optional<std::string> {
        if (table == "message") return "# a comment\n  hello =  Two\\nlines  \nback = a\\\\b\nno equals sign\n";
        return std::nullopt;  // no tooltip table at all
    });
    EXPECT_EQ(t.message("hello"), "Two\nlines");
    EXPECT_EQ(t.message("back"), "a\\b");
    EXPECT_EQ(t.message("missing_key"), "missing_key");
    EXPECT_EQ(t.tooltip("PAUSE"), "PAUSE");
    EXPECT_FALSE(t.hasMessage("no equals sign"));
}

TEST(TextTables, ShippedTablesHaveATextForEveryKey) {
    app::initAppResources();
    zc::TextTables t;
    const char* messages[] = {
            "panel_title1",  "panel_title2",   "login_s1",   "login_s2",   "login_s4",  "login_s5",  "ZEV_reboot",
            "error_s1",      "error_s2",       "error_s3",   "exit_s1",    "logout_s1", "logout_s2", "init_search",
            "init_userName", "init_loginCode", "VNC_s1",     "VNC_s2",     "video_s1",  "video_s2",  "video_s3",
            "video_s4",      "video_s5",       "video_s6",   "video_s7",   "video_s8",  "video_s9",  "video_s10",
            "warning_s1",    "warning_s2",     "warning_s3", "warning_s4", "SF_s1",     "WC_s1"};
    const char* tips[] = {"STARTTOPRESENT", "PLAY",         "PAUSE",        "STOPPRESENT",  "menu",        "capture",
                          "SPLITSCREEN1",   "SPLITSCREEN2", "SPLITSCREEN3", "SPLITSCREEN4", "presentQlt",  "videoQlt",
                          "Broadcast",      "SelectAll",    "CancelAll",    "close",        "SelectedDev", "SendDesk",
                          "SendFile",       "Release",      "CONNECT",      "DISCONNECT"};
    EXPECT_EQ(std::size(messages), 34u);
    EXPECT_EQ(std::size(tips), 22u);
    for (const char* k : messages) {
        EXPECT_TRUE(t.hasMessage(k)) << k;
        EXPECT_NE(t.message(k), k);
    }
    for (const char* k : tips) {
        EXPECT_TRUE(t.hasTooltip(k)) << k;
        EXPECT_NE(t.tooltip(k), k);
    }
}

using Alerts = ControllerFixture;

TEST_F(Alerts, MessageFormShowsTheTextUnderTheFixedTitle) {
    auto& c = make();
    EXPECT_EQ(c.GetMessageTableString("error_s2", false), "msg:error_s2");
    EXPECT_TRUE(ui.alerts().empty());

    EXPECT_EQ(c.GetMessageTableString("error_s2", true), "");
    EXPECT_EQ(c.GetMessageTableString("not_a_key", true), "");
    const auto a = ui.alerts();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_FALSE(a[0].question);
    EXPECT_EQ(a[0].title, "msg:panel_title1");
    EXPECT_EQ(a[0].text, "msg:error_s2");
    EXPECT_EQ(a[1].text, "not_a_key");
    EXPECT_EQ(c.GetToolTipTableString("PAUSE"), "tip:PAUSE");
    EXPECT_EQ(c.GetToolTipTableString("nope"), "nope");
}

TEST_F(Alerts, QuestionFormCountsOnlyYes) {
    auto& c = make();
    ui.answerQuestions({true, false});
    EXPECT_TRUE(c.askQuestion("panel_title2", "logout_s1"));
    EXPECT_FALSE(c.askQuestion("panel_title2", "logout_s1"));
    const auto a = ui.alerts();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(a[0].question);
    EXPECT_EQ(a[0].title, "msg:panel_title2");
    EXPECT_EQ(a[0].text, "msg:logout_s1");
}

TEST_F(Alerts, RaisedFromAControlThread) {
    auto& c = make();
    std::thread t([&] { c.GetMessageTableString("error_s2", true); });
    t.join();
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts()[0].text, "msg:error_s2");
}

}  // namespace
}  // namespace zev::test

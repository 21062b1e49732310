// End to end, with keys pressed and text typed as the user does (through the
// shortcut map): the login code field takes four digits at most and says
// nothing while the user types; Return in the gateway list logs in only with
// fields a login can go with, also after a logout emptied them; clicking Login
// with an empty code has its own message; Ctrl+S saves from every window; and
// the present window's title and broadcast button show this session's code
// and none of an earlier one's.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "controller/app_fixture.h"

namespace fs = std::filesystem;
namespace zc = zev::controller;
using zev::test::spinUntil;

namespace {

class AppKeys : public zev::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        useTimeBudgets(30, 30000);
        data_ = fs::temp_directory_path() / ("zev-keys-test-" + std::to_string(::getpid()));
        fs::remove_all(data_);
        fs::create_directories(data_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    void TearDown() override {
        AppTest::TearDown();
        if (oldXdg_)
            setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(data_);
    }

    QWidget* window(const char* name) { return zev::app::QtUiPort::findWindow(name); }
    // Makes `name` the active window, as the user's click on it does.
    void activate(const char* name) {
        QWidget* w = window(name);
        ASSERT_NE(w, nullptr) << name;
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w)) << name;
    }
    // Empties the code field and types `text` key by key; the window then
    // catches up, as it does between the user's keys.
    void typeCode(const QString& text) {
        auto* code = control<QLineEdit>("loginCodeField");
        code->clear();
        QTest::keyClicks(code, text);
        QCoreApplication::processEvents();
    }
    // The user's Return in the gateway list (its window active, as the click into the list makes it).
    void returnInGatewayList() {
        QCoreApplication::processEvents();
        ASSERT_NO_FATAL_FAILURE(activate("loginWindow"));
        QTest::keyClick(control<QComboBox>("serverListField"), Qt::Key_Return);
    }
    QString codeText() { return control<QLineEdit>("loginCodeField")->text(); }
    std::string title(const char* w) { return window(w)->windowTitle().toStdString(); }
    fs::path storeFile() const { return data_ / "RidadArudev" / "RidadArudev.xml"; }

    fs::path data_;
    std::optional<std::string> oldXdg_;
};

TEST_F(AppKeys, CodeFieldTakesFourDigitsAndReturnLogsInOnlyWithValidFields) {
    auto room = gateway("127.0.0.71", "Room K");
    auto open = gateway("127.0.0.72", "Open room", "1024x768", /*openLogin=*/true);
    launch();
    ASSERT_TRUE(zev::test::searchDone(2));
    type("userNameField", "Alice");
    auto* list = control<QComboBox>("serverListField");
    const int roomIndex = list->findText("Room K"), openIndex = list->findText("Open room");
    ASSERT_GE(roomIndex, 0);
    ASSERT_GE(openIndex, 0);
    zev::test::pickEntry(roomIndex);
    ASSERT_NO_FATAL_FAILURE(activate("loginWindow"));

    // Typed text -> what the field keeps: digits only, four at most, and no alert.
    const struct {
        const char* typed;
        const char* kept;
    } typing[] = {{"12ab34", "1234"}, {"123456", "1234"}, {"x-y z", ""}, {"0x42", "042"}, {"9.9,9", "999"}};
    for (const auto& c : typing) {
        SCOPED_TRACE(c.typed);
        typeCode(QString::fromUtf8(c.typed));
        EXPECT_EQ(codeText(), QString::fromUtf8(c.kept));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.texts.empty());

    // The Login button with a code that cannot go: the message says which.
    const struct {
        const char* code;
        const char* key;
    } clicked[] = {{"", "login_s3"}, {"12", "login_s4"}};
    for (const auto& c : clicked) {
        SCOPED_TRACE(c.code);
        typeCode(c.code);
        const size_t before = alerts.texts.size();
        click("loginButton");
        ASSERT_TRUE(spinUntil([&] { return alerts.texts.size() == before + 1; }));
        EXPECT_EQ(alerts.texts.back(), msg(c.key));
    }
    EXPECT_EQ(room.control->connectionsAccepted(), 0);

    // Return with an empty or short code does nothing; with four digits it
    // logs in, and that login is the only one the gateway sees.
    const size_t alertsBefore = alerts.texts.size();
    for (const char* code : {"", "12"}) {
        typeCode(code);
        returnInGatewayList();
    }
    typeCode("0042");
    room.control->acceptLogin("1024x768");
    returnInGatewayList();
    ASSERT_TRUE(spinUntil([&] { return visible("presentWindow") && settledIn(zc::kStateLogin); }));
    EXPECT_EQ(room.control->messagesWithCode(105).size(), 1u);
    EXPECT_EQ(room.control->messagesWithCode(105).at(0).fields.at(7), "0042");
    EXPECT_EQ(alerts.texts.size(), alertsBefore);
    EXPECT_EQ(title("presentWindow"), "ZEV:login code 0042");
    EXPECT_EQ(control<QAbstractButton>("show_broadcast")->text(), "0042");

    // After the logout the code field is empty: Return in the list does nothing
    // until the fields are valid again; the open-login gateway needs no code.
    click("doLogout");
    ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateDisconnected) && visible("loginWindow"); }));
    ASSERT_TRUE(zev::test::searchDone(2));
    ASSERT_NO_FATAL_FAILURE(activate("loginWindow"));
    EXPECT_EQ(codeText(), "");
    zev::test::pickEntry(list->findText("Room K"));
    returnInGatewayList();
    zev::test::pickEntry(list->findText("Open room"));
    EXPECT_FALSE(control<QLineEdit>("loginCodeField")->isEnabled());
    open.control->acceptLogin("1024x768");
    returnInGatewayList();
    ASSERT_TRUE(spinUntil([&] { return visible("presentWindow") && settledIn(zc::kStateLogin); }));
    EXPECT_EQ(room.control->messagesWithCode(105).size(), 1u);
    EXPECT_EQ(open.control->messagesWithCode(105).size(), 1u);
    // No code in this session: none of the last one's either.
    EXPECT_EQ(title("presentWindow"), "KTR-810");
    EXPECT_EQ(control<QAbstractButton>("show_broadcast")->text(), "Broadcast");
    EXPECT_EQ(alerts.texts.size(), alertsBefore + 1);  // the logout's question
}

TEST_F(AppKeys, CtrlSSavesFromEveryWindow) {
    auto room = gateway("127.0.0.73", "Room S");
    launch();
    ASSERT_TRUE(zev::test::searchDone(1));
    type("userNameField", "Alice");
    zev::test::pickEntry(0);

    // Each window in turn, the others hidden as the session leaves them.
    const struct {
        const char* window;
        std::function<void()> bringUp;
    } windows[] = {
            {"loginWindow", [] {}},
            {"presentWindow", [&] { logIn(*room.control, "1024x768", "0042"); }},
            {"videoWindow",
             [&] {
                 click("openVideoButton");
                 ASSERT_TRUE(spinUntil([&] { return visible("videoWindow"); }));
             }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        ASSERT_NO_FATAL_FAILURE(w.bringUp());
        ASSERT_TRUE(visible(w.window));
        ASSERT_NO_FATAL_FAILURE(activate(w.window));
        fs::remove(storeFile());
        QTest::keyClick(window(w.window), Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(spinUntil([&] { return fs::exists(storeFile()); }));
    }
    EXPECT_FALSE(visible("loginWindow"));
}

}  // namespace

// End to end on an Xorg with the dummy driver, the windows real X windows (Qt
// on xcb, no window manager): through the display's mode switches of a login,
// of a chosen output resolution and of a logout, every window shown lies
// wholly on the screen, and the login and present windows are centred for the
// screen's new size; the display without a mode of the gateway's size says so
// in one panel, centred over the present window and above it; questions and
// alerts open above the area frame. The test runs itself again in a child
// program whose Qt talks to that X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Server/capture_state.h"
#include "controller/app_fixture.h"
#include "platform/capture_services.h"
#include "platform/linux/x11_display_modes.h"
#include "support/xserver.h"

namespace zc = zev::controller;
using zev::app::QtUiPort;
using zev::test::spinUntil;

namespace {

constexpr const char* kChildEnv = "ZEV_TEST_PLACEMENT_CHILD";

// Runs the current test again in a child copy of this program whose Qt shows
// its windows on `display`; true when it passed.
::testing::AssertionResult passesOnXcb(const std::string& display) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int ended[2];
    if (::pipe2(ended, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        // The write end stays open in the child until it ends.
        ::fcntl(ended[1], F_SETFD, 0);
        setenv(kChildEnv, "1", 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(ended[1]);
    if (pid < 0) {
        ::close(ended[0]);
        return ::testing::AssertionFailure() << "fork failed";
    }
    // A generous ceiling: it only guards against a hang.
    pollfd p{ended[0], POLLIN, 0};
    const bool done = ::poll(&p, 1, 150000) == 1;
    ::close(ended[0]);
    if (!done) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!done) return ::testing::AssertionFailure() << "the child hung";
    if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "the child failed: see its output above";
    return ::testing::AssertionSuccess();
}

std::string text(const QRect& r) {
    std::ostringstream o;
    o << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return o.str();
}

class AppPlacement : public zev::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        useTimeBudgets(30, 30000);
        logToOwnFile("placement");
    }
    void TearDown() override {
        server().setAreaCapture(false);
        AppTest::TearDown();
    }

    static QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }
    static QWidget* window(const char* name) { return QtUiPort::findWindow(name); }
    // The windows shown that lie partly off the screen, as "name WxH+X+Y"; "" when none.
    static std::string offScreen() {
        std::string out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
                !screen().contains(w->frameGeometry()))
                out += w->objectName().toStdString() + " " + text(w->frameGeometry()) + " ";
        return out;
    }
    static bool centredOn(const QWidget* w, const QRect& r) {
        const QPoint d = w->frameGeometry().center() - r.center();
        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
    }
    // Waits until the screen is w x h, every window shown lies on it and
    // `centred` (when given) is centred on it.
    ::testing::AssertionResult settlesAt(int w, int h, const char* centred) {
        const bool ok = spinUntil([&] {
            return screen().size() == QSize(w, h) && offScreen().empty() &&
                   (!centred || (window(centred)->isVisible() && centredOn(window(centred), screen())));
        });
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "screen " << text(screen()) << ", off it: " << offScreen()
               << (centred ? std::string(", ") + centred + " " + text(window(centred)->frameGeometry())
                           : std::string());
    }
    // The windows directly on the root window, bottom to top.
    static std::vector<WId> stacking() {
        std::vector<WId> out;
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return out;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(r);
            out.assign(kids, kids + xcb_query_tree_children_length(r));
            free(r);
        }
        xcb_disconnect(c);
        return out;
    }
    // True when `upper` is stacked above `lower`.
    static bool above(const QWidget* upper, const QWidget* lower) {
        const auto s = stacking();
        const auto u = std::find(s.begin(), s.end(), upper->winId()), l = std::find(s.begin(), s.end(), lower->winId());
        return u != s.end() && l != s.end() && u > l;
    }
};

TEST_F(AppPlacement, WindowsStayWhollyOnTheScreenThroughModeSwitches) {
    if (!std::getenv(kChildEnv)) {
        auto x = zev::test::XServer::dummyXorg({"1280x1024", "1024x768", "800x600"});
        if (!x.ok()) GTEST_SKIP() << "Xorg with the dummy driver is not available here: " << x.error();
        EXPECT_TRUE(passesOnXcb(x.display()));
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto display = std::make_shared<zev::platform::X11DisplayModes>();
    ASSERT_TRUE(display->ok());
    zev::platform::CaptureServices cs;
    cs.display = std::make_shared<zev::platform::X11DisplayModes>();
    useCaptureServices(cs);
    auto room = gateway("127.0.0.81", "Room P", "1024x768");
    auto odd = gateway("127.0.0.82", "Odd room", "1234x777");  // no display mode has its size

    zev::app::Application::Options o;
    o.displayModes = display;
    launch(o);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window("loginWindow")));
    ASSERT_TRUE(settlesAt(1280, 1024, "loginWindow"));
    ASSERT_TRUE(zev::test::searchDone(2));
    type("userNameField", "Alice");
    auto* list = control<QComboBox>("serverListField");
    zev::test::pickEntry(list->findText("Room P"));

    // The login switches the display to the gateway's size: the present
    // window is centred on the screen as it is then.
    logIn(*room.control, "1024x768", "0042");
    ASSERT_TRUE(settlesAt(1024, 768, "presentWindow"));

    // An area framed, then the output resolution 800x600 (the gateway's, as
    // the user's needs a presentation): window and frame stay on the screen.
    click("capturedisp");
    ASSERT_TRUE(spinUntil([&] { return window("VCDlg")->isVisible(); }));
    room.control->sendMessage({"290", "800"});
    ASSERT_TRUE(settlesAt(800, 600, "presentWindow"));

    // A question opens above the frame, which keeps its place on top of the rest.
    bool questionAbove = false, asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || asked || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
        questionAbove = above(box, window("VCDlg"));
        asked = true;
        box->done(QMessageBox::No);  // the answerer says Yes; this question is the test's
    });
    watch.start(5);
    alerts.timer.stop();
    click("doLogout");
    ASSERT_TRUE(spinUntil([&] { return asked; }));
    watch.stop();
    alerts.timer.start(10);
    EXPECT_TRUE(questionAbove);
    EXPECT_TRUE(above(window("VCDlg"), window("presentWindow")));

    // The logout gives the display its own size back: the login window is centred on it.
    click("doLogout");
    ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateDisconnected); }));
    ASSERT_TRUE(settlesAt(1280, 1024, "loginWindow"));
    EXPECT_FALSE(window("VCDlg")->isVisible());

    // No mode of the gateway's size: one message, the panel, over the present window.
    ASSERT_TRUE(zev::test::searchDone(2));
    const size_t before = alerts.texts.size();
    zev::test::pickEntry(list->findText("Odd room"));
    logIn(*odd.control, "1234x777", "0043");
    QWidget* panel = window("resolutionAlert");
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && QTest::qWaitForWindowExposed(panel, 100); }))
            << "screen " << text(screen());
    ASSERT_TRUE(settlesAt(1280, 1024, "presentWindow"));
    EXPECT_TRUE(centredOn(panel, window("presentWindow")->frameGeometry())) << text(panel->frameGeometry());
    EXPECT_TRUE(above(panel, window("presentWindow")));
    EXPECT_EQ(alerts.texts.size(), before);
}

}  // namespace

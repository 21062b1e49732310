// The status panels and the data store in the running application
// (offscreen): the menus open the panels as window-modal dialogs of their
// window, the system line comes from the os-release file, the save action
// writes the store into the user's data folder; and the real program,
// started and quit with empty data and temporary folders, leaves both empty.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/controller_fixture.h"
#include "gateway/discovery_gateway.h"
#include "platform/main_thread.h"
#include "platform/memory/memory_wifi_info.h"
#include "platform/settings.h"
#include "support/event_wait.h"
#include "support/qt_wait.h"

namespace zev::test {
namespace {

namespace fs = std::filesystem;
using app::QtUiPort;
using controller::StatusPanels;

fs::path scratch(const std::string& what) {
    fs::path p = fs::path(::testing::TempDir()) / (what + "-" + std::to_string(getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

using PanelActions = ControllerFixture;

TEST_F(PanelActions, SystemLineComesFromTheOsReleaseFile) {
    auto& c = make();
    c.interfaceLoaded();
    c.performAction("dopresentsystem_IP_status");
    EXPECT_TRUE(ui.isWindowVisible("system_IP_statusPanel"));
    EXPECT_EQ(ui.text("Menusignalstatus_OS"), "Debian GNU/Linux 12");
    EXPECT_TRUE(controller::sessionState().statusChangeImage_flag);
    // Its window's close button runs the close action.
    c.windowCloseRequested("system_IP_statusPanel");
    EXPECT_FALSE(ui.isWindowVisible("system_IP_statusPanel"));
    EXPECT_FALSE(controller::sessionState().statusChangeImage_flag);

    c.performAction("dovedioabout");
    EXPECT_EQ(ui.text("APPVersion"), controller::getVersion());
    EXPECT_FALSE(controller::getVersion().empty());
    c.performAction("docloseabout");
    EXPECT_FALSE(ui.isWindowVisible("aboutPanel"));
}

class AppPanels : public ::testing::Test {
protected:
    void SetUp() override {
        // Only these settings: the application's server thread reads the others meanwhile.
        savedCheck_ = settings().singleInstanceCheck;
        settings().singleInstanceCheck = false;
        // The start-up search stays on loopback and outlasts any test: its
        // "nothing found" alert never comes in the middle of a slow one.
        savedBroadcast_ = settings().broadcastAddr;
        savedPort_ = settings().discoveryPort;
        savedSeconds_ = settings().searchSeconds;
        settings().broadcastAddr = "127.255.255.255";
        settings().discoveryPort = gateway::DiscoveryGateway::freePort();
        settings().searchSeconds = test::kEventCeilingMs / 1000;
        data_ = scratch("xdg-data");
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    void TearDown() override {
        if (oldXdg_)
            setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        settings().singleInstanceCheck = savedCheck_;
        settings().broadcastAddr = savedBroadcast_;
        settings().discoveryPort = savedPort_;
        settings().searchSeconds = savedSeconds_;
        main_thread::uninstall();
        fs::remove_all(data_);
    }
    bool savedCheck_ = true;
    std::string savedBroadcast_;
    uint16_t savedPort_ = 0;
    int savedSeconds_ = 0;
    fs::path data_;
    std::optional<std::string> oldXdg_;
};

TEST_F(AppPanels, MenusOpenThePanelsOnTheirWindow) {
    auto wifi = std::make_shared<platform::MemoryWifiInfo>();
    std::vector<std::string> opened;
    app::Application::Options o;
    o.trapSignals = false;
    o.watchSleep = false;
    o.wifi = wifi;
    o.openUrl = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    zev::server::ScreenServer screenServer;
    app::Application a(screenServer, o);
    a.start();
    QCoreApplication::processEvents();

    // Every panel's open item is in its window's menu, with the web page.
    for (const auto& [menuName, on] : {std::pair{"presentMenu", StatusPanels::On::PresentWindow},
                                       std::pair{"videoMenu", StatusPanels::On::VideoWindow}}) {
        auto* menu = qobject_cast<QMenu*>(QtUiPort::findControl(menuName));
        ASSERT_NE(menu, nullptr) << menuName;
        QStringList names;
        for (QAction* act : menu->findChildren<QAction*>()) names << act->objectName();
        for (StatusPanels::Sheet s : StatusPanels::sheets())
            EXPECT_TRUE(names.contains(StatusPanels::openAction(s, on))) << StatusPanels::openAction(s, on);
        EXPECT_TRUE(names.contains("doopenURL")) << menuName;
    }

    qobject_cast<QAction*>(QtUiPort::findControl("dopresentmenusignalstatus"))->trigger();
    QWidget* panel = QtUiPort::findWindow("menusignalstatus_Panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), QtUiPort::findWindow("presentWindow"));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(spinUntil([&] { return a.controller().statusPanels().idle(); }, 30000));
    EXPECT_EQ(a.ui().text("airportconnectState1"), a.controller().GetToolTipTableString("DISCONNECT"));
    EXPECT_EQ(a.ui().text("airportconnectNetwork1"), "--");
    // Its OK button closes it.
    qobject_cast<QAbstractButton*>(QtUiPort::findControl("domenuclosesignalstatus"))->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(controller::sessionState().statusChangeImage_flag);

    // The same panel on the video window.
    qobject_cast<QAction*>(QtUiPort::findControl("dovideomenusignalstatus"))->trigger();
    EXPECT_EQ(panel->parentWidget(), QtUiPort::findWindow("videoWindow"));
    qobject_cast<QAbstractButton*>(QtUiPort::findControl("domenuclosesignalstatus"))->click();
    ASSERT_TRUE(spinUntil([&] { return a.controller().statusPanels().idle(); }, 30000));

    // Nothing in the data folder until the save action.
    EXPECT_TRUE(fs::is_empty(data_));
    qobject_cast<QAction*>(QtUiPort::findControl("saveAction"))->trigger();
    EXPECT_TRUE(fs::exists(data_ / "RidadArudev" / "RidadArudev.xml"));
    EXPECT_TRUE(a.controller().applicationShouldTerminate());
}

// Answers every alert the application shows: "Yes" to the question whether
// to quit, OK to a message, and `storeAnswer` to the data store's question,
// whose title, text and buttons it keeps.
struct AlertAnswers {
    QString storeAnswer;
    QStringList messages;
    int storeQuestions = 0;
    QString storeTitle, storeText;
    QStringList storeButtons;
    zev::test::ExpectingAlerts expecting;
    QTimer timer;

    AlertAnswers() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                QStringList texts;
                for (QAbstractButton* b : box->buttons()) texts << b->text();
                QString pick;
                if (texts.contains("Quit anyway")) {
                    ++storeQuestions;
                    storeTitle = box->windowTitle();
                    storeText = box->text();
                    storeButtons = texts;
                    pick = storeAnswer;
                } else if (texts.contains("Yes")) {
                    pick = "Yes";
                } else {
                    messages << box->text();
                    pick = "OK";
                }
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == pick) b->click();
            }
        });
        timer.start(10);
    }
};

TEST_F(AppPanels, UnsavableChangesAskTheQuitQuestionAndCancelKeepsTheClient) {
    app::Application::Options o;
    o.trapSignals = false;
    o.watchSleep = false;
    zev::server::ScreenServer screenServer;
    app::Application a(screenServer, o);
    a.start();
    QCoreApplication::processEvents();
    // Changes in the store, whose file's place a folder takes: the save on quitting fails.
    a.controller().dataStore().markChanged();
    fs::create_directories(data_ / "RidadArudev" / "RidadArudev.xml" / "x");

    AlertAnswers answers;
    answers.storeAnswer = "Cancel";
    a.controller().windowCloseRequested("loginWindow");
    ASSERT_TRUE(spinUntil([&] { return answers.storeQuestions == 1; }));
    EXPECT_EQ(answers.storeText, "Could not save changes while quitting. Quit anyway?");
    EXPECT_TRUE(answers.storeTitle.isEmpty());
    EXPECT_EQ(answers.storeButtons, (QStringList{"Quit anyway", "Cancel"}));
    ASSERT_EQ(answers.messages.size(), 1);  // the failed save, shown first
    EXPECT_TRUE(answers.messages[0].contains("RidadArudev.xml")) << answers.messages[0].toStdString();
    EXPECT_FALSE(a.windows().closeAllowed());  // not quitting
    EXPECT_TRUE(a.ui().isWindowVisible("loginWindow"));
    EXPECT_TRUE(a.controller().dataStore().hasChanges());

    // "Quit anyway" ends it.
    answers.storeAnswer = "Quit anyway";
    a.controller().windowCloseRequested("loginWindow");
    ASSERT_TRUE(spinUntil([&] { return answers.storeQuestions == 2; }));
    EXPECT_TRUE(a.windows().closeAllowed());
}

// A TCP port free on every address (for the program's video server), below
// the kernel's range for connections' own ports: a busy machine's connections
// take ports from that range at any time, and one of them could then hold it.
int freePort() {
    static unsigned next = static_cast<unsigned>(::getpid()) * 7919u;
    for (;;) {
        const auto port = static_cast<uint16_t>(20000 + next++ % 12000);
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (free) return port;
    }
}

// True when process `pid` itself listens on TCP `port`: a listening socket on
// that port (in /proc/net/tcp or tcp6) is one of its open files. Another
// program's socket on the port never counts. The video server lets no
// connection through from this computer while no gateway is logged in, so a
// connect could not tell either.
bool listens(pid_t pid, int port) {
    std::set<std::string> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
        }
    }
    if (sockets.empty()) return false;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const auto target = fs::read_symlink(fd.path(), linkError);
        if (!linkError && sockets.count(target.string())) return true;
    }
    return false;
}

TEST(ProgramStartAndQuit, WritesNothingIntoTheDataOrTemporaryFolder) {
    const std::string program = (QCoreApplication::applicationDirPath() + "/../src/KTR-810").toStdString();
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path data = scratch("start-data"), tmp = scratch("start-tmp"), runtime = scratch("start-runtime"),
                   logs = scratch("start-logs");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string port = std::to_string(freePort());

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        unsetenv("DISPLAY");
        setenv("ZEV_SINGLE_INSTANCE", "0", 1);
        setenv("ZEV_BROADCAST_ADDR", "127.255.255.255", 1);
        setenv("ZEV_BIND_ADDR", "127.0.0.1", 1);
        setenv("ZEV_HTTP_PORT", port.c_str(), 1);
        setenv("ZEV_LOG_FILE", (logs / "ZEV.log").c_str(), 1);
        setenv("ZEV_TRACE_FILE", (logs / "trace.txt").c_str(), 1);
        setenv("ZEV_SNAPSHOT_FILE", (logs / "Snapshot.tiff").c_str(), 1);
        setenv("ZEV_BROADCAST_JPEG", (logs / "jpg.jpg").c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Launching has finished once its video server listens; then quit as the desktop would.
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {  // a 60 s ceiling guards only against a hang
        up = listens(pid, std::stoi(port));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(up) << "the program's video server never listened";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 6000 && done == 0; ++i) {  // a 60 s ceiling guards only against a hang
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end after SIGTERM";
    }
    // How long quitting took, for the record (the machine's load decides it, not the program).
    const auto quitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("quit_ms", static_cast<int>(quitMs));
    std::printf("quitting took %lld ms\n", static_cast<long long>(quitMs));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(fs::is_empty(data)) << "the data folder got " << fs::directory_iterator(data)->path();
    EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder got " << fs::directory_iterator(tmp)->path();
    for (const auto& p : {data, tmp, runtime, logs}) fs::remove_all(p);
}

}  // namespace
}  // namespace zev::test

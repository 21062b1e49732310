#include "controller/ZEVController.h"

#include <atomic>
#include <cstdio>

#include "Server/server_main.h"
#include "controller/host_info.h"
#include "httpm/httpm_main.h"
#include "platform/main_thread.h"
#include "platform/settings.h"

namespace zev::controller {
namespace {

std::atomic<ZEVController*> g_current{nullptr};
std::mutex g_versionMutex;
std::string g_versionReturnValue;

constexpr const char* kResolutionItems[] = {
    "present_display_changeresolution_1400x1050", "present_display_changeresolution_1280x800",
    "present_display_changeresolution_1024x768", "present_display_changeresolution_800x600"};

constexpr size_t kMaxNameBytes = 128;

// `s` cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string truncateUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

ZEVController::ZEVController(UiPort& ui, ControllerServices services, SessionHooks hooks,
                             TextTables::Loader texts)
    : ui_(ui),
      services_(std::move(services)),
      hooks_(std::move(hooks)),
      texts_(texts),
      buttons_(ui_, texts_),
      tooltips_(ui_, buttons_) {
    fillDefaults();
    tooltips_.setWindowFactory(services_.tooltipWindow);
    tooltips_.setMouseEventPoster(services_.postMouseEvent);
    g_current = this;

    // init: host name, main display, state 1 with empty buffers.
    hostName = hostNameString();
    displayID = 0;
    session().reset();
}

ZEVController::~ZEVController() {
    ZEVController* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

void ZEVController::logNotBuilt(const char* what) const { std::fprintf(stderr, "%s: not built yet\n", what); }

void ZEVController::fillDefaults() {
    auto& s = services_;
    if (!s.hostName) s.hostName = [] { return controller::hostNameString(); };
    if (!s.processCount) s.processCount = [] { return countProcessesWithName("KTR-810"); };
    if (!s.startServerThread) s.startServerThread = [] { return server::startServerThread(); };
    if (!s.startHttpThread) s.startHttpThread = [] { return httpm::startHttpThread(); };
    if (!s.printStdout)
        s.printStdout = [](const std::string& line) {
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        };

    auto stub = [this](std::function<void()>& f, const char* name) {
        if (!f) f = [this, name] { logNotBuilt(name); };
    };
    auto& h = hooks_;
    stub(h.configureCanvas, "configureCanvas");
    stub(h.setButtons, "setButtons");
    if (!h.doSearch) h.doSearch = [this] { gatewaySearch().doSearch(szMyName); };
    if (!h.cancelSearch) h.cancelSearch = [this] { gatewaySearch().stop(); };
    stub(h.doLogin, "doLogin");
    stub(h.doLogout, "doLogout");
    stub(h.doCloseVideoDialog, "doCloseVideoDialog");
    stub(h.stopStateImageTimer, "stopStateImageTimer");
    stub(h.serverListChanged, "serverListChanged");
    stub(h.userNameChanged, "userNameChanged");
    stub(h.changeButtonState, "changeButtonState");
    stub(h.switchToProjectorSize, "askForResolutionChange");
    stub(h.redrawCaptureFrame, "redrawCaptureFrame");
    stub(h.restorePowerSettings, "rfbDimmingShutdown");
    if (!h.startVideoLogoutThread)
        h.startVideoLogoutThread = [this] {
            // Stand-in for the video logout thread: log out now, quit when asked to.
            logNotBuilt("videoLogoutthread");
            hooks_.doLogout();
            if (session().doExitCloseMessage_flag.exchange(0) == 1) quit();
        };
    if (!h.doPresentMenu)
        h.doPresentMenu = [this] {
            logNotBuilt("doPresentMenu (input query)");
            if (services_.popUpMenu) services_.popUpMenu("menuButton1", "menuButton");
        };
    if (!h.doVideoMenu)
        h.doVideoMenu = [this] {
            logNotBuilt("doVideoMenu (input query)");
            if (services_.popUpMenu) services_.popUpMenu("menuButton2", "videoMenuButton");
        };

    actions_["loginButton"] = [this] { hooks_.doLogin(); };
    actions_["searchButton"] = [this] { hooks_.doSearch(); };
    actions_["menuButton"] = [this] { hooks_.doPresentMenu(); };
    actions_["videoMenuButton"] = [this] { hooks_.doVideoMenu(); };
    actions_["doLogout"] = [this] { hooks_.doLogout(); };
}

void ZEVController::quit() {
    if (services_.quit)
        services_.quit();
    else
        logNotBuilt("quit");
}

// ---- start-up ----

void ZEVController::awakeFromNib() {
    hooks_.configureCanvas();
    fail_nameList.clear();
    auto& s = session();
    for (auto* f : {&s.modf_flag, &s.mod1_flag, &s.mod2_flag, &s.mod3_flag, &s.mod4_flag}) f->store(0);

    ui_.setVisible("menuButton1", false);
    ui_.setVisible("menuButton2", false);
    ui_.setEnabled("Present_OpenFile_Item", false);
    ui_.setEnabled("Present_Repeat_Item", false);
    ui_.setEnabled("Video_Blank_Item", false);

    ui_.setText("userNameField", hostName);
    ui_.setChecked("Present_FallowDeskTop", false);
    ui_.setChecked("Presentation_quality", true);
    setImageAndToolTipForbutton(false, false);

    unameNames(szOSName, szOSVersionName);
    szMyName = truncateUtf8(ui_.text("userNameField"), kMaxNameBytes);

    if (services_.sleep) services_.sleep->start([this] { systemWillSleep(); });
    hooks_.setButtons();
    hooks_.doSearch();
    for (const char* item : kResolutionItems) ui_.setEnabled(item, false);

    getMacOSVersion();
    s.doOpenVideoDialog_flag = 0;
    s.statusChangeImage_flag = 0;
    s.remote_buf = 'L';
    checkSingleInstance();
}

void ZEVController::applicationDidFinishLaunching() {
    tooltips_.clearMarks();
    tooltips_.createWindow();
    startServer();
    startHTTP();
}

void ZEVController::startServer() {
    if (!services_.startServerThread()) std::fprintf(stderr, "Can not create server thread\n");
}

void ZEVController::startHTTP() { services_.startHttpThread(); }

std::string ZEVController::hostNameString() const { return stripLocalSuffix(services_.hostName()); }

void ZEVController::getMacOSVersion() {
    OsVersion v = readOsRelease(services_.osReleasePath);
    versionString_name = v.name;
    versionString_version = v.version;
    std::lock_guard l(g_versionMutex);
    g_versionReturnValue = v.version;
}

std::string ZEVController::versionString_returnValue() {
    std::lock_guard l(g_versionMutex);
    return g_versionReturnValue;
}

bool ZEVController::checkSingleInstance() {
    if (!settings().singleInstanceCheck) return false;
    const std::optional<int> count = services_.processCount();
    if (!anotherInstanceRuns(count)) return false;  // also when the list could not be read
    services_.printStdout(std::string("KTR-810 PID:") + firstCountDigit(count) + "\n");
    GetMessageTableString("warning_s3", true);
    quit();
    return true;
}

// ---- system events ----

void ZEVController::applicationDidChangeScreenParameters() {
    auto& s = session();
    if (s.isVideoCapture) {
        s.isChangeScreenParameters = 1;
        hooks_.redrawCaptureFrame();
    }
    if (services_.mainDisplayBitsPerPixel && services_.mainDisplayBitsPerPixel() == 8) {
        s.BitsPerPixel_8 = 1;
        hooks_.switchToProjectorSize();
        GetMessageTableString("warning_s1", true);
    }
}

void ZEVController::systemWillSleep() {
    auto& s = session();
    const int st = s.fsmState;
    const bool loggedIn = st == kLoggedIn || st == kPresenting || st == kPresentingPaused;
    const bool videoOpen = s.doOpenVideoDialog_flag == 1;
    if (loggedIn && !videoOpen) {
        s.doLogoutNotification_flag = 1;
        hooks_.doLogout();
    } else if (loggedIn || st == kVideoPlaying || st == kVideoPaused) {
        s.doLogoutNotification_flag = 1;
        hooks_.doCloseVideoDialog();
        hooks_.startVideoLogoutThread();
    }
    // Hold the sleep for two seconds so the logout reaches the gateway.
    if (services_.sleep) services_.sleep->releaseAfter(std::chrono::seconds(2));
}

void ZEVController::applicationWillTerminate() { hooks_.restorePowerSettings(); }

void ZEVController::terminateOnSignal(int signal) {
    std::fprintf(stderr, "Trapped Signal %d -- Terminating\n", signal);
    quit();
}

// ---- quitting through a window's close button ----

bool ZEVController::checkWillCloseWindow() {
    session().already_show_message = 1;
    return askQuestion("panel_title2", "exit_s1");
}

void ZEVController::loginDlgClose() {
    if (!checkWillCloseWindow()) return;
    hooks_.stopStateImageTimer();
    if (!ui_.isEnabled("searchButton")) hooks_.cancelSearch();
    quit();
}

void ZEVController::presentDlgClose() {
    if (!checkWillCloseWindow()) return;
    auto& s = session();
    s.doLogoutNotification_flag = 1;
    s.doExitCloseMessage_flag = 1;
    main_thread::invoke([this] { hooks_.doLogout(); });
    quit();
}

void ZEVController::videoDlgClose() {
    if (!checkWillCloseWindow()) return;
    auto& s = session();
    s.doLogoutNotification_flag = 1;
    s.doExitCloseMessage_flag = 1;
    hooks_.doCloseVideoDialog();
    hooks_.startVideoLogoutThread();  // logs out, then terminates the application
}

void ZEVController::windowCloseRequested(const std::string& window) {
    if (window == "loginWindow") loginDlgClose();
    else if (window == "presentWindow") presentDlgClose();
    else if (window == "videoWindow") videoDlgClose();
    else if (window == "loadingWindow") loadingDlgClose();
    else if (window == "BCDlg") performAction("closebroadcast");  // its own close action
    else ui_.hideWindow(window);  // panels just close
}

// ---- actions ----

void ZEVController::performAction(const std::string& control) {
    std::function<void()> handler;
    {
        std::lock_guard l(actionsMutex_);
        auto it = actions_.find(control);
        if (it != actions_.end()) handler = it->second;
    }
    if (handler)
        handler();
    else
        logNotBuilt(control.c_str());
}

void ZEVController::setActionHandler(const std::string& control, std::function<void()> handler) {
    std::lock_guard l(actionsMutex_);
    actions_[control] = std::move(handler);
}

// ---- text tables and alerts ----

GatewaySearch& ZEVController::gatewaySearch() {
    if (!search_) {
        search_ = std::make_unique<GatewaySearch>(
            ui_, [this](const std::string& key) { return texts_.message(key); }, szOSName);
        search_->setSelectionHandler([this] { hooks_.serverListChanged(); });
    }
    return *search_;
}

std::string ZEVController::GetToolTipTableString(const std::string& key) const { return texts_.tooltip(key); }

std::string ZEVController::GetMessageTableString(const std::string& key, bool show) {
    if (!show) return texts_.message(key);
    ui_.messageAlert(texts_.message("panel_title1"), texts_.message(key));
    return {};
}

bool ZEVController::askQuestion(const std::string& titleKey, const std::string& textKey) {
    return ui_.question(texts_.message(titleKey), texts_.message(textKey));
}

void ZEVController::setImageAndToolTipForbutton(bool presenting, bool paused) {
    main_thread::invoke(
        [this, presenting, paused] { buttons_.setImageAndToolTip(session().current_mode, presenting, paused); });
}

// ---- class-side services ----

ZEVController* ZEVController::current() { return g_current; }

void ZEVController::showToolTip(const std::string& text) {
    if (auto* c = current()) c->tooltips_.showToolTip(text);
}

bool ZEVController::informTooltipClose(int index) {
    if (auto* c = current()) return c->tooltips_.informTooltipClose(index);
    return true;
}

void ZEVController::returnPoint(int tag, double x, double y) {
    if (auto* c = current()) c->tooltips_.returnPoint(tag, x, y);
}

int ZEVController::returnButton(int tag, const std::string& text) {
    if (auto* c = current()) return c->tooltips_.returnButton(tag, text);
    return tag;
}

int ZEVController::returnPresentMode() { return session().current_mode; }
int ZEVController::returndopresent_pause_flag() { return session().dopresent_pause_flag; }
int ZEVController::returndopresentbutton_flag() { return session().dopresentbutton_flag; }
int ZEVController::returndopresent_stop_flag() { return session().dopresent_stop_flag; }

}  // namespace zev::controller

#include "controller/ZEVController.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Server/screen_server.h"
#include "controller/display_mode_switcher.h"
#include "controller/host_info.h"
#include "httpm/httpm_main.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {

namespace {

std::atomic<ZEVController*> g_current{nullptr};
std::mutex g_versionMutex;
std::string g_versionReturnValue;

constexpr size_t kMaxNameBytes = 128;

// `s` cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string truncateUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

// What the controller does for the session: each hook goes to the part that owns the work.
class ZEVController::OwnSessionHooks : public SessionHooks {
public:
    explicit OwnSessionHooks(ZEVController& c) : c_(c) {}
    void connectReverseClient(const std::string& address, int port) override {
        // The windows follow the stream: when this viewer's connection ends,
        // the session hears of it on the main thread (if it is still there).
        Session& session = *c_.session_;
        const uint64_t ticket = session.viewerTicket();
        c_.server_.connectViewer(address, port, [&session, ticket, alive = session.aliveToken()] {
            main_thread::post([&session, ticket, alive] {
                if (alive.lock()) session.viewerEnded(ticket);
            });
        });
    }
    void rfbCloseAllClients() override { c_.server_.closeAllViewers(); }
    void rfbDimmingShutdown() override { c_.server_.releasePower(); }
    void setImageAndToolTipForbutton(bool presenting, bool paused) override {
        c_.setImageAndToolTipForbutton(presenting, paused);
    }
    void doresolutionfail() override {
        // The failure panel is not modal: it only informs, in the one message
        // the user gets about it, with the size beside it.
        c_.ui_.setText("resolutionAlertText", c_.texts_.message("login_s2"));
        c_.ui_.showWindow("resolutionAlert");
    }
    bool setOutputResolution(int width, int height) override { return c_.server_.setOutputSize(width, height); }
    void setResolutionChange(bool changed) override { c_.server_.setSizeChanged(changed); }
    void doCloseState() override {
        c_.session_->doCloseState([this](const std::string& ip) { c_.server_.closeViewer(ip); });
    }
    void doVncPresentModeChange(const std::string& mode) override { c_.session_->do_vnc_present_mode_change(mode); }
    void doResolutionChange(int width) override {
        c_.resolution_->doResolutionChangeFromGateway(outputSizeIndex(width));
    }
    void doChangeQualityPresentation() override { c_.resolution_->choosePresentationQuality(); }
    void doCloseVideoDialog() override {
        if (c_.video_) c_.video_->doCloseVideoDialog();
    }
    void doStopVideo() override {
        if (c_.video_) c_.video_->doStopVideo();
    }
    void videoStopped() override {
        if (c_.video_) c_.video_->videoStopped();
    }
    bool startPlayTimePoller() override { return c_.video_ && c_.video_->startPlayTimePoller(); }
    void playTimeAnswer(int seconds) override {
        if (c_.video_) c_.video_->playTimeAnswer(seconds);
    }
    void httpdSetFilename(const std::string& path) override { httpm::httpd_set_filename(path); }
    void loggedIn() override {
        if (c_.video_) c_.video_->allowSessionGateways();
    }
    void stateEntered(int state) override {
        if (c_.timeouts_) c_.timeouts_->stateEntered(state);
    }
    void sessionEnded() override {
        if (c_.video_) c_.video_->sessionEnded();
        // Logged out: the extra gateways' connections go with the session.
        if (c_.extras_ && sessionState().fsmState == kStateDisconnected) c_.extras_->logoutAll();
        // The capture does not outlive the session it was sending to.
        if (c_.sound_) c_.sound_->switchOffIfOn();
        // Nor does the choice of what is presented: the next session starts
        // with the whole screen, no frame or outline left on the desktop.
        if (c_.capture_ && sessionState().fsmState == kStateDisconnected) c_.capture_->presentWholeScreen();
    }
    bool isStartAudioCapture() override { return c_.sound_ && c_.sound_->isStartAudioCapture(); }
    // The session asks only to switch the sound off (a stop, the gateway's
    // CLOSEUSER), possibly from a control thread: never a toggle that could
    // switch it on again.
    void doStartAudioCapture() override {
        if (c_.sound_) c_.sound_->switchOffIfOn();
    }
    void doCloseStateFromBC() override {
        if (c_.extras_) c_.extras_->doCloseStateFromBC();
    }
    void startSearch() override { c_.searchAfterLogout(); }
    void startMenuSearch() override { c_.menuSearch(); }
    void terminateApplication() override { c_.quit(); }
    void startStateImageTimer() override { c_.panels_->startStateImageTimer(); }
    void stopStateImageTimer() override { c_.panels_->stopStateImageTimer(); }

private:
    ZEVController& c_;
};

ZEVController::ZEVController(UiPort& ui, server::ScreenServer& server, ControllerServices services,
                             ControllerHooks hooks, TextTables::Loader texts)
    : ui_(ui),
      server_(server),
      services_(std::move(services)),
      hooks_(std::move(hooks)),
      texts_(texts),
      buttons_(ui_, texts_),
      tooltips_(ui_, buttons_) {
    sessionHooks_ = std::make_unique<OwnSessionHooks>(*this);
    if (services_.displayModes) {
        auto platform = std::make_unique<PlatformDisplayModeSwitcher>(server_, services_.displayModes);
        platformDisplay_ = platform.get();
        display_ = std::move(platform);
    } else {
        display_ = std::make_unique<NoDisplayModeSwitcher>();
    }
    session_ = std::make_unique<Session>(ui_, sessionState(), server_, *display_, *sessionHooks_,
                                         [this](const std::string& key) { return texts_.message(key); });
    makePanelsAndStore();
    resolution_ = std::make_unique<OutputResolution>(
            *session_,
            [this](int w, int h) {
                if (platformDisplay_) platformDisplay_->switchKeepingSaved(w, h);
            },
            [this](int quality) { server_.setQuality(quality); });
    timeouts_ = std::make_unique<RequestTimeouts>(*session_);
    input_ = std::make_unique<InputSwitch>(*session_, [this](const std::string& menu, const std::string& at) {
        if (services_.popUpMenu) services_.popUpMenu(menu, at);
    });
    VideoPlayback::Services video;
    video.movies = services_.movies;
    video.setServedFile = [](const std::string& path) { httpm::httpd_set_filename(path); };
    video.setServedPeers = [](const std::vector<std::string>& peers) { httpm::httpd_set_gateways(peers); };
    // The extra gateways presenting with this session may fetch the video too.
    video.extraGateways = [this] { return extras_ ? extras_->addresses() : std::vector<std::string>{}; };
    video_ = std::make_unique<VideoPlayback>(*session_, std::move(video));
    makeCaptureSelection();
    SystemSound::Services sound;
    sound.capture = services_.audioCapture;
    sound.alert = [this](const std::string& key, const std::string& detail) {
        const std::string text = texts_.message(key);
        ui_.messageAlert(texts_.message("panel_title1"), detail.empty() ? text : text + "\n(" + detail + ")");
    };
    sound.viewerCount = [this] { return server_.statistics().viewers; };
    sound_ = std::make_unique<SystemSound>(ui_, sessionState(), server_, std::move(sound));
    fillDefaults();
    tooltips_.setWindowFactory(services_.tooltipWindow);
    tooltips_.setMouseEventPoster(services_.postMouseEvent);
    g_current = this;
    sessionState().screen.server = &server_;

    // init: host name, main display, state 1 with empty buffers.
    hostName = hostNameString();
    displayID = 0;
    sessionState().reset();
    server_.setDisplayAt8Bits(false);
    server_.setNoModeForSize(false);
}

ZEVController::~ZEVController() {
    // Nothing may start or finish a search while the session goes: its
    // teardown serves queued UI work, which could otherwise run a search's
    // result against a session half destroyed.
    closing_ = true;
    sound_.reset();  // the capture stops before anything it reads goes
    broadcast_.reset();
    // The extra gateways' readers act on the session: they end before it.
    extras_.reset();
    // No viewer outlives the application: one an extra gateway asked for
    // (perhaps still connecting) goes with the rest.
    server_.closeAllViewers();
    if (search_) search_->stop();
    // The session's threads may still call the controller: end them first.
    panels_.reset();
    capture_.reset();
    input_.reset();
    timeouts_.reset();
    video_.reset();
    session_.reset();
    server::ScreenServer* mine = &server_;
    sessionState().screen.server.compare_exchange_strong(mine, nullptr);
    ZEVController* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

void ZEVController::makePanelsAndStore() {
    StatusPanels::Sources src;
    src.myIP = [this] { return session_->myAddress(); };
    src.gatewayName = [this] { return session_->gatewayName(); };
    src.gatewayAddress = [this] { return session_->remoteAddress(); };
    src.osName = [this] { return versionString_name; };
    src.osVersion = [this] { return versionString_version; };
    src.tooltipText = [this](const std::string& key) { return texts_.tooltip(key); };
    src.messageAlert = [this](const std::string& key) { GetMessageTableString(key, true); };
    StatusPanels::Services ps;
    ps.wifi = services_.wifi;
    ps.displayModes = services_.displayModes;
    ps.openUrl = services_.openUrl;
    ps.version = getVersion();
    ps.protocolVersion = getProtocolVersion();
    panels_ = std::make_unique<StatusPanels>(ui_, sessionState(), std::move(src), std::move(ps));

    AppDataStore::Ui storeUi;
    storeUi.presentError = [this](const std::string& text) {
        ui_.messageAlert(texts_.message("panel_title1"), text);
        return false;  // shown, not dealt with
    };
    storeUi.quitAnyway = [this] {
        return ui_.questionWithButtons("", "Could not save changes while quitting. Quit anyway?", "Quit anyway",
                                       "Cancel");
    };
    store_ = std::make_unique<AppDataStore>(
            services_.dataStoreFolder ? *services_.dataStoreFolder : AppDataStore::applicationSupportFolder(),
            std::move(storeUi));
}

bool ZEVController::applicationShouldTerminate() {
    return store_->applicationShouldTerminate() == AppDataStore::Reply::TerminateNow;
}

void ZEVController::fillDefaults() {
    auto& s = services_;
    if (!s.hostName) s.hostName = [] { return controller::hostNameString(); };
    // Only this user's copies: another user's client on another display is no second copy.
    if (!s.processCount) s.processCount = [] { return countProcessesWithName("KTR-810", "/proc", getuid()); };
    if (!s.startServerThread) s.startServerThread = [this] { return server_.start(); };
    if (!s.startHttpThread) s.startHttpThread = [] { return httpm::startHttpThread(); };
    if (!s.printStdout)
        s.printStdout = [](const std::string& line) {
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        };

    // Defaults: the session, the search, the display switch and the session
    // hooks' owners do the work.
    auto& h = hooks_;
    SessionHooks& sh = *sessionHooks_;
    Session& ss = *session_;
    // The application's broadcast dialogs configure the canvas view as they attach it.
    if (!h.configureCanvas) h.configureCanvas = [] {};
    if (!h.setButtons) h.setButtons = [&ss] { ss.setButtons(); };
    if (!h.doSearch)
        h.doSearch = [this] {
            gatewaySearch().doSearch(szMyName);  // may put "Anonymous" into the name
            session_->setUserName(szMyName);
        };
    if (!h.cancelSearch) h.cancelSearch = [this] { gatewaySearch().stop(); };
    if (!h.doLogin) h.doLogin = [&ss] { ss.doLogin(); };
    if (!h.doLogout) h.doLogout = [&ss] { ss.doLogout(); };
    if (!h.doCloseVideoDialog) h.doCloseVideoDialog = [&sh] { sh.doCloseVideoDialog(); };
    if (!h.startVideoLogoutThread) h.startVideoLogoutThread = [&ss] { ss.startVideoLogout(); };
    if (!h.stopStateImageTimer) h.stopStateImageTimer = [&sh] { sh.stopStateImageTimer(); };
    if (!h.serverListChanged) h.serverListChanged = [&ss] { ss.serverListChanged(); };
    if (!h.userNameChanged)
        h.userNameChanged = [this] {
            session_->userNameChanged();
            szMyName = session_->userName();
        };
    if (!h.changeButtonState) h.changeButtonState = [&ss] { ss.changeButtonState(); };
    if (!h.switchToProjectorSize)
        h.switchToProjectorSize = [this] {
            // The 8-bit display goes to the projector size; the mode kept for the logout stays.
            const auto& st = sessionState();
            if (platformDisplay_)
                platformDisplay_->switchKeepingSaved(st.projector_width, st.projector_height);
            else
                systemLog("no display-mode service: the display keeps its mode");
        };
    if (!h.redrawCaptureFrame) h.redrawCaptureFrame = [this] { capture_->screenChanged(); };
    if (!h.restorePowerSettings) h.restorePowerSettings = [&sh] { sh.rfbDimmingShutdown(); };
    if (!h.doPresentMenu) h.doPresentMenu = [this] { input_->doPresentMenu(); };
    if (!h.doVideoMenu) h.doVideoMenu = [this] { input_->doVideoMenu(); };

    actions_["loginButton"] = [this] { hooks_.doLogin(); };
    actions_["searchButton"] = [this] { hooks_.doSearch(); };
    actions_["menuButton"] = [this] { hooks_.doPresentMenu(); };
    actions_["videoMenuButton"] = [this] { hooks_.doVideoMenu(); };
    actions_["doLogout"] = [this] { hooks_.doLogout(); };
    addSessionActions();
}

void ZEVController::addSessionActions() {
    actions_["dopresentMenuControlSearch"] = [this] { session_->dopresentMenuControlSearch(); };
    actions_["dovideoMenuControlSearch"] = [this] { session_->dovideoMenuControlSearch(); };
    actions_["dovideologout"] = [this] { session_->dovideologout(); };
    actions_["presentButton"] = [this] { presentAction(0); };
    actions_["Menu_presentPlay"] = [this] {
        session_->setOrigin(kOriginLocal);
        session_->doMenuPresentPause();
    };
    const char* quarters[] = {"present_1_button", "present_2_button", "present_3_button", "present_4_button"};
    for (int q = 1; q <= 4; ++q) actions_[quarters[q - 1]] = [this, q] { presentAction(q); };
    actions_["presentButton_Stop"] = [this] { stopAction(); };
    actions_["Menu_presentStop"] = [this] { stopAction(); };
    actions_["present_projection_pause"] = [this] {
        session_->setOrigin(kOriginLocal);
        session_->doMenuPresentPause();
    };
    actions_["present_projection_blank"] = [this] { session_->dopresent_blank(); };
    actions_["Present_FallowDeskTop"] = [this] {
        session_->dofallowdesktop(
                [this](int w, int h) {
                    if (platformDisplay_) platformDisplay_->switchKeepingSaved(w, h);
                },
                [this] {
                    if (platformDisplay_) platformDisplay_->switchToSaved();
                });
    };
    addVideoActions();
    actions_["docloseRLalert"] = [this] { ui_.hideWindow("resolutionAlert"); };
    addResolutionActions();
    addInputActions();

    for (StatusPanels::Sheet sheet : StatusPanels::sheets()) {
        using On = StatusPanels::On;
        actions_[StatusPanels::openAction(sheet, On::PresentWindow)] = [this, sheet] {
            panels_->open(sheet, On::PresentWindow);
        };
        actions_[StatusPanels::openAction(sheet, On::VideoWindow)] = [this, sheet] {
            panels_->open(sheet, On::VideoWindow);
        };
        actions_[StatusPanels::closeAction(sheet)] = [this, sheet] { panels_->close(sheet); };
    }
    actions_["Audio_Item"] = [this] { sound_->doStartAudioCapture(); };
    actions_["sendSoundBtn"] = [this] { sound_->doSendSound(); };
    actions_["statuschangeImage"] = [this] { panels_->statuschangeImage(); };
    actions_["doopenURL"] = [this] { panels_->doopenURL(); };
    actions_["saveAction"] = [this] { store_->saveAction(); };
    addBroadcastActions();
}

void ZEVController::makeCaptureSelection() {
    CaptureSelection::Services cs;
    cs.clicks = services_.clickMonitor;
    cs.confirmWindow = [this] {
        ui_.showWindow("presentWindow");
        return askQuestion("panel_title2", "WC_s1");
    };
    cs.cannotWatchClicks = [this] { GetMessageTableString("WC_s2", true); };
    if (services_.captureWindows)
        cs.frames = services_.captureWindows([this] { return capture_->mainDisplay(); },
                                             [this](const platform::PixelRect& area) { capture_->areaChanged(area); });
    capture_ = std::make_unique<CaptureSelection>(server_, std::move(cs));
}

void ZEVController::addInputActions() {
    actions_["doVGA_VNCChange"] = [this] { input_->doVGA_VNCChange(); };
    for (const char* name : {"present_control_VGA1", "video_control_VGA1"})
        actions_[name] = [this] { input_->doVGA_VNCmenuState(); };
    for (const char* name : {"present_control_VGA2", "video_control_VGA2"})
        actions_[name] = [this] { input_->doVGA_VNCmenuState1(); };
    actions_["dopresentminimize"] = [this] { input_->dopresentminimize(); };
    actions_["dovideominimize"] = [this] { input_->dovideominimize(); };
    for (const char* name : {"doSelectAreaCapture", "capturedisp"})
        actions_[name] = [this] { capture_->doSelectAreaCapture(); };
    actions_["doGetWindowRange_WC"] = [this] { capture_->doGetWindowRange_WC(); };
    actions_["doChooseWindow_WC"] = [this] { capture_->doChooseWindow_WC(); };
    actions_["doCloseWindow_WC"] = [this] { capture_->doCloseWindow_WC(); };
    actions_["presentWholeScreen"] = [this] { capture_->presentWholeScreen(); };
}

void ZEVController::addResolutionActions() {
    for (int i = 0; i < 4; ++i) actions_[kOutputSizes[i].item] = [this, i] { resolution_->doResolutionChange(i); };
    auto presentation = [this] { resolution_->choosePresentationQuality(); };
    auto video = [this] { resolution_->chooseVideoQuality(); };
    for (const char* name : {"Presentation_quality", "present_qlt", "doChagneQuality_presentation"})
        actions_[name] = presentation;
    for (const char* name : {"Video_quality", "video_qlt", "doChagneQuality_video"}) actions_[name] = video;
    actions_["Custom_quality"] = [this] { resolution_->doShowQualityBar(); };
    actions_["doChagneQuality_custom"] = [this] { resolution_->confirmCustomQuality(); };
}

void ZEVController::addVideoActions() {
    VideoPlayback* v = video_.get();
    for (const char* c : {"openVideoButton", "Present_OpenFile_Item"})
        actions_[c] = [this, v] {
            // Without the file server the gateway could fetch nothing: the user is told why, once per choice.
            if (const unsigned port = httpOffPort_) {
                char text[320];
                std::snprintf(text, sizeof text,
                              "Videos cannot be played: port %u, where this client serves them to the gateway, is "
                              "held by another program. Set ZEV_HTTP_PORT to a free port and start the client again.",
                              port);
                ui_.messageAlert(texts_.message("panel_title1"), text);
                return;
            }
            v->doOpenVideoDialog();
        };
    for (const char* c : {"selectVideoFileButton", "Menu_selectVideoFile"})
        actions_[c] = [v] { v->doSelectVieoFile(); };
    for (const char* c : {"playVideoButton", "video_projection_playItem", "video_projection_pauseItem"})
        actions_[c] = [v] { v->doPlayVideo(); };
    for (const char* c : {"stopVideoButton", "video_projection_stopItem"}) actions_[c] = [v] { v->doStopVideo(); };
    // The way back to the present window, whatever the video's state.
    for (const char* c : {"videoBackButton", "video_backItem"}) actions_[c] = [v] { v->doCloseVideoDialog(); };
    // A checkable item has toggled itself by the time its action runs: the other follows it.
    actions_["video_projection_repeatItem"] = [this] {
        ui_.setChecked("Present_Repeat_Item", ui_.isChecked("video_projection_repeatItem"));
    };
    actions_["Present_Repeat_Item"] = [this] {
        ui_.setChecked("video_projection_repeatItem", ui_.isChecked("Present_Repeat_Item"));
    };
    actions_["volumeSlider"] = [v] { v->doVolumeChange(); };
    actions_["volume_UpButton"] = [v] { v->dovolume_Up(); };
    actions_["volume_DownButton"] = [v] { v->dovolume_Down(); };
}

void ZEVController::presentAction(int mode) {
    session_->setOrigin(kOriginLocal);
    session_->doPresent(mode);
}

void ZEVController::stopAction() {
    // The stop wins in any state; a video (131) and its own state go with it.
    session_->doPresent_stop();
}

void ZEVController::searchAfterLogout() {
    if (!closing_) gatewaySearch().startSearch(szMyName);
}

void ZEVController::menuSearch() {
    if (!closing_) gatewaySearch().menusearch(szMyName);
}

void ZEVController::quit() {
    if (services_.quit)
        services_.quit();
    else
        systemLog("no application to quit");
}

// ---- start-up ----

void ZEVController::interfaceLoaded() {
    hooks_.configureCanvas();
    fail_nameList.clear();
    auto& s = sessionState();
    s.clearModeFlags();

    ui_.setVisible("menuButton1", false);
    ui_.setVisible("menuButton2", false);
    ui_.setEnabled("Present_OpenFile_Item", false);
    ui_.setEnabled("Present_Repeat_Item", false);
    ui_.setEnabled("Video_Blank_Item", false);

    ui_.setText("userNameField", hostName);
    ui_.setChecked("Present_FallowDeskTop", false);
    ui_.setChecked("Presentation_quality", true);
    // The indicator beside Menu shows the preset in force from the start.
    ui_.setImage("presentQualityLimage", "1-2", "");
    setImageAndToolTipForbutton(false, false);

    unameNames(szOSName, szOSVersionName);
    szMyName = truncateUtf8(ui_.text("userNameField"), kMaxNameBytes);
    session_->setOSName(szOSName);
    session_->setUserName(szMyName);
    if (services_.displayModes) {
        auto sizeNow = [modes = services_.displayModes]() -> std::string {
            const auto mode = modes->currentMode();
            return mode ? std::to_string(mode->width) + "x" + std::to_string(mode->height) : std::string();
        };
        if (const std::string now = sizeNow(); !now.empty()) session_->setDisplayText(now);
        session_->setDisplaySource(sizeNow);
    }

    if (services_.sleep) services_.sleep->start([this] { systemWillSleep(); });
    hooks_.setButtons();
    hooks_.doSearch();
    for (const char* item : kResolutionItems) ui_.setEnabled(item, false);

    readOsVersion();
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

void ZEVController::startHTTP() {
    if (services_.httpStop) services_.httpStop->start([this] { httpdStopStream(); });
    const unsigned port = settings().httpPort;
    httpOffPort_ = services_.startHttpThread() ? 0 : port;
}

void ZEVController::httpdStopStream() { video_->doStopVideo(); }

std::string ZEVController::hostNameString() const { return stripLocalSuffix(services_.hostName()); }

void ZEVController::readOsVersion() {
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
    // The flag the capture thread reads: it rebuilds the area's geometry.
    if (server_.captureSelection().isVideoCapture) {
        server_.displayChanged();
        hooks_.redrawCaptureFrame();
    }
    if (services_.mainDisplayBitsPerPixel && services_.mainDisplayBitsPerPixel() == 8) {
        server_.setDisplayAt8Bits(true);
        hooks_.switchToProjectorSize();
        GetMessageTableString("warning_s1", true);
    }
}

void ZEVController::systemWillSleep() {
    auto& s = sessionState();
    const int st = s.fsmState;
    const bool loggedIn = st == kStateLogin || st == kStateVNCPlay || st == kStateVNCPause;
    const bool videoOpen = s.doOpenVideoDialog_flag == 1;
    if (loggedIn && !videoOpen) {
        s.doLogoutNotification_flag = 1;
        hooks_.doLogout();
    } else if (loggedIn || st == kStateVideoPlay || st == kStateVideoPause) {
        s.doLogoutNotification_flag = 1;
        hooks_.doCloseVideoDialog();
        hooks_.startVideoLogoutThread();
    }
    // Hold the sleep for two seconds so the logout reaches the gateway.
    if (services_.sleep) services_.sleep->releaseAfter(std::chrono::seconds(2));
}

void ZEVController::applicationWillTerminate() {
    // Whatever ends the application ends the session in order and quietly:
    // viewers closed and their threads gone before the process's state is
    // destroyed, the display's own mode back, no connection-lost alert.
    if (session_) session_->endForExit();
    // The extra gateways' readers end first, so that none asks for a viewer
    // after this; then every viewer goes, the extra gateways' with the rest.
    if (extras_) extras_->endAll();
    server_.closeAllViewers();
    // The viewer threads need nothing of this thread: a bounded join.
    server_.waitViewerThreads(settings().viewerMaxWaitMs);
    hooks_.restorePowerSettings();
    // Whatever ends the application (a signal among them) ends the file server with it.
    httpm::stopHttpThread();
}

void ZEVController::endForLostDisplay() {
    closing_ = true;
    if (session_) session_->endForLostDisplay();
    if (extras_) extras_->logoutAll();
    server_.closeAllViewers();
    // No window is left to serve, and the process ends right after: wait here
    // (bounded) for the viewers to hang up rather than on the event loop.
    server_.waitViewerThreads(settings().viewerMaxWaitMs);
}

void ZEVController::terminateOnSignal(int signal) {
    std::fprintf(stderr, "Trapped Signal %d -- Terminating\n", signal);
    quit();
}

// ---- quitting through a window's close button ----

bool ZEVController::checkWillCloseWindow() {
    sessionState().already_show_message = 1;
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
    auto& s = sessionState();
    s.doLogoutNotification_flag = 1;
    s.doExitCloseMessage_flag = 1;
    hooks_.doLogout();
    quit();
}

void ZEVController::videoDlgClose() {
    if (!checkWillCloseWindow()) return;
    auto& s = sessionState();
    s.doLogoutNotification_flag = 1;
    s.doExitCloseMessage_flag = 1;
    hooks_.doCloseVideoDialog();
    hooks_.startVideoLogoutThread();  // logs out, then terminates the application
}

void ZEVController::windowCloseRequested(const std::string& window) {
    if (window == "loginWindow")
        loginDlgClose();
    else if (window == "presentWindow")
        presentDlgClose();
    else if (window == "videoWindow")
        videoDlgClose();
    else if (window == "loadingWindow")
        loadingDlgClose();
    else if (window == "BCDlg")
        performAction("closebroadcast");  // its own close action
    else if (auto sheet = StatusPanels::sheetOfPanel(window))
        panels_->close(*sheet);
    else
        ui_.hideWindow(window);  // panels just close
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
        systemLog("no action for the control %s", control.c_str());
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
        search_->setSelectionHandler([this] {
            if (!closing_) hooks_.serverListChanged();
        });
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
    buttons_.setImageAndToolTip(sessionState().current_mode, presenting, paused);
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

int ZEVController::returnPresentMode() { return sessionState().current_mode; }
int ZEVController::returndopresent_pause_flag() { return sessionState().dopresent_pause_flag; }
int ZEVController::returndopresentbutton_flag() { return sessionState().dopresentbutton_flag; }
int ZEVController::returndopresent_stop_flag() { return sessionState().dopresent_stop_flag; }

}  // namespace zev::controller

#include "controller/session.h"

#include <QTimer>
#include <chrono>
#include <cstdio>

#include "Server/screen_server.h"
#include "controller/control_connection.h"
#include "controller/control_message.h"
#include "controller/controls_by_state.h"
#include "controller/gateway_search.h"
#include "controller/output_resolution.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/session_state_machine.h"
#include "controller/ui_port.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {

Session::Session(UiPort& ui, SessionState& state, server::ScreenServer& screen, DisplayModeSwitcher& display,
                 SessionHooks& hooks, MessageLookup lookup)
    : ui_(ui),
      state_(state),
      screen_(screen),
      display_(display),
      hooks_(hooks),
      lookup_(std::move(lookup)),
      fsm_(std::make_unique<SessionStateMachine>(*this)) {
    if (!lookup_) lookup_ = [](const std::string& key) { return key; };
}

Session::~Session() {
    destroying_ = true;
    alive_.reset();  // work posted for this session finds it gone
    // Ending the program ends the session quietly: no connection-lost alert.
    closeControlSocket();
    // The reader never waits for this thread: it ends at once.
    joinReader();
}

// ---- state machine

void Session::post(std::function<void()> fn) {
    main_thread::post([alive = aliveWeak_, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

int Session::runEvent(std::string_view code) { return runFSM(FieldList({std::string(code)}), Origin::UserEvent); }

int Session::runFSM(const FieldList& fields, Origin origin) {
    if (!main_thread::isMainThread()) {
        post([this, fields, origin] { runFSM(fields, origin); });
        return -1;
    }
    ++busy_;
    const int result = fsm_->run(fields, origin);
    if (--busy_ == 0 && !pending_.empty()) drainPending();
    return result;
}

void Session::runLocked(const std::function<void()>& fn) {
    if (!main_thread::isMainThread()) {
        post(fn);
        return;
    }
    fn();
}

void Session::deliver(const std::shared_ptr<ControlConnection>& conn, FieldList fields) {
    // One run at a time: a message that comes while a run is in progress (an
    // alert's event loop runs posted work) waits for it, in order.
    if (busy_ > 0 || loading_ || !pending_.empty()) {
        pending_.emplace_back(conn, std::move(fields));
        if (busy_ == 0 && !loading_) drainPending();
        return;
    }
    if (conn->isShut() || conn->retired) return;
    ++busy_;
    dispatch(*conn, fields);
    if (--busy_ == 0 && !pending_.empty()) drainPending();
}

void Session::drainPending() {
    // Later, from the event loop: the caller's own steps end first.
    if (drainPosted_) return;
    drainPosted_ = true;
    post([this] {
        drainPosted_ = false;
        while (!pending_.empty() && busy_ == 0 && !loading_) {
            auto [conn, fields] = std::move(pending_.front());
            pending_.pop_front();
            if (conn->isShut() || conn->retired) continue;
            ++busy_;
            dispatch(*conn, fields);
            --busy_;
        }
    });
}

// ---- UI helpers

void Session::onUi(const std::function<void(UiPort&)>& fn) {
    // The session runs on the main thread; the UI port carries a call from
    // another thread over itself.
    fn(ui_);
}

std::string Session::text(const std::string& key) const { return lookup_(key); }

void Session::alert(const std::string& key) {
    const std::string title = text("panel_title1"), body = text(key);
    onUi([&](UiPort& ui) { ui.messageAlert(title, body); });
}

void Session::setButtons() {
    onUi([this](UiPort& ui) { controller::setButtons(ui, state_); });
}
void Session::setBCMode() {
    onUi([](UiPort& ui) { controller::setBCMode(ui); });
}
void Session::setNormalMode() {
    onUi([this](UiPort& ui) { controller::setNormalMode(ui, state_, hooks_); });
}

// ---- identity and messages

void Session::setOrigin(char origin) { state_.remote_buf = origin; }
char Session::origin() const { return state_.remote_buf; }

Identity Session::identity() const {
    std::function<std::string()> source;
    {
        std::lock_guard lock(mutex_);
        source = displaySource_;
    }
    // Read outside the lock: it asks the display server.
    const std::string display = source ? sanitizeField(source()) : std::string();
    std::lock_guard lock(mutex_);
    Identity id;
    // A name of control characters only is sent as the search sends it.
    id.name = myName_.empty() ? std::string(kAnonymousName) : myName_;
    id.os = osName_;
    id.display = display.empty() ? displayText_ : display;
    id.ip = myIP_;
    id.token = sanitizeField(settings().groupToken);
    return id;
}

void Session::setDisplayText(std::string text) {
    std::lock_guard lock(mutex_);
    displayText_ = sanitizeField(text);
}
void Session::setDisplaySource(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    displaySource_ = std::move(source);
}
void Session::setOSName(std::string os) {
    std::lock_guard lock(mutex_);
    osName_ = sanitizeField(os);
}
std::string Session::userName() const {
    std::lock_guard lock(mutex_);
    return myName_;
}
void Session::setUserName(std::string name) {
    std::lock_guard lock(mutex_);
    acceptedName_ = name;
    myName_ = sanitizeField(name);
}
std::string Session::remoteAddress() const {
    std::lock_guard lock(mutex_);
    return remoteIP_;
}
std::string Session::gatewayName() const {
    std::lock_guard lock(mutex_);
    return idss_;
}
std::string Session::myAddress() const {
    std::lock_guard lock(mutex_);
    return myIP_;
}
std::pair<int, int> Session::announcedSize() const {
    std::lock_guard lock(mutex_);
    return {hInfo_[0], hInfo_[1]};
}

std::shared_ptr<ControlConnection> Session::current() const {
    std::lock_guard lock(mutex_);
    return conn_;
}

bool Session::isCurrent(const ControlConnection* conn) const {
    std::lock_guard lock(mutex_);
    return conn_.get() == conn;
}

bool Session::send(std::string_view message) {
    auto conn = current();
    if (!conn) return false;
    systemLog("send %zu bytes: %s", message.size(), maskedForLog(message).c_str());
    return conn->send(message);
}

void Session::closeControlSocket() {
    std::shared_ptr<ControlConnection> conn;
    {
        std::lock_guard lock(mutex_);
        conn.swap(conn_);
    }
    // The reader wakes and ends; the socket closes when it lets go of the connection.
    if (conn) conn->shutdown();
}

void Session::endForExit() {
    exiting_ = true;
    cancelTimers();
    ++helperGen_;
    helperPending_ = false;
    state_.already_show_message = true;
    runLocked([this] {
        // Whatever the state: a viewer still connecting goes too, and the
        // connection ends, so a late answer starts nothing while the
        // application winds down.
        closeEverything();
        if (state_.fsmState != kStateDisconnected) {
            state_.fsmState = kStateDisconnected;
            closeControlSocket();
        }
    });
    restoreDisplayMode();
}

void Session::endForLostDisplay() {
    exiting_ = true;
    cancelTimers();
    ++helperGen_;
    helperPending_ = false;
    state_.already_show_message = true;
    // A stop as every other: the gateway hears the end of what runs (a
    // present request still pending too), everything the session sends ends
    // (sound, video, every viewer, those still connecting too) and the
    // connection closes, so a late answer starts nothing. No alert: no window
    // is left to show one.
    const int st = state_.fsmState;
    const bool video = state_.doplayvideo_firstplay_flag || (st >= kStateVideoWait && st <= kStateVideoPauseResume);
    if (video) send(videoCloseMessage(identity()));
    if (state_.dopresent_flag || st == kStateVNCWait || video) send(closeUserMessage(identity()));
    closeEverything();
    state_.fsmState = kStateDisconnected;
    closeControlSocket();
}

void Session::closeEverything() {
    if (hooks_.isStartAudioCapture()) hooks_.doStartAudioCapture();
    hooks_.videoStopped();
    hooks_.rfbCloseAllClients();
    if (state_.dopresent_flag || state_.dopresentbutton_flag) hooks_.setImageAndToolTipForbutton(false, false);
    state_.dopresent_flag = false;
    state_.dopresent_stop_flag = true;
    state_.dopresentbutton_flag = false;
    state_.clearModeFlags();
}

void Session::viewerEnded(uint64_t ticket) {
    if (destroying_) return;
    runLocked([&] {
        if (ticket != viewerTicket_) return;  // an earlier presentation's viewer
        int st = state_.fsmState;
        if (st == kStateVGAPlay || st == kStateVNCResume) st = state_.vgaState;
        if (st == kStateVGAVNCInvert) st = state_.prevState;
        if (st == kStateMenuVGAVNC) st = state_.menuVGAState;
        const bool presenting =
                st == kStateVNCPlay || st == kStateVNCPause || (st >= kStateVideoWait && st <= kStateVideoPauseResume);
        if (!presenting) return;
        systemLog("the gateway's viewer connection ended: presenting stops");
        doPresent_stop();
    });
}

// ---- display mode

void Session::restoreDisplayMode() {
    if (state_.orgModeSaved.exchange(false)) display_.restoreSaved();
}

// ---- end of a session

void Session::rep_Reject_message(std::string_view reason) {
    static const std::pair<const char*, const char*> kAlerts[] = {
            {"logincode error", "login_s4"}, {"logincode", "login_s4"},        {"over capacity", "login_s5"},
            {"system reboot", "ZEV_reboot"}, {"system suspend", "ZEV_reboot"}, {"NAK", "error_s1"},
            {"already login", "error_s1"},
    };
    for (const auto& [r, key] : kAlerts) {
        if (reason == r) {
            alert(key);
            return;
        }
    }
    systemLog("reject without alert: %s", sanitizeField(reason).c_str());
}

void Session::resumeLoginState() {
    state_.Logout_ok = true;
    cancelTimers();
    hooks_.stopStateImageTimer();
    if (state_.doplayvideo_firstplay_flag.exchange(false)) {
        hooks_.httpdSetFilename("");
        onUi([](UiPort& ui) {
            for (const char* item : kResolutionItems) ui.setEnabled(item, true);
            ui.setImage("playVideoButton", "Video-off_03.gif", "Video-on_03.gif");
            ui.setText("playvideotime", "00:00:00");
            ui.setValue("videoSlider", 0);
        });
        state_.repfsmplayvideomember = 0;
    }
    if (state_.doOpenVideoDialog_flag) {
        onUi([](UiPort& ui) {
            ui.setText("signal_video", "");
            ui.hideWindow("videoWindow");
            ui.showWindow("presentWindow");
        });
    }
    if (state_.dopresent_flag) {
        onUi([](UiPort& ui) {
            for (const char* item : kResolutionItems) ui.setEnabled(item, false);
        });
    }
    // Every viewer closes, presenting or not (one may still be connecting).
    closeEverything();
    if (state_.ResumeStopPresent_mode) {
        state_.fsmState = kStateLogin;
        setButtons();  // clears ResumeStopPresent_mode
    } else {
        restoreDisplayMode();
        onUi([](UiPort& ui) {
            for (const char* w : {"presentWindow", "BCDlg", "VCDlg", "imageCHKDlg", "releaseFailDlg", "releaseOKPanel"})
                ui.hideWindow(w);
            ui.showWindow("loginWindow");
            ui.setText("loginCodeField", "");
            ui.clearItems("serverListField");
        });
        state_.fsmState = kStateDisconnected;
        closeControlSocket();
        state_.doPresentandPlayVideo_flag = false;
        state_.doLogoutNotification_flag = false;
        state_.statusChangeImage_flag = false;
        setButtons();
    }
    hooks_.sessionEnded();
    state_.Logout_ok = false;
}

// ---- login accepted

void Session::showLoadingAnimation(std::function<void()> then) {
    const int step = settings().loadingStepMs;
    ui_.showWindow("loadingWindow");
    if (step <= 0) {
        for (int i = 1; i <= 6; ++i) ui_.setImage("loadingWindow", "loading_" + std::to_string(i), "");
        ui_.hideWindow("loadingWindow");
        then();
        return;
    }
    // One image a step on a main-thread timer; the gateway's messages wait
    // meanwhile, as they would behind the animation.
    loading_ = true;
    const uint64_t gen = ++loadingGen_;
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [this, gen, step, then = std::move(then), next](int i) {
        if (gen != loadingGen_ || destroying_) return;  // the session ended meanwhile
        if (i <= 6) {
            ui_.setImage("loadingWindow", "loading_" + std::to_string(i), "");
            QTimer::singleShot(step, &timers_, [next, i] { (*next)(i + 1); });
            return;
        }
        ui_.hideWindow("loadingWindow");
        loading_ = false;
        then();
        if (state_.fsmState == kStateLogin) setButtons();
        // Break the cycle the step holds on itself.
        QTimer::singleShot(0, &timers_, [next] { *next = nullptr; });
        if (!pending_.empty()) drainPending();
    };
    (*next)(1);
}

void Session::loginAccepted(const FieldList& fields) {
    hooks_.loggedIn();
    // 1. Projector size from "WxH".
    int pw = 0, ph = 0;
    projectorSizeFrom(fields.field(2), pw, ph);  // the state machine let only usable sizes in
    onUi([](UiPort& ui) { ui.hideWindow("loginWindow"); });
    state_.projector_width = pw;
    state_.projector_height = ph;
    systemLog("Projector out %d x %d", pw, ph);
    // 2. Output frame.
    hooks_.setResolutionChange(hooks_.setOutputResolution(pw, ph));
    // 3. The matching output-resolution item.
    const std::string exact = std::to_string(pw) + "x" + std::to_string(ph);
    onUi([&](UiPort& ui) {
        for (const char* item : kResolutionItems) {
            const std::string name = item;
            ui.setChecked(item, name.size() > exact.size() &&
                                        name.compare(name.size() - exact.size(), exact.size(), exact) == 0 &&
                                        name[name.size() - exact.size() - 1] == '_');
        }
    });
    // 4. Loading window; the rest once it is hidden.
    showLoadingAnimation([this] { loginAcceptedRest(); });
}

void Session::loginAcceptedRest() {
    // 5. The display to the size the gateway announced; the replaced mode kept for the logout.
    state_.orgModeSaved = false;
    const auto [aw, ah] = announcedSize();
    onUi([aw = aw, ah = ah](UiPort& ui) {
        ui.setText("failWidth", std::to_string(aw));
        ui.setText("failHeight", std::to_string(ah));
    });
    if (display_.switchTo(aw, ah)) {
        state_.orgModeSaved = true;
        screen_.setNoModeForSize(false);
        // The display takes this gateway's size: an earlier gateway's failure no longer holds.
        state_.noSupportVideoDriver = false;
    } else {
        // No mode of that size: the switch leaves the display alone and says
        // so once, in the failure panel with the size.
        screen_.setNoModeForSize(true);
        if (screen_.noModeForSize()) {
            state_.noSupportVideoDriver = true;
            hooks_.doresolutionfail();
        }
    }
    // 6. Present window.
    const int code = state_.iLoginCode;
    onUi([code](UiPort& ui) {
        // An open-login session shows no code: none of an earlier session's either.
        std::string title = "KTR-810", button = "Broadcast";
        if (code != -1) {
            char t[64], b[16];
            std::snprintf(t, sizeof t, "ZEV:login code %04d", code);
            std::snprintf(b, sizeof b, "%04d", code);
            title = t;
            button = b;
        }
        ui.setWindowTitle("presentWindow", title);
        ui.setText("show_broadcast", button);
        ui.showWindow("presentWindow");
        // 7. Repeat items off together.
        if (ui.isChecked("video_projection_repeatItem") && ui.isChecked("Present_Repeat_Item")) {
            ui.setChecked("video_projection_repeatItem", false);
            ui.setChecked("Present_Repeat_Item", false);
        }
    });
    // The signal buttons follow the Wi-Fi while logged in.
    hooks_.startStateImageTimer();
    // 8. The state machine enters state 3 and refreshes (after the loading
    // window's timer: showLoadingAnimation refreshes).
}

void Session::cancelTimers() {
    ++announceGen_;
    ++loadingGen_;
    if (loading_) {
        loading_ = false;
        ui_.hideWindow("loadingWindow");
        if (!pending_.empty()) drainPending();
    }
}

bool Session::fsmIdle() const { return busy_ == 0 && pending_.empty() && !loading_; }

}  // namespace zev::controller

#include "controller/session_state_machine.h"

#include "controller/output_resolution.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/system_log.h"

namespace zev::controller {
int SessionStateMachine::run(const FieldList& fields, Origin origin) {
    // A row may run the machine again (stopping a video runs 703): the outer
    // run's message must survive the inner one.
    struct Restore {
        SessionStateMachine& m;
        FieldList f;
        Origin o;
        ~Restore() {
            m.f_ = std::move(f);
            m.origin_ = o;
        }
    } restore{*this, f_, origin_};
    f_ = fields;  // each run works on its own copy
    origin_ = origin;
    const int now = s_.state().fsmState;
    // A stop wins in every state: where the state's own rows have none (a
    // request pending, a video, an input request), it is honoured here.
    if (isStop() && !hasOwnStop(now)) {
        stopInAnyState();
        return s_.state().fsmState;
    }
    // The gateway's logout ends the session whatever is pending.
    if (message(CMD_LOGOUT) && now > kStateLogin) setState(kStateLogin);
    switch (s_.state().fsmState.load()) {
    case kStateDisconnected:
        return fsmDisconnect();
    case kStateLoginWait:
        return fsmLoginWait();
    case kStateLogin:
        return fsmLogin();
    case kStateVNCWait:
        return fsmVNCWait();
    case kStateVNCPlay:
        return fsmVNCPlay();
    case kStateVideoWait:
        return fsmVideoWait2();
    case kStateVideoCloseWait:
        return fsmVideoCloseWait();
    case kStateVideoPlay:
        return fsmVideoPlay();
    case kStateVideoPauseWait:
        return fsmVideoPauseWait();
    case kStateVideoPause:
        return fsmVideoPause();
    case kStateVideoPauseResume:
        return fsmVideoPauseResume();
    case kStateVGAPlay:
        return fsmVGAPlay();
    case kStateVNCResume:
        return fsmVNCResume();
    case kStateVNCPause:
        return fsmVNCPause();
    case kStateVGAVNCInvert:
        return fsmVGA_VNC_invert();
    case kStateMenuVGAVNC:
        return fsmMenu_VGA_VNC_State();
    default:
        return -1;
    }
}

namespace {

bool isVideoState(int st) { return st >= kStateVideoWait && st <= kStateVideoPauseResume; }
bool isInputState(int st) {
    return st == kStateVGAPlay || st == kStateVNCResume || st == kStateVGAVNCInvert || st == kStateMenuVGAVNC;
}

}  // namespace

bool SessionStateMachine::isStop() const {
    return event(CMD_CLOSEUSER) || (exactMessage("CLOSEUSER") && f_.startsWith(1, "000"));
}

bool SessionStateMachine::hasOwnStop(int st) {
    return st == kStateDisconnected || st == kStateLoginWait || st == kStateLogin || st == kStateVNCPlay ||
           st == kStateVNCPause;
}

// The state an input request returns to, or `st` itself.
int SessionStateMachine::baseState(int st) const {
    const SessionState& ss = s_.state();
    if (st == kStateVGAVNCInvert) return ss.prevState;
    if (st == kStateMenuVGAVNC) return ss.menuVGAState;
    if (st == kStateVGAPlay || st == kStateVNCResume) return ss.vgaState;
    return st;
}

// A stop (the user's 130, the gateway's CLOSEUSER) in a state without a
// stop row: the video and the sound end, the viewers the stop covers close,
// and the session rests in state 3, where a late answer to what was pending
// (200, 112, 230, 260) starts nothing.
void SessionStateMachine::stopInAnyState() {
    SessionState& st = s_.state();
    const int now = st.fsmState;
    const int base = isInputState(now) ? baseState(now) : now;
    const bool video = isVideoState(now) || isVideoState(base);
    const bool presenting =
            video || now == kStateVNCWait || base == kStateVNCWait || base == kStateVNCPlay || base == kStateVNCPause;
    systemLog("stop in state %d (from state %d)", now, base);
    if (s_.hooks().isStartAudioCapture()) s_.hooks().doStartAudioCapture();
    if (video) {
        // The gateway's player stops with the presentation.
        s_.send(videoCloseMessage(s_.identity()));
        s_.hooks().videoStopped();
        st.dopresent_blank_flag = false;
        st.isBlank = false;
    }
    if (!presenting) {
        // Only a question to the gateway was pending: it is dropped.
        setState(kStateLogin);
        refresh();
        return;
    }
    if (event(CMD_CLOSEUSER)) {
        s_.send(closeUserMessage(s_.identity()));
        if (st.fromBC) {
            st.fromBC = false;
            s_.hooks().doCloseStateFromBC();
            setState(kStateLogin);
        } else {
            s_.hooks().doCloseState();  // every viewer of the gateway, those still connecting too
            setState(kStateLogin);
        }
        if (st.doOpenVideoDialog_flag) s_.hooks().doCloseVideoDialog();
        bool bcVisible = false;
        s_.onUi([&](UiPort& ui) { bcVisible = ui.isWindowVisible("BCDlg"); });
        if (!st.doExitCloseMessage_flag && !bcVisible) refresh();
    } else {
        gatewayEndedPresentation();
    }
}

bool SessionStateMachine::event(int code) const { return origin_ == Origin::UserEvent && f_.code() == code; }
bool SessionStateMachine::exactEvent(const char* text) const { return origin_ == Origin::UserEvent && f_.is(0, text); }
bool SessionStateMachine::message(int code) const { return origin_ == Origin::Gateway && f_.code() == code; }
bool SessionStateMachine::exactMessage(const char* text) const { return origin_ == Origin::Gateway && f_.is(0, text); }

void SessionStateMachine::setState(int state) {
    if (s_.state().fsmState.exchange(state) != state) s_.hooks().stateEntered(state);
}
void SessionStateMachine::refresh() { s_.setButtons(); }

void SessionStateMachine::resolutionItems(bool on) {
    s_.onUi([on](UiPort& ui) {
        for (const char* item : kResolutionItems) ui.setEnabled(item, on);
    });
}

void SessionStateMachine::logReceived(const char* handler) {
    systemLog("%s: receive %s (%s)", handler, std::string(f_.field(0)).c_str(),
              origin_ == Origin::UserEvent ? "event" : "message");
}

// Reject: back to the login window, then the reason's alert.
void SessionStateMachine::reject() {
    s_.state().already_show_message = true;
    s_.resumeLoginState();
    s_.rep_Reject_message(f_.field(1));
}

// Server dead: back to state 3 keeping the login.
void SessionStateMachine::serverDead() {
    s_.state().ResumeStopPresent_mode = true;
    s_.resumeLoginState();
}

void SessionStateMachine::gatewayEndedPresentation() {
    SessionState& st = s_.state();
    if (s_.hooks().isStartAudioCapture()) s_.hooks().doStartAudioCapture();
    s_.hooks().rfbCloseAllClients();
    s_.hooks().doCloseVideoDialog();
    resolutionItems(false);
    s_.hooks().setImageAndToolTipForbutton(false, false);
    st.dopresentbutton_flag = false;
    st.dopresent_flag = false;
    st.dopresent_stop_flag = true;
    st.clearModeFlags();
    setState(kStateLogin);
    if (!st.doExitCloseMessage_flag) refresh();
}

void SessionStateMachine::stopVideoRow() {
    s_.send(videoCloseMessage(s_.identity()));
    setState(kStateVideoCloseWait);
    refresh();
}

void SessionStateMachine::pausedTail() {
    SessionState& st = s_.state();
    if (st.change_mode == st.current_mode) {
        st.dopresent_pause_flag = true;
        st.isPause = true;
    } else if (message(REP_VNCMODE_CHANGE)) {
        s_.hooks().doVncPresentModeChange(std::string(f_.field(1)));
    }
    bool blankTicked = false;
    s_.onUi([&](UiPort& ui) { blankTicked = ui.isChecked("present_projection_blank"); });
    if (blankTicked) {
        st.dopresent_blank_flag = false;
        st.isBlank = false;
        s_.onUi([](UiPort& ui) { ui.setChecked("present_projection_blank", false); });
    }
}

void SessionStateMachine::tickInput(bool vga) {
    s_.onUi([vga](UiPort& ui) {
        ui.setChecked("present_control_VGA1", !vga);
        ui.setChecked("video_control_VGA1", !vga);
        ui.setChecked("present_control_VGA2", vga);
        ui.setChecked("video_control_VGA2", vga);
    });
}

// Writes the input request; its answer is awaited in the current state.
void SessionStateMachine::writeVga(int request) {
    s_.send(vgaMessage(s_.identity(), request));
    s_.hooks().stateEntered(s_.state().fsmState);
}

// ---- state 1: not logged in
int SessionStateMachine::fsmDisconnect() {
    systemLog("fsmDisconnect state");
    if (event(CMD_LOGIN)) {
        logReceived("fsmDisconnect");
        bool enabled = true;
        std::string codeText;
        s_.onUi([&](UiPort& ui) {
            enabled = ui.isEnabled("loginCodeField");
            codeText = ui.text("loginCodeField");
        });
        codeText = sanitizeField(codeText);
        s_.state().iLoginCode = enabled ? FieldList({codeText}).number(0) : -1;
        s_.send(loginMessage(s_.identity(), codeText));
        setState(kStateLoginWait);
        refresh();
    }
    return s_.state().fsmState;
}

// ---- state 2: login request sent
int SessionStateMachine::fsmLoginWait() {
    systemLog("fsmLoginWait state");
    int width = 0, height = 0;
    if (message(REP_LOGIN) && !projectorSizeFrom(f_.field(2), width, height)) {
        // A size nothing can be presented at (or built for): the login fails
        // as a refused one does, and the gateway is told by the closed socket.
        logReceived("fsmLoginWait");
        systemLog("fsmLoginWait: projector size %s outside %d..%d, login refused", sanitizeField(f_.field(2)).c_str(),
                  kMinProjectorSide, kMaxProjectorSide);
        s_.state().already_show_message = true;
        s_.alert("login_s6");
        s_.closeControlSocket();
        setState(kStateDisconnected);
        refresh();
    } else if (message(REP_LOGIN)) {
        logReceived("fsmLoginWait");
        s_.loginAccepted(f_);
        setState(kStateLogin);
        refresh();
    } else if (message(REP_REJECT)) {
        logReceived("fsmLoginWait");
        s_.state().already_show_message = true;
        s_.rep_Reject_message(f_.field(1));
        s_.closeControlSocket();
        setState(kStateDisconnected);
        refresh();
    }
    return s_.state().fsmState;
}

// ---- state 3: logged in, not presenting
int SessionStateMachine::fsmLogin() {
    systemLog("fsmLogin state");
    SessionState& st = s_.state();
    if (message(REP_REJECT)) {
        logReceived("fsmLogin");
        reject();
    } else if (message(CMD_LOGOUT)) {
        logReceived("fsmLogin");
        s_.hooks().stopStateImageTimer();
        // Every viewer closes, the video and the sound end with the session.
        s_.closeEverything();
        s_.closeControlSocket();
        // Every way back to the login window gives the display its own mode back.
        s_.restoreDisplayMode();
        setState(kStateDisconnected);
        refresh();
        s_.onUi([](UiPort& ui) {
            for (const char* w : {"presentWindow", "videoWindow", "BCDlg", "VCDlg"}) ui.hideWindow(w);
            ui.showWindow("loginWindow");
        });
        // The extra gateways' sessions end with this one.
        s_.hooks().sessionEnded();
    } else if (event(CMD_PLAY)) {
        logReceived("fsmLogin");
        const int mode = st.current_mode;
        const int w = st.projector_width, h = st.projector_height;
        if (mode >= 1 && mode <= 4)
            s_.hooks().setOutputResolution(w / 2, h / 2);
        else
            s_.hooks().setOutputResolution(w, h);
        s_.hooks().setResolutionChange(true);
        s_.send(presentMessage(s_.identity(), (mode >= 1 && mode <= 4) ? mode : 0, s_.origin()));
        setState(kStateVNCWait);
    }
    return st.fsmState;
}

// ---- state 4: present request sent
int SessionStateMachine::fsmVNCWait() {
    systemLog("fsmVNCWait state");
    SessionState& st = s_.state();
    const int port = f_.number(4);
    const bool portUsable = port >= 1 && port <= 65535 && !f_.field(4).empty();
    if (message(REP_OK) && portUsable) {
        logReceived("fsmVNCWait");
        s_.viewerAsked();
        s_.hooks().connectReverseClient(s_.remoteAddress(), port);
        setState(kStateVNCPlay);
        bool bcVisible = false;
        s_.onUi([&](UiPort& ui) {
            ui.setImage("presentWindow", "glight", "");
            bcVisible = ui.isWindowVisible("BCDlg");
        });
        if (!bcVisible) refresh();
    } else if (message(REP_CLOSE_VIDEO)) {
        logReceived("fsmVNCWait");
        s_.alert("VNC_s2");
        s_.hooks().setImageAndToolTipForbutton(false, false);
        st.dopresentbutton_flag = false;
        setState(kStateLogin);
        refresh();
    } else if (message(REP_QUEUED) || message(REP_REJECT) || message(REP_OK)) {
        // A 200 gets here only without a usable viewer port: nothing to connect to.
        logReceived("fsmVNCWait");
        if (message(REP_OK)) systemLog("fsmVNCWait: viewer port out of range in 200");
        s_.alert("VNC_s1");
        s_.hooks().setImageAndToolTipForbutton(false, false);
        resolutionItems(false);
        st.dopresentbutton_flag = false;
        setState(kStateLogin);
    }
    return st.fsmState;
}

// The user's stop while presenting (states 5 and 18): 130, stop completion,
// back to the logged-in state.
void SessionStateMachine::localStopRow() {
    s_.send(closeUserMessage(s_.identity()));
    s_.hooks().doCloseState();
    // The video window has nothing to play without a presentation.
    if (s_.state().doOpenVideoDialog_flag) s_.hooks().doCloseVideoDialog();
    setState(kStateLogin);
    bool bcVisible = false;
    s_.onUi([&](UiPort& ui) { bcVisible = ui.isWindowVisible("BCDlg"); });
    if (!s_.state().doExitCloseMessage_flag && !bcVisible) refresh();
}

// The user's video play while presenting (states 5 and 18): the video request.
void SessionStateMachine::videoPlayRow() {
    s_.send(videoPlayMessage(s_.identity(), s_.state().iLoginCode, s_.origin()));
    setState(kStateVideoWait);
    refresh();
}

// ---- state 5: presenting
int SessionStateMachine::fsmVNCPlay() {
    systemLog("fsmVNCPlay state");
    SessionState& st = s_.state();
    if (exactMessage("CLOSEUSER") && f_.startsWith(1, "000")) {
        logReceived("fsmVNCPlay");
        gatewayEndedPresentation();
    } else if (event(CMD_CLOSEUSER)) {
        logReceived("fsmVNCPlay");
        if (st.fromBC) {
            st.fromBC = false;
            s_.hooks().doCloseStateFromBC();
            setState(kStateLogin);
        } else {
            localStopRow();
        }
    } else if (message(REP_VNCMODE_CHANGE)) {
        logReceived("fsmVNCPlay");
        s_.hooks().doVncPresentModeChange(std::string(f_.field(1)));
    } else if (message(REP_REJECT)) {
        logReceived("fsmVNCPlay");
        reject();
    } else if (event(701)) {
        logReceived("fsmVNCPlay");
        videoPlayRow();
    } else if (message(REP_SERVERDEAD)) {
        logReceived("fsmVNCPlay");
        serverDead();
    }
    return st.fsmState;
}

// ---- state 7: video request sent
int SessionStateMachine::fsmVideoWait2() {
    systemLog("fsmVideoWait2 state");
    SessionState& st = s_.state();
    if (message(REP_OK)) {
        logReceived("fsmVideoWait2");
        st.dopresent_blank_flag = true;
        st.isBlank = true;
        st.statusChangeImage_flag = true;
        if (!s_.hooks().startPlayTimePoller()) systemLog("Can not create playvideotime thread");
        setState(kStateVideoPlay);
        refresh();
    } else if (message(REP_QUEUED)) {
        logReceived("fsmVideoWait2");
        s_.alert("VNC_s1");
        s_.onUi([](UiPort& ui) {
            ui.setImage("playVideoButton", "Video-off-1-2_1", "Video-on-1-2_1");
            ui.setText("mediainfo_time", "");
        });
        s_.hooks().httpdSetFilename("");
        st.doplayvideo_firstplay_flag = false;
        st.doPresentandPlayVideo_flag = false;
        resolutionItems(true);
        setState(kStateVNCPlay);
    } else if (message(REP_REJECT)) {
        logReceived("fsmVideoWait2");
        s_.resumeLoginState();
    }
    return st.fsmState;
}

// ---- state 8: video stop sent
int SessionStateMachine::fsmVideoCloseWait() {
    systemLog("fsmVideoCloseWait state");
    SessionState& st = s_.state();
    if (exactMessage("230") && f_.startsWith(1, "000")) {
        logReceived("fsmVideoCloseWait");
        setState(st.dopresent_pause_flag ? kStateVNCPause : kStateVNCPlay);
        if (!st.doExitCloseMessage_flag) refresh();
        st.statusChangeImage_flag = false;
        if (st.noReplay) {
            st.noReplay = false;  // the picture stays black for the repeat
        } else {
            st.dopresent_blank_flag = false;
            st.isBlank = false;
        }
    }
    return st.fsmState;
}

// ---- state 9: video playing
int SessionStateMachine::fsmVideoPlay() {
    systemLog("fsmVideoPlay state");
    SessionState& st = s_.state();
    if (message(REP_VGA)) {
        logReceived("fsmVideoPlay");
        tickInput(f_.number(1) == 2);
    } else if (event(CMD_CLOSEUSER) || event(703)) {
        logReceived("fsmVideoPlay");
        stopVideoRow();
    } else if (message(REP_CLOSE_VIDEO)) {
        logReceived("fsmVideoPlay");
        setState(kStateVNCPlay);
        refresh();
        s_.hooks().doStopVideo();
        if (f_.number(1) == 575) s_.alert("video_s1");
        if (f_.number(1) == 573) s_.alert("video_s2");
    } else if (message(REP_VPLAYTIME)) {
        s_.hooks().playTimeAnswer(f_.number(1));
    } else if (message(REP_REJECT)) {
        logReceived("fsmVideoPlay");
        reject();
    } else if (event(702)) {
        logReceived("fsmVideoPlay");
        s_.send(pauseMessage());
        setState(kStateVideoPauseWait);
        refresh();
    } else if (message(REP_SERVERDEAD)) {
        logReceived("fsmVideoPlay");
        serverDead();
    }
    return st.fsmState;
}

// ---- state 10: video pause sent
int SessionStateMachine::fsmVideoPauseWait() {
    systemLog("fsmVideoPauseWait state");
    if (event(703)) {
        logReceived("fsmVideoPauseWait");
        stopVideoRow();
    } else if (message(CMD_PING) && f_.is(1, "PAUSED")) {
        logReceived("fsmVideoPauseWait");
        setState(kStateVideoPause);
        refresh();
    }
    return s_.state().fsmState;
}

// ---- state 11: video paused
int SessionStateMachine::fsmVideoPause() {
    systemLog("fsmVideoPause state");
    SessionState& st = s_.state();
    if (message(REP_REJECT)) {
        logReceived("fsmVideoPause");
        reject();
    } else if (event(701)) {
        logReceived("fsmVideoPause");
        s_.send(resumeMessage(s_.identity(), st.iLoginCode, s_.origin()));
        setState(kStateVideoPauseResume);
        refresh();
    } else if (event(703)) {
        logReceived("fsmVideoPause");
        stopVideoRow();
    } else if (message(REP_SERVERDEAD)) {
        logReceived("fsmVideoPause");
        serverDead();
    }
    return st.fsmState;
}

// ---- state 12: video resume sent
int SessionStateMachine::fsmVideoPauseResume() {
    systemLog("fsmVideoPauseResume state");
    SessionState& st = s_.state();
    if (message(REP_REJECT)) {
        logReceived("fsmVideoPauseResume");
        s_.rep_Reject_message(f_.field(1));
        s_.hooks().doStopVideo();
    } else if (event(703)) {
        logReceived("fsmVideoPauseResume");
        stopVideoRow();
    } else if (message(CMD_PING)) {
        logReceived("fsmVideoPauseResume");
        setState(kStateVideoPlay);
        refresh();
        st.repfsmplayvideomember = 0;
        if (!s_.hooks().startPlayTimePoller()) systemLog("Can not create playvideotime thread");
    }
    return st.fsmState;
}

// ---- state 16: VGA input requested
int SessionStateMachine::fsmVGAPlay() {
    systemLog("fsmVGAPlay state");
    if (exactEvent("111")) {
        logReceived("fsmVGAPlay");
        writeVga(2);
        tickInput(true);
    } else if (exactMessage("112")) {
        logReceived("fsmVGAPlay");
        if (f_.number(1) == 2) setState(s_.state().vgaState);
    }
    return s_.state().fsmState;
}

// ---- state 17: network input requested
int SessionStateMachine::fsmVNCResume() {
    systemLog("fsmVNCResume state");
    if (exactEvent("111")) {
        logReceived("fsmVNCResume");
        writeVga(1);
        tickInput(false);
    } else if (exactMessage("112")) {
        logReceived("fsmVNCResume");
        if (f_.number(1) == 1) setState(s_.state().vgaState);
    }
    return s_.state().fsmState;
}

// ---- state 18: presenting, picture paused
int SessionStateMachine::fsmVNCPause() {
    systemLog("fsmVNCPause state");
    SessionState& st = s_.state();
    if (exactMessage("CLOSEUSER") && f_.startsWith(1, "000")) {
        logReceived("fsmVNCPause");
        gatewayEndedPresentation();
    } else if (event(CMD_CLOSEUSER)) {
        logReceived("fsmVNCPause");
        localStopRow();
    } else if (event(701)) {
        logReceived("fsmVNCPause");
        videoPlayRow();
    } else if (message(REP_REJECT)) {
        logReceived("fsmVNCPause");
        reject();
        pausedTail();
    } else if (message(REP_SERVERDEAD)) {
        logReceived("fsmVNCPause");
        serverDead();
        pausedTail();
    } else {
        pausedTail();
    }
    return st.fsmState;
}

// ---- state 19: input toggle requested
int SessionStateMachine::fsmVGA_VNC_invert() {
    systemLog("fsmVGA_VNC_invert state");
    if (exactEvent("111")) {
        logReceived("fsmVGA_VNC_invert");
        writeVga(3);
    } else if (exactMessage("112")) {
        logReceived("fsmVGA_VNC_invert");
        tickInput(f_.number(1) == 2);
        setState(s_.state().prevState);
    }
    return s_.state().fsmState;
}

// ---- state 20: input queried for a menu
int SessionStateMachine::fsmMenu_VGA_VNC_State() {
    systemLog("fsmMenu_VGA_VNC_State state");
    if (exactEvent("111")) {
        logReceived("fsmMenu_VGA_VNC_State");
        writeVga(0);
    } else if (exactMessage("112") && (f_.is(1, "2") || f_.is(1, "1"))) {
        logReceived("fsmMenu_VGA_VNC_State");
        tickInput(f_.is(1, "2"));
        setState(s_.state().menuVGAState);
    }
    return s_.state().fsmState;
}

}  // namespace zev::controller

// The present actions of the session: start, pause and resume, change of
// present mode (blank until the gateway confirms), blank, follow desktop and
// stop, and the flags through which the screen server and the buttons learn
// what to show.
#include <QTimer>
#include <ctime>

#include "Server/screen_server.h"
#include "controller/controls_by_state.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

const char* const kResolutionItems[] = {
        "present_display_changeresolution_1400x1050", "present_display_changeresolution_1280x800",
        "present_display_changeresolution_1024x768", "present_display_changeresolution_800x600"};

// Enables or disables the four output-resolution items.
void resolutionItemsEnabled(UiPort& ui, bool on) {
    for (const char* item : kResolutionItems) ui.setEnabled(item, on);
}

}  // namespace

void Session::setPauseBlank(bool pause, bool blank) {
    state_.dopresent_pause_flag = pause;
    state_.isPause = pause;
    state_.dopresent_blank_flag = blank;
    state_.isBlank = blank;
}

void Session::CallBackFun_GetTime() { screen_.stampPresentTime(); }

void Session::doPresent(int mode) {
    if (mode < 0 || mode > 4) mode = 0;
    CallBackFun_GetTime();
    // The capture thread blackens its own working frame: never freed under it.
    if (mode == 0) screen_.renewCaptureBuffer();
    state_.change_mode = mode;
    do_present();
    if (mode != 0) onUi([](UiPort& ui) { resolutionItemsEnabled(ui, false); });
}

void Session::do_present() {
    const int st = state_.fsmState;
    const bool sameMode = state_.change_mode == state_.current_mode;
    if (st == kStateLogin) {
        state_.current_mode = state_.change_mode.load();
        runEvent("100");
        setPauseBlank(false, false);
        onUi([](UiPort& ui) { ui.setChecked("present_projection_blank", false); });
        hooks_.setImageAndToolTipForbutton(true, false);
        state_.dopresentbutton_flag = true;
        state_.dopresent_stop_flag = false;
    } else if (st == kStateVNCPlay) {
        if (sameMode) {
            // Pause: the paused state's run without a message freezes the picture.
            state_.fsmState = kStateVNCPause;
            runFSM(FieldList({""}), Origin::UserEvent);
            onUi([](UiPort& ui) {
                ui.setEnabled("Menu_presentPlay", true);
                ui.setEnabled("present_projection_pause", false);
            });
            hooks_.setImageAndToolTipForbutton(false, true);
        } else {
            do_vnc_present_mode();
            // The blank flags stay on until the gateway answers; only the item is unticked.
            onUi([](UiPort& ui) {
                if (ui.isChecked("present_projection_blank")) ui.setChecked("present_projection_blank", false);
            });
        }
    } else if (st == kStateVNCPause) {
        if (sameMode)
            hooks_.setImageAndToolTipForbutton(true, false);
        else
            do_vnc_present_mode();
        // A mode change from a paused picture moves at once, without the blank.
        setPauseBlank(false, false);
        state_.fsmState = kStateVNCPlay;
        onUi([](UiPort& ui) {
            ui.setChecked("present_projection_blank", false);
            ui.setEnabled("Menu_presentPlay", false);
            ui.setEnabled("present_projection_pause", true);
        });
    }
    state_.dopresent_flag = true;
    onUi([](UiPort& ui) { resolutionItemsEnabled(ui, true); });
}

void Session::do_vnc_present_mode() {
    state_.dopresent_blank_flag = true;
    state_.isBlank = true;
    // The new mode is announced a moment later, from a main-thread timer;
    // the session's end cancels it.
    const uint64_t gen = announceGen_;
    QTimer::singleShot(settings().modeAnnounceDelayMs, &timers_, [this, gen] {
        if (gen == announceGen_ && !destroying_) send_vnc_present_mode();
    });
}

void Session::send_vnc_present_mode() {
    const int m = state_.change_mode;
    send(modeChangeMessage(identity(), (m >= 1 && m <= 4) ? m : 0, state_.iLoginCode, origin()));
}

void Session::do_vnc_present_mode_change(std::string_view modeField) {
    const std::string_view head = modeField.substr(0, 2);
    int mode = 0;
    if (head.size() == 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '4') mode = head[1] - '0';
    systemLog("receive mode  = %d , change mode %d\n", mode, state_.change_mode.load());
    if (mode == state_.change_mode) {
        state_.current_mode = mode;
        int w = state_.projector_width, h = state_.projector_height;
        if (mode != 0) {
            w /= 2;
            h /= 2;
        }
        hooks_.setResolutionChange(hooks_.setOutputResolution(w, h));
        hooks_.setImageAndToolTipForbutton(true, false);
    } else {
        alert("warning_s2");
    }
    setPauseBlank(false, false);
}

void Session::doMenuPresentPause() {
    const int m = state_.change_mode;
    doPresent((m >= 1 && m <= 4) ? m : 0);
}

void Session::dopresent_blank() {
    // The menu item has been toggled by its use: the flags take its new state.
    bool on = false;
    onUi([&](UiPort& ui) { on = ui.isChecked("present_projection_blank"); });
    state_.dopresent_blank_flag = on;
    state_.isBlank = on;
}

void Session::dofallowdesktop(const std::function<void(int, int)>& switchKeepingSaved,
                              const std::function<void()>& restoreOrgMode) {
    state_.dopresent_blank_flag = true;
    state_.isBlank = true;
    // The item has been toggled by its use: unticked now means it was ticked.
    bool tickedNow = false;
    int w = 800, h = 600;
    onUi([&](UiPort& ui) {
        tickedNow = ui.isChecked("Present_FallowDeskTop");
        if (ui.isChecked("present_display_changeresolution_1400x1050")) {
            w = 1400;
            h = 1050;
        } else if (ui.isChecked("present_display_changeresolution_1280x800")) {
            w = 1280;
            h = 800;
        } else if (ui.isChecked("present_display_changeresolution_1024x768")) {
            w = 1024;
            h = 768;
        }
    });
    CallBackFun_GetTime();
    if (!tickedNow) {
        if (switchKeepingSaved) switchKeepingSaved(w, h);
    } else if (state_.orgModeSaved && restoreOrgMode) {
        restoreOrgMode();
    }
    state_.dopresent_blank_flag = false;
    state_.isBlank = false;
}

void Session::doPresent_stop() {
    if (hooks_.isStartAudioCapture()) hooks_.doStartAudioCapture();
    runEvent("130");
    systemLog("dopresent_pause_flag:%d dopresent_blank_flag:%d", int(state_.dopresent_pause_flag.load()),
              int(state_.dopresent_blank_flag.load()));
    onUi([](UiPort& ui) {
        resolutionItemsEnabled(ui, false);
        ui.setImage("presentWindow", "WinVNC(32x32)", "");
    });
    hooks_.setImageAndToolTipForbutton(false, false);
    state_.dopresentbutton_flag = false;
    state_.dopresent_flag = false;
    state_.dopresent_stop_flag = true;
    state_.clearModeFlags();
}

void Session::doCloseState(const std::function<void(const std::string&)>& closeViewerByIp) {
    if (closeViewerByIp) closeViewerByIp(remoteAddress());
    state_.fsmState = kStateLogin;
    bool bcVisible = false;
    onUi([&](UiPort& ui) { bcVisible = ui.isWindowVisible("BCDlg"); });
    if (!state_.doExitCloseMessage_flag && !bcVisible) setButtons();
}

}  // namespace zev::controller

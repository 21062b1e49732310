#include "controller/session_state.h"

#include "Server/screen_server.h"

namespace zev::controller {

bool ScreenFlag::load() const {
    if (server::ScreenServer* s = link_.server.load()) return which_ == Pause ? s->paused() : s->blanked();
    return which_ == Pause ? link_.paused.load() : link_.blanked.load();
}

void ScreenFlag::store(bool on) {
    server::ScreenServer* s = link_.server.load();
    if (which_ == Pause) {
        link_.paused = on;
        if (s) s->setPause(on);
    } else {
        link_.blanked = on;
        if (s) s->setBlank(on);
    }
}

void SessionState::setModeFlag(int mode, bool on) {
    switch (mode) {
    case 0:
        modf_flag = on;
        break;
    case 1:
        mod1_flag = on;
        break;
    case 2:
        mod2_flag = on;
        break;
    case 3:
        mod3_flag = on;
        break;
    case 4:
        mod4_flag = on;
        break;
    default:
        break;
    }
}

bool SessionState::modeFlag(int mode) const {
    switch (mode) {
    case 0:
        return modf_flag;
    case 1:
        return mod1_flag;
    case 2:
        return mod2_flag;
    case 3:
        return mod3_flag;
    case 4:
        return mod4_flag;
    default:
        return false;
    }
}

void SessionState::clearModeFlags() {
    for (int m = 0; m <= 4; ++m) setModeFlag(m, false);
}

void SessionState::reset() {
    fsmState = kStateDisconnected;
    iDataLen = 0;
    iCmd = 0;
    remote_buf = 'L';
    for (auto* f : {&adminMode,
                    &already_show_message,
                    &Logout_ok,
                    &stop998,
                    &ResumeStopPresent_mode,
                    &statusChangeImage_flag,
                    &doLogoutNotification_flag,
                    &selectLogoutmethod,
                    &doExitCloseMessage_flag,
                    &orgModeSaved,
                    &dopresent_flag,
                    &dopresentbutton_flag,
                    &fromBC,
                    &noReplay,
                    &is_volume_set,
                    &doplayvideo_firstplay_flag,
                    &doplayvideo_pause_flag,
                    &doPresentandPlayVideo_flag,
                    &doOpenVideoDialog_flag,
                    &noSupportVideoDriver})
        f->store(false);
    isPause = false;
    isBlank = false;
    dopresent_stop_flag = true;
    clearModeFlags();
    iLoginCode = -1;
    for (auto* f : {&change_mode, &current_mode, &the_same_return_play_time, &repfsmplayvideomember, &projector_width,
                    &projector_height})
        f->store(0);
    for (auto* f : {&vgaState, &prevState, &menuVGAState}) f->store(kStateLogin);
}

SessionState& sessionState() {
    static SessionState s;
    return s;
}

}  // namespace zev::controller

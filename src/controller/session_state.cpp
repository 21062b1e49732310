#include "controller/session_state.h"

namespace zev::controller {

void SessionState::reset() {
    fsmState = kNotLoggedIn;
    iDataLen = 0;
    iCmd = 0;
    remote_buf = 'L';
    for (auto* f : {&modf_flag, &mod1_flag, &mod2_flag, &mod3_flag, &mod4_flag, &doOpenVideoDialog_flag,
                    &statusChangeImage_flag, &doLogoutNotification_flag, &doExitCloseMessage_flag,
                    &doplayvideo_firstplay_flag, &already_show_message, &Logout_ok, &adminMode,
                    &change_mode, &current_mode, &dopresent_flag, &dopresent_pause_flag,
                    &dopresentbutton_flag, &dopresent_stop_flag, &dopresent_blank_flag, &isVideoCapture,
                    &isChangeScreenParameters, &BitsPerPixel_8})
        f->store(0);
}

SessionState& session() {
    static SessionState s;
    return s;
}

}  // namespace zev::controller

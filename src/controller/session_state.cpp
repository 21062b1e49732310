#include "controller/session_state.h"

namespace zev::controller {

void SessionState::setModeFlag(int mode, bool on) {
    switch (mode) {
        case 0: modf_flag = on; break;
        case 1: mod1_flag = on; break;
        case 2: mod2_flag = on; break;
        case 3: mod3_flag = on; break;
        case 4: mod4_flag = on; break;
        default: break;
    }
}

bool SessionState::modeFlag(int mode) const {
    switch (mode) {
        case 0: return modf_flag;
        case 1: return mod1_flag;
        case 2: return mod2_flag;
        case 3: return mod3_flag;
        case 4: return mod4_flag;
        default: return false;
    }
}

void SessionState::clearModeFlags() {
    for (int m = 0; m <= 4; ++m) setModeFlag(m, false);
}

SessionState& sessionState() {
    static SessionState s;
    return s;
}

}  // namespace zev::controller

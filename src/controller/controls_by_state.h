// Which controls of the login, present and video windows can be used in each
// session state, and the operations that set them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zev::controller {

class UiPort;
class SessionHooks;
struct SessionState;

// What the controls depend on besides the state.
struct ControlInputs {
    int state = 1;
    int loginCode = -1;  // -1: open-login session
    bool noSupportVideoDriver = false;
    bool resumeStopPresent = false;  // just back from a server death
    bool modeFlags[5] = {};          // modes the gateway started (open login)
};

// The controls set in `in.state`, each with enabled (true) or disabled; empty
// for the states that change nothing (18, the input states, unknown values).
std::vector<std::pair<std::string, bool>> controlsForState(const ControlInputs& in);

// Sets the controls for the current state; in state 3 it clears the
// server-death flag, so the next refresh may offer presenting again.
void setButtons(UiPort& ui, SessionState& state);
// The broadcast window opened: presenting is driven from its canvas.
void setBCMode(UiPort& ui);
// The broadcast window closed: the state's controls, broadcast items and presentation quality back.
void setNormalMode(UiPort& ui, SessionState& state, SessionHooks& hooks);

}  // namespace zev::controller

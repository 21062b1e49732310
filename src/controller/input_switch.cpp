#include "controller/input_switch.h"

#include "controller/control_message.h"
#include "controller/session.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

bool isInputState(int st) {
    return st == kStateVGAPlay || st == kStateVNCResume || st == kStateVGAVNCInvert || st == kStateMenuVGAVNC;
}

// The field that keeps the state to return to from input state `st`.
std::atomic<int>& returnField(SessionState& state, int st) {
    if (st == kStateVGAVNCInvert) return state.prevState;
    if (st == kStateMenuVGAVNC) return state.menuVGAState;
    return state.vgaState;
}

}  // namespace

InputSwitch::InputSwitch(Session& session, PopUpMenu popUpMenu) : s_(session), popUpMenu_(std::move(popUpMenu)) {}

int InputSwitch::inputRule() {
    bool network = false, vga = false;
    s_.onUi([&](UiPort& ui) {
        network = ui.isChecked("present_control_VGA1");
        vga = ui.isChecked("present_control_VGA2");
    });
    return network && !vga ? kStateVGAPlay : kStateVNCResume;
}

void InputSwitch::request(int target) {
    s_.runLocked([&] {
        SessionState& st = s_.state();
        const int now = st.fsmState;
        // A request over a pending one returns where the first would have:
        // an input state is never a state to return to.
        const int back = isInputState(now) ? returnField(st, now).load() : now;
        returnField(st, target) = back;
        st.fsmState = target;
        s_.runEvent("111");
    });
}

void InputSwitch::doVGA_VNCChange() { request(kStateVGAVNCInvert); }

void InputSwitch::doVGA_VNCmenuState() {
    bool ticked = false;
    s_.onUi([&](UiPort& ui) { ticked = ui.isChecked("present_control_VGA1"); });
    if (ticked) {
        systemLog("Already VNC State");
        return;
    }
    request(inputRule());
}

void InputSwitch::doVGA_VNCmenuState1() {
    bool ticked = false;
    s_.onUi([&](UiPort& ui) { ticked = ui.isChecked("present_control_VGA2"); });
    if (ticked) {
        systemLog("Already VGA State");
        return;
    }
    request(inputRule());
}

void InputSwitch::doPresentMenu() {
    request(kStateMenuVGAVNC);
    if (popUpMenu_) popUpMenu_("menuButton1", "menuButton");
}

void InputSwitch::doVideoMenu() {
    if (s_.state().fsmState == kStateVideoPlay)
        s_.send(vgaMessage(s_.identity(), 0));  // the video keeps its state
    else
        request(kStateMenuVGAVNC);
    if (popUpMenu_) popUpMenu_("menuButton2", "videoMenuButton");
}

void InputSwitch::dopresentminimize() {
    s_.onUi([](UiPort& ui) { ui.minimizeWindow("presentWindow"); });
}

void InputSwitch::dovideominimize() {
    s_.onUi([](UiPort& ui) { ui.minimizeWindow("videoWindow"); });
}

}  // namespace zev::controller

// Switching the projector between the gateway's network picture and its VGA
// input, from the present and video windows: the toggle, the two menu items,
// the menus' query of the current input, and the windows' minimise items.
// A request waits in its state-machine state (16, 17, 19 or 20) for the
// gateway's 112; one left unanswered gives up after a time-out (see
// RequestTimeouts) and the session returns to where it was.
#pragma once

#include <functional>
#include <string>

namespace zev::controller {

class Session;

class InputSwitch {
public:
    // `popUpMenu` opens the menu of a pop-up button at a control.
    using PopUpMenu = std::function<void(const std::string& menuButton, const std::string& atControl)>;
    InputSwitch(Session& session, PopUpMenu popUpMenu);
    InputSwitch(const InputSwitch&) = delete;
    InputSwitch& operator=(const InputSwitch&) = delete;

    // Toggles the input (request 3).
    void doVGA_VNCChange();
    // Selects the network picture; nothing when it is ticked already.
    void doVGA_VNCmenuState();
    // Selects the VGA input; nothing when it is ticked already.
    void doVGA_VNCmenuState1();
    // Queries the input (request 0), then opens the present window's menu.
    void doPresentMenu();
    // The same for the video window; while a video plays the query goes out directly.
    void doVideoMenu();
    void dopresentminimize();
    void dovideominimize();

private:
    // Enters request state `target` (16, 17, 19, 20), keeping the state to
    // return to, and writes its 111; all under the machine's lock.
    void request(int target);
    // The request state of the two selections: 16 (VGA) when the network item
    // alone is ticked, else 17 (network).
    int inputRule();

    Session& s_;
    PopUpMenu popUpMenu_;
};

}  // namespace zev::controller

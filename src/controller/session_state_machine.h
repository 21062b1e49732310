// The session state machine: one handler per state. Each run looks at field 0
// of its own copy of the field list, writes messages, changes flags, controls
// and windows, and sets the next state. Runs are serialised by the Session.
#pragma once

#include "controller/control_message.h"

namespace zev::controller {

class Session;
enum class Origin;

class SessionStateMachine {
public:
    explicit SessionStateMachine(Session& session) : s_(session) {}

    // Runs the handler of the current state once; -1 for a state without handler.
    int run(const FieldList& fields, Origin origin);

    // Handlers by state.
    int fsmDisconnect();          // 1
    int fsmLoginWait();           // 2
    int fsmLogin();               // 3
    int fsmVNCWait();             // 4
    int fsmVNCPlay();             // 5
    int fsmVideoWait2();          // 7
    int fsmVideoCloseWait();      // 8
    int fsmVideoPlay();           // 9
    int fsmVideoPauseWait();      // 10
    int fsmVideoPause();          // 11
    int fsmVideoPauseResume();    // 12
    int fsmVGAPlay();             // 16
    int fsmVNCResume();           // 17
    int fsmVNCPause();            // 18
    int fsmVGA_VNC_invert();      // 19
    int fsmMenu_VGA_VNC_State();  // 20

private:
    // True for a user-interface event with this code.
    bool event(int code) const;
    // True for a user-interface event whose field 0 is exactly `text`.
    bool exactEvent(const char* text) const;
    // True for a gateway message with this code.
    bool message(int code) const;
    // True for a gateway message whose field 0 is exactly `text`.
    bool exactMessage(const char* text) const;

    // True for a stop: the user's 130 or the gateway's CLOSEUSER.
    bool isStop() const;
    // True for the states whose own rows handle a stop.
    static bool hasOwnStop(int state);
    int baseState(int state) const;
    void stopInAnyState();

    // Common steps.
    void setState(int state);
    void refresh();
    void resolutionItems(bool on);
    void reject();
    void serverDead();
    void gatewayEndedPresentation();
    void stopVideoRow();  // state 9's row for 130 / 703
    void localStopRow();  // states 5 and 18: the user's stop
    void videoPlayRow();  // states 5 and 18: the user's video play
    void pausedTail();
    void tickInput(bool vga);
    void writeVga(int request);
    void logReceived(const char* handler);

    Session& s_;
    FieldList f_;
    Origin origin_{};
};

}  // namespace zev::controller

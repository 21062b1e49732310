// The session with the main gateway: login form, control connection and its
// reader, the state machine runs, the return to the login window and the
// logout. The controller owns one and calls it from its actions.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "controller/control_message.h"

namespace zev::server {
class ScreenServer;
}

namespace zev::controller {

class ControlConnection;
class DisplayModeSwitcher;
class SessionHooks;
class SessionStateMachine;
class UiPort;
struct SessionState;

// Text of a key of the "message" table.
using MessageLookup = std::function<std::string(const std::string&)>;

// Where a state-machine run comes from. The event rows ("105", "100", ...)
// only match runs the user interface started, never a received message.
enum class Origin { UserEvent, Gateway };

// The session lives on the main thread: its state, the state machine, its
// timers (mode announcer, loading steps, the video logout's wait) and every
// message of the gateway are handled there. Other threads hand work over by
// posting it (main_thread::post) and never wait for it: the control reader
// posts each whole message and the reader's end, a worker that asks for a
// state-machine run has it posted. Posted work checks aliveToken() first.
class Session {
public:
    Session(UiPort& ui, SessionState& state, server::ScreenServer& screen, DisplayModeSwitcher& display,
            SessionHooks& hooks, MessageLookup lookup);
    // Ends the connection and waits for the reader and any pending logout.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ---- Login form (UI thread)
    // The gateway list's selection changed: open-login flag, tooltip, login-code field.
    void serverListChanged();
    // The user-name field changed: at most 32 characters are accepted.
    void userNameChanged();
    // The login-code field changed: at most 4 characters; Return logs in when all is filled.
    void changeButtonState();
    // The login button: connects to the selected gateway and logs in.
    void doLogin();

    // ---- Logout (UI thread)
    // Logs out (asks first unless the caller asked already), then searches again.
    void doLogout();
    // The present window's menu: asks, logs out, searches again.
    void dopresentMenuControlSearch();
    // The video window's menu: asks, closes the video window, logs out on a thread and searches.
    void dovideoMenuControlSearch();
    // The video window's logout item: asks, closes the video window, logs out on a thread.
    void dovideologout();

    // ---- State machine
    // Runs the state machine once with the user-interface event `code` ("100", "105", ...).
    int runEvent(std::string_view code);
    // Runs the handler of the current state once on its own copy of `fields`;
    // -1 without handler. Off the main thread the run is posted there (and -1 returned).
    int runFSM(const FieldList& fields, Origin origin);
    // Runs `fn` on the main thread: at once when called there, else posted.
    void runLocked(const std::function<void()>& fn);

    // ---- Presenting actions (presenting.cpp)
    // The full-screen (0) and quarter (1..4) actions: start, pause or resume, or change mode.
    void doPresent(int mode);
    // The pause menu item: the action of the mode chosen last again.
    void doMenuPresentPause();
    // The blank menu item (already toggled by its use): black frames while ticked.
    void dopresent_blank();
    // Follow desktop (item already toggled): the display to the ticked output size, or back to its own mode.
    void dofallowdesktop(const std::function<void(int, int)>& switchKeepingSaved,
                         const std::function<void()>& restoreOrgMode);
    // Stop presenting.
    void doPresent_stop();
    // Stamps present_time with the current second.
    void CallBackFun_GetTime();
    // The gateway's 280: applies the mode it shows ("P", "P1".."P4").
    void do_vnc_present_mode_change(std::string_view modeField);
    // Completes a stop after 130 was written: the main gateway's viewer is closed, state 3.
    void doCloseState(const std::function<void(const std::string&)>& closeViewerByIp);
    // The present command 350 of the main or an extra gateway: "P".."P4"
    // present (origin W), "CLOSEUSER" stops.
    void remotePresent(const FieldList& fields);

    // ---- Session end
    // Back to the login window (or, after a server death, back to state 3 keeping the login).
    void resumeLoginState();
    // Everything the session sends ends: the sound, the video and its poll,
    // every viewer connection (those still connecting too); the presenting
    // flags and buttons go idle. The state is the caller's.
    void closeEverything();
    // The state machine asks for the main gateway's viewer: later ends of
    // earlier viewers no longer count.
    void viewerAsked() { ++viewerTicket_; }
    // The number of the viewer asked for last.
    uint64_t viewerTicket() const { return viewerTicket_; }
    // The viewer connection numbered `ticket` ended (the gateway closed it,
    // or it failed): while that viewer's presentation runs, presenting stops.
    void viewerEnded(uint64_t ticket);
    // Lives as long as the session: work posted from other threads checks it.
    std::weak_ptr<int> aliveToken() const { return aliveWeak_; }
    // Shows the alert of a reject reason (none for unknown reasons).
    void rep_Reject_message(std::string_view reason);
    // Shuts the control connection down; its reader then ends.
    void closeControlSocket();
    // Starts the video logout (a timer: 1 s unless the application is quitting, then logs out).
    void startVideoLogout();
    // The application is quitting (a signal, a close button, the menu): no
    // alert for the connection ending with it, the viewers closed, the
    // display's own mode back. The session is not used for anything else after.
    void endForExit();
    // The display went away under the session (the process ends next, with no
    // window left to show anything): a running presentation or video is
    // stopped at the gateway and the control connection closed, quietly.
    void endForLostDisplay();

    // ---- Controls
    void setButtons();
    void setBCMode();
    void setNormalMode();

    // ---- Messages and identity
    // Writes a message on the control connection; false without one or on failure.
    bool send(std::string_view message);
    // The common fields of the client's messages.
    Identity identity() const;
    // The main display's size as sent in DISPLAY ("1024x768" until told).
    void setDisplayText(std::string text);
    // Reads the main display's size ("1280x1024"; empty when it can't be read)
    // each time a message is built: a login switches the display, and the
    // gateway must hear its size as it is then. Without a source, or when it
    // reads nothing, the text last set is sent.
    void setDisplaySource(std::function<std::string()> source);
    // The system name sent in OS.
    void setOSName(std::string os);
    // The user name (szMyName); setting it also makes it the last accepted text of the field.
    std::string userName() const;
    void setUserName(std::string name);
    // The selected gateway's address (szRemoteIP).
    std::string remoteAddress() const;
    // The logged-in gateway's name as listed by the search (szIDSS).
    std::string gatewayName() const;
    // This computer's address on the control connection (szMyIP).
    std::string myAddress() const;
    // The gateway's announced output size (hInfo).
    std::pair<int, int> announcedSize() const;
    // Sets ORIGIN (`remote_buf`) for the next present request: 'L' local, 'W' after the gateway's 350.
    void setOrigin(char origin);
    char origin() const;

    // ---- Helpers for the state machine
    // Runs `fn` with the user interface (the session's calls come on the main thread).
    void onUi(const std::function<void(UiPort&)>& fn);
    // Shows the message alert of a "message" table key.
    void alert(const std::string& key);
    // Text of a "message" table key.
    std::string text(const std::string& key) const;
    // Restores the display mode saved at login, when one was saved.
    void restoreDisplayMode();
    // The login accepted: windows, projector size, display mode, present window (the caller refreshes).
    void loginAccepted(const FieldList& fields);
    // Shows the loading window's animation, one image a step on a main-thread
    // timer; `then` runs once it is hidden (at once when the step is 0).
    void showLoadingAnimation(std::function<void()> then);

    UiPort& ui() { return ui_; }
    SessionState& state() { return state_; }
    SessionHooks& hooks() { return hooks_; }
    DisplayModeSwitcher& display() { return display_; }

    // True while a reader thread runs (tests).
    bool readerRunning() const { return readerRunning_; }
    // True when no state-machine run is in progress and no received message waits (tests).
    bool fsmIdle() const;
    // True when no reader runs and no video logout is pending (tests).
    bool idle() const { return !readerRunning_ && !helperPending_; }

private:
    // The reader thread of one connection.
    // `keepaliveMs`: the keep-alive interval, read from the settings by the starting thread.
    void controlConnection(std::shared_ptr<ControlConnection> conn, int keepaliveMs);
    // Handles one received message (those the reader answers itself, else the state machine).
    void dispatch(ControlConnection& conn, const FieldList& fields);
    // A whole message posted by the reader: handled now, or after the run in
    // progress (an alert's own event loop may deliver it in the middle of one).
    void deliver(const std::shared_ptr<ControlConnection>& conn, FieldList fields);
    // Handles the messages that waited for a run to end.
    void drainPending();
    // Posts `fn` to the main thread; it runs only while this session lives.
    void post(std::function<void()> fn);
    // The keep-alive after a silent interval.
    void keepAlive(ControlConnection& conn);
    // The reader saw the end of the stream and writes one more 998.
    void resendKeepAlive(ControlConnection& conn);
    // The reader's end steps.
    void readerEnd(const std::shared_ptr<ControlConnection>& conn);
    // The logout is over (or was declined): a reader's end held back meanwhile runs now.
    void logoutFinished();
    // Steps 5 to 8 of the login accepted, after the loading window.
    void loginAcceptedRest();
    // The session's pending timers (announcer, loading steps, video logout) do nothing any more.
    void cancelTimers();
    // True when `conn` is the session's current connection.
    bool isCurrent(const ControlConnection* conn) const;
    std::shared_ptr<ControlConnection> current() const;
    // Waits for the previous reader to end (a new login needs it gone).
    void joinReader();
    // The logout's steps once presenting has stopped.
    void completeLogout();
    // The video logout's body, once its wait is over.
    void videoLogoutthread();
    // Common logic of the present actions, by state.
    void do_present();
    // Mode change: blank, then the announcer's timer.
    void do_vnc_present_mode();
    // The announcer's body: writes 270 for change_mode.
    void send_vnc_present_mode();
    // Sets both pairs of pause and blank flags.
    void setPauseBlank(bool pause, bool blank);

    UiPort& ui_;
    SessionState& state_;
    server::ScreenServer& screen_;
    DisplayModeSwitcher& display_;
    SessionHooks& hooks_;
    MessageLookup lookup_;
    std::unique_ptr<SessionStateMachine> fsm_;

    // Main-thread only: runs in progress, messages that wait for them to end.
    int busy_ = 0;
    std::deque<std::pair<std::shared_ptr<ControlConnection>, FieldList>> pending_;
    bool drainPosted_ = false;
    bool loading_ = false;                            // the loading window shows: messages wait for it
    std::shared_ptr<ControlConnection> deferredEnd_;  // a reader's end held back by a logout
    // Owns the session's main-thread timers: they go with it.
    QObject timers_;
    uint64_t announceGen_ = 0;  // the session's end cancels a pending announcer
    uint64_t loadingGen_ = 0;
    uint64_t helperGen_ = 0;

    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<ControlConnection> conn_;
    std::string myName_ = "Anonymous";
    std::string osName_ = "Linux";
    std::string displayText_ = "1024x768";
    std::function<std::string()> displaySource_;
    std::string remoteIP_, idss_, loginCode_buf_, myIP_;
    std::string acceptedName_ = "Anonymous";
    int hInfo_[2] = {0, 0};

    std::thread reader_;
    std::weak_ptr<ControlConnection> readerConn_;  // the connection reader_ serves
    std::atomic<bool> readerRunning_{false};
    std::atomic<bool> helperPending_{false};  // the video logout waits for its timer
    std::atomic<uint64_t> viewerTicket_{0};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // What other threads copy: the pointer above changes when the session
    // ends, this one never does.
    const std::weak_ptr<int> aliveWeak_{alive_};
    std::atomic<bool> destroying_{false};
    std::atomic<bool> exiting_{false};  // endForExit ran: the reader's end shows nothing
};

}  // namespace zev::controller

// The session's shared state: the state-machine state and the session flags
// that the main thread, the control reader and short-lived threads read and
// write. All atomics (pause and blank are the screen server's), so any thread
// may read them without a lock. The program has one (sessionState()); tests
// may build their own.
#pragma once

#include <atomic>

namespace zev::server {
class ScreenServer;
}

namespace zev::controller {

// The screen server the session's pause and blank belong to. While none is
// attached (a session tested alone) the two values are kept here.
struct ScreenLink {
    std::atomic<server::ScreenServer*> server{nullptr};
    std::atomic<bool> paused{false}, blanked{false};
};

// Pause or blank of the picture sent to the viewers. The screen server holds
// the one copy (its capture thread reads it there); the session's names read
// and write that copy through the server's facade, so nothing is copied.
class ScreenFlag {
public:
    enum Which { Pause, Blank };
    ScreenFlag(Which which, ScreenLink& link) : which_(which), link_(link) {}
    ScreenFlag(const ScreenFlag&) = delete;
    ScreenFlag& operator=(const ScreenFlag&) = delete;
    bool load() const;
    void store(bool on);
    operator bool() const { return load(); }
    ScreenFlag& operator=(bool on) {
        store(on);
        return *this;
    }

private:
    Which which_;
    ScreenLink& link_;
};

// Session states (values of fsmState), named after their handlers.
enum FsmState : int {
    kStateDisconnected = 1,       // not logged in, login window shown
    kStateLoginWait = 2,          // login request sent
    kStateLogin = 3,              // logged in, not presenting
    kStateVNCWait = 4,            // present request sent
    kStateVNCPlay = 5,            // presenting
    kStateVideoWait = 7,          // video request sent
    kStateVideoCloseWait = 8,     // video stop sent
    kStateVideoPlay = 9,          // video playing
    kStateVideoPauseWait = 10,    // video pause sent
    kStateVideoPause = 11,        // video paused
    kStateVideoPauseResume = 12,  // video resume sent
    kStateVGAPlay = 16,           // VGA input requested
    kStateVNCResume = 17,         // network input requested
    kStateVNCPause = 18,          // presenting, picture paused
    kStateVGAVNCInvert = 19,      // input toggle requested
    kStateMenuVGAVNC = 20,        // input queried for a menu
};

struct SessionState {
    std::atomic<int> fsmState{kStateDisconnected};
    std::atomic<int> iDataLen{0};       // bytes in the reassembly buffer
    std::atomic<int> iCmd{0};           // fields in the current field list
    std::atomic<char> remote_buf{'L'};  // origin of the next request: L local, W gateway

    // Login and connection
    std::atomic<bool> adminMode{false};               // selected gateway has open login
    std::atomic<bool> already_show_message{false};    // the connection's end shows no "error_s2"
    std::atomic<bool> Logout_ok{false};               // a logout or return to login is running
    std::atomic<bool> stop998{false};                 // image broadcast running: no keep-alive
    std::atomic<bool> ResumeStopPresent_mode{false};  // next return to login keeps the login
    std::atomic<bool> statusChangeImage_flag{false};
    std::atomic<bool> doLogoutNotification_flag{false};  // next logout asks no question
    std::atomic<bool> selectLogoutmethod{false};         // search again after the video logout
    std::atomic<bool> doExitCloseMessage_flag{false};    // the application quits after the logout
    std::atomic<int> iLoginCode{-1};
    std::atomic<bool> orgModeSaved{false};  // a display mode was saved at login

    // Presenting
    std::atomic<int> change_mode{0};   // mode last chosen
    std::atomic<int> current_mode{0};  // mode the gateway shows: 0 full screen, 1-4 quarters
    std::atomic<bool> dopresent_flag{false};
    std::atomic<bool> dopresentbutton_flag{false};
    std::atomic<bool> dopresent_stop_flag{true};  // 1 = not presenting; the first 227 must say so
    // Always set together, so each pair is one flag (the screen server's).
    ScreenLink screen;
    ScreenFlag dopresent_pause_flag{ScreenFlag::Pause, screen};
    ScreenFlag dopresent_blank_flag{ScreenFlag::Blank, screen};
    ScreenFlag isPause{ScreenFlag::Pause, screen};
    ScreenFlag isBlank{ScreenFlag::Blank, screen};
    // Present modes the gateway enabled (open-login sessions).
    std::atomic<bool> modf_flag{false}, mod1_flag{false}, mod2_flag{false}, mod3_flag{false}, mod4_flag{false};
    std::atomic<bool> fromBC{false};

    // Video
    std::atomic<bool> noReplay{false};
    std::atomic<bool> is_volume_set{false};
    std::atomic<int> the_same_return_play_time{0};
    std::atomic<int> repfsmplayvideomember{0};
    std::atomic<bool> doplayvideo_firstplay_flag{false};
    std::atomic<bool> doplayvideo_pause_flag{false};
    std::atomic<bool> doPresentandPlayVideo_flag{false};
    std::atomic<bool> doOpenVideoDialog_flag{false};

    // Display. The screen server's own display flags (BitsPerPixel_8,
    // noModeForSize) live in Server/display_mode.h, its capture
    // selection in Server/capture_state.h.
    std::atomic<bool> noSupportVideoDriver{false};
    std::atomic<int> projector_width{0};
    std::atomic<int> projector_height{0};

    // Return states of the input states
    std::atomic<int> vgaState{kStateLogin};
    std::atomic<int> prevState{kStateLogin};
    std::atomic<int> menuVGAState{kStateLogin};

    // Sets the mode flag for present mode 0..4 (0 full screen).
    void setModeFlag(int mode, bool on);
    // The mode flag of present mode 0..4.
    bool modeFlag(int mode) const;
    // Clears every mode flag.
    void clearModeFlags();
    // Back to the start-up values (a fresh controller, tests).
    void reset();
};

// The process-wide session state.
SessionState& sessionState();

}  // namespace zev::controller

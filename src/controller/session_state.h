// The session's shared state: the state machine's state and the flags that
// the main thread, the control threads and the short-lived threads share.
// Every value is atomic; there is one instance per process.
#pragma once

#include <atomic>

namespace zev::controller {

// Session states (`fsmState`).
enum FsmState : int {
    kNotLoggedIn = 1,
    kLoginSent = 2,
    kLoggedIn = 3,
    kPresentSent = 4,
    kPresenting = 5,
    kVideoRequestSent = 7,
    kVideoStopSent = 8,
    kVideoPlaying = 9,
    kVideoPauseSent = 10,
    kVideoPaused = 11,
    kVideoResumeSent = 12,
    kVgaRequested = 16,
    kNetworkRequested = 17,
    kPresentingPaused = 18,
    kInputToggleRequested = 19,
    kInputQueriedForMenu = 20,
};

struct SessionState {
    std::atomic<int> fsmState{kNotLoggedIn};
    std::atomic<int> iDataLen{0};  // bytes in the reassembly buffer
    std::atomic<int> iCmd{0};      // fields in the current field list
    std::atomic<char> remote_buf{'L'};  // origin of the next request: L local, W gateway

    // Present modes the gateway enabled (open-login sessions).
    std::atomic<int> modf_flag{0}, mod1_flag{0}, mod2_flag{0}, mod3_flag{0}, mod4_flag{0};

    std::atomic<int> doOpenVideoDialog_flag{0};
    std::atomic<int> statusChangeImage_flag{0};
    std::atomic<int> doLogoutNotification_flag{0};  // next logout asks no question
    std::atomic<int> doExitCloseMessage_flag{0};    // the application quits after the logout
    std::atomic<int> doplayvideo_firstplay_flag{0};

    // Connection end and logout handshake.
    std::atomic<int> already_show_message{0};  // the end of the connection shows no "error_s2"
    std::atomic<int> Logout_ok{0};
    std::atomic<int> adminMode{0};

    // Presenting.
    std::atomic<int> change_mode{0};   // mode last chosen
    std::atomic<int> current_mode{0};  // mode the gateway shows: 0 full screen, 1-4 quarters
    std::atomic<int> dopresent_flag{0};
    std::atomic<int> dopresent_pause_flag{0};
    std::atomic<int> dopresentbutton_flag{0};
    std::atomic<int> dopresent_stop_flag{0};
    std::atomic<int> dopresent_blank_flag{0};

    // Capture selection and display changes.
    std::atomic<int> isVideoCapture{0};
    std::atomic<int> isChangeScreenParameters{0};
    std::atomic<int> BitsPerPixel_8{0};

    // Back to the start-up values (tests, and a fresh controller).
    void reset();
};

// The process's session state.
SessionState& session();

}  // namespace zev::controller

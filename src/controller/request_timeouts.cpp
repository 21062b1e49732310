#include "controller/request_timeouts.h"

#include <QTimer>

#include "controller/control_message.h"
#include "controller/output_resolution.h"
#include "controller/session.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {
namespace {

bool isInputState(int st) {
    return st == kStateVGAPlay || st == kStateVNCResume || st == kStateVGAVNCInvert || st == kStateMenuVGAVNC;
}

bool isVideoRequestState(int st) {
    return st == kStateVideoWait || st == kStateVideoCloseWait || st == kStateVideoPauseWait ||
           st == kStateVideoPauseResume;
}

}  // namespace

RequestTimeouts::RequestTimeouts(Session& session) : s_(session) {}

int RequestTimeouts::timeoutMsFor(int state) {
    if (isInputState(state)) return settings().inputSwitchTimeoutMs;
    if (state == kStateVNCWait || isVideoRequestState(state)) return settings().requestTimeoutMs;
    return 0;
}

const char* RequestTimeouts::messageKeyFor(int state) {
    if (isInputState(state)) return "input_noanswer";
    if (state == kStateVNCWait) return "VNC_s1";
    if (state == kStateVideoWait) return "video_s1";
    if (isVideoRequestState(state)) return "video_noanswer";
    return "";
}

void RequestTimeouts::stateEntered(int state) {
    const int ms = timeoutMsFor(state);
    if (ms <= 0) return;
    uint64_t id = 0;
    {
        std::lock_guard l(m_);
        id = ++entries_;
        latest_[state] = id;
    }
    // Queued to the main thread whichever thread entered the state; the
    // timer and the call both end with the context.
    QMetaObject::invokeMethod(
            &context_,
            [this, state, id, ms] { QTimer::singleShot(ms, &context_, [this, state, id] { expire(state, id); }); },
            Qt::QueuedConnection);
}

void RequestTimeouts::expire(int state, uint64_t id) {
    auto current = [&] {
        std::lock_guard l(m_);
        return latest_[state] == id;
    };
    if (!current()) return;  // a newer request of that state has its own time-out
    std::string key;
    s_.runLocked([&] {
        // Answered meanwhile (the state moved on), or entered again.
        if (s_.state().fsmState != state || !current()) return;
        key = giveUp(state);
    });
    // One message, once the session rests in its new state.
    if (!key.empty()) s_.alert(key);
}

std::string RequestTimeouts::giveUp(int state) {
    SessionState& st = s_.state();
    SessionHooks& hooks = s_.hooks();
    systemLog("request of state %d unanswered after %d ms: given up", state, timeoutMsFor(state));
    if (isInputState(state)) {
        // The input stays as last known; the session goes back where it was.
        int back = state == kStateVGAVNCInvert ? st.prevState.load()
                   : state == kStateMenuVGAVNC ? st.menuVGAState.load()
                                               : st.vgaState.load();
        st.fsmState = back;
        s_.setButtons();
        return messageKeyFor(state);
    }
    if (state == kStateVNCWait) {
        // Nothing is presented: the present window goes idle, as after a refusal.
        if (hooks.isStartAudioCapture()) hooks.doStartAudioCapture();
        hooks.setImageAndToolTipForbutton(false, false);
        s_.onUi([](UiPort& ui) {
            for (const char* item : kResolutionItems) ui.setEnabled(item, false);
        });
        st.dopresentbutton_flag = false;
        st.dopresent_flag = false;
        st.dopresent_stop_flag = true;
        st.clearModeFlags();
        st.fsmState = kStateLogin;
        s_.setButtons();
        return messageKeyFor(state);
    }
    // A video request: the video ends here and at the gateway (should it
    // act on the request late), and the presentation shows again.
    if (state != kStateVideoCloseWait) s_.send(videoCloseMessage(s_.identity()));
    hooks.videoStopped();
    st.dopresent_blank_flag = false;
    st.isBlank = false;
    st.statusChangeImage_flag = false;
    st.fsmState = st.dopresent_pause_flag ? kStateVNCPause : kStateVNCPlay;
    s_.setButtons();
    return messageKeyFor(state);
}

}  // namespace zev::controller

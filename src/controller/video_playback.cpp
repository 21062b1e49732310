#include "controller/video_playback.h"

#include <QTimer>

#include <cstdio>

#include "controller/control_message.h"
#include "controller/output_resolution.h"
#include "controller/session.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "media/movie_checks.h"
#include "platform/movie_services.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {
VideoPlayback::VideoPlayback(Session& session, Services services) : s_(session), services_(std::move(services)) {
    if (!services_.setServedFile) services_.setServedFile = [](const std::string&) {};
    if (!services_.setServedPeers) services_.setServedPeers = [](const std::vector<std::string>&) {};
}

VideoPlayback::~VideoPlayback() {
    // The timers and queued calls go with context_, before any other member.
    closing_ = true;
    ++videoGen_;
    ++pollerGen_;
}

std::string VideoPlayback::chosenFile() const {
    std::lock_guard l(m_);
    return videoFileNameField_;
}

void VideoPlayback::onMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(
            &context_,
            [this, fn = std::move(fn)] {
                if (!closing_) fn();
            },
            Qt::QueuedConnection);
}

void VideoPlayback::after(int ms, Gen g, const std::atomic<Gen>& current, std::function<void()> fn) {
    onMain([this, ms, g, &current, fn = std::move(fn)] {
        QTimer::singleShot(ms, &context_, [this, g, &current, fn] {
            if (current == g && !closing_) fn();
        });
    });
}

void VideoPlayback::resolutionItems(bool on) {
    s_.onUi([on](UiPort& ui) {
        for (const char* item : kResolutionItems) ui.setEnabled(item, on);
    });
}

// ---- the window

void VideoPlayback::doOpenVideoDialog() {
    SessionState& st = s_.state();
    // Video is played only while presenting full screen.
    if (st.current_mode != 0) {
        s_.alert("video_s3");
        return;
    }
    const bool played = st.doPresentandPlayVideo_flag;
    const int code = st.iLoginCode;
    s_.onUi([played, code](UiPort& ui) {
        if (!played) {
            ui.setEnabled("playVideoButton", false);
            ui.setEnabled("video_projection_playItem", false);
        }
        ui.setText("mediainfo_time", "00:00:00");
        ui.hideWindow("presentWindow");
        ui.showWindow("videoWindow");
        if (code != -1) {
            char title[16];
            std::snprintf(title, sizeof title, "%04d", code);
            ui.setText("signal_video", title);
        }
    });
    st.doOpenVideoDialog_flag = true;
}

void VideoPlayback::doCloseVideoDialog() {
    ++videoGen_;  // a delayed start or a repeat no longer applies
    if (s_.state().doplayvideo_firstplay_flag) doStopVideo();
    s_.onUi([](UiPort& ui) {
        ui.setText("signal_video", "");
        ui.hideWindow("videoWindow");
        ui.showWindow("presentWindow");
    });
    s_.state().doOpenVideoDialog_flag = false;
}

// ---- choosing and checking a movie

void VideoPlayback::doSelectVieoFile() {
    std::string path;
    s_.onUi([&](UiPort& ui) { path = ui.chooseFile("Choose a video file"); });
    if (path.empty()) return;
    selectFile(path);
}

void VideoPlayback::selectFile(const std::string& path) {
    {
        std::lock_guard l(m_);
        videoFileNameField_.clear();
    }
    media::MovieCheck check;
    if (services_.movies) {
        check = media::checkMovie(*services_.movies, path, settings().movieOpenMs);
    } else {
        check.result = media::MovieCheck::Alert;
        check.alertKey = "video_s4";
    }
    if (check.result == media::MovieCheck::Dropped) return;
    const bool timed = check.result == media::MovieCheck::Accepted ||
                       (check.alertKey != "video_s4" && check.alertKey != "video_s9");
    if (timed) {
        // The duration is known from here on, whatever the formats say.
        {
            std::lock_guard l(m_);
            displayTime_ = check.displayTime;
        }
        sliderMax_ = check.durationSeconds;
        const int d = check.durationSeconds;
        s_.onUi([d](UiPort& ui) {
            ui.setText("mediainfo_time", "00:00:00");
            ui.setRange("videoSlider", 0, d);
        });
    }
    if (check.result == media::MovieCheck::Alert) {
        s_.alert(check.alertKey);
        return;
    }
    {
        std::lock_guard l(m_);
        videoFileNameField_ = path;
    }
    s_.onUi([&path](UiPort& ui) { ui.setText("videoFileNameField", path); });
    auto enablePlay = [this] {
        s_.onUi([](UiPort& ui) {
            ui.setEnabled("playVideoButton", true);
            ui.setEnabled("video_projection_playItem", true);
        });
    };
    if (check.fullHd) {
        // The gateway gets ready for a full-HD picture first; no answer is awaited.
        s_.send(fullHdVideoMessage(s_.identity()));
        after(settings().videoStartDelayMs, videoGen_, videoGen_, [this, enablePlay] {
            doPlayVideo();
            enablePlay();
        });
    } else {
        doPlayVideo();
        enablePlay();
    }
}

// ---- play, pause, resume, stop

void VideoPlayback::doPlayVideo() {
    SessionState& st = s_.state();
    const int state = st.fsmState;
    const char* event = nullptr;
    if (state == kStateVideoPlay) {
        st.doplayvideo_pause_flag = true;
        event = "702";
        s_.onUi([](UiPort& ui) { ui.setImage("playVideoButton", "Video-off_03.gif", "Video-on_03.gif"); });
    } else if (state == kStateVideoPause) {
        event = "701";
        s_.onUi([](UiPort& ui) { ui.setImage("playVideoButton", "Video-off_03_1.GIF", "Video-on_03_1.GIF"); });
        st.doplayvideo_pause_flag = false;
    } else if (state == kStateVNCPlay || state == kStateVNCPause) {
        const std::string file = chosenFile();
        if (file.empty()) {
            s_.alert("video_s10");
        } else {
            // The file goes to this session's gateways only.
            allowSessionGateways();
            services_.setServedFile(file);
            event = "701";
            s_.onUi([](UiPort& ui) { ui.setImage("playVideoButton", "Video-off_03_1.GIF", "Video-on_03_1.GIF"); });
            st.doplayvideo_firstplay_flag = true;
            st.doPresentandPlayVideo_flag = true;
        }
    }
    if (event) s_.runEvent(event);
    std::string shown;
    {
        std::lock_guard l(m_);
        shown = displayTime_;
    }
    s_.onUi([&shown](UiPort& ui) { ui.setText("mediainfo_time", shown); });
    resolutionItems(false);
}

// The controls as they are with no video: resolution items back, play
// button off, time and slider at zero.
void VideoPlayback::showNoVideo() {
    resolutionItems(true);
    sliderValue_ = 0;
    s_.onUi([](UiPort& ui) {
        ui.setImage("playVideoButton", "Video-off_03.gif", "Video-on_03.gif");
        ui.setText("playvideotime", "00:00:00");
        ui.setValue("videoSlider", 0);
    });
    s_.state().repfsmplayvideomember = 0;
}

void VideoPlayback::doStopVideo() {
    SessionState& st = s_.state();
    st.statusChangeImage_flag = true;
    st.doplayvideo_firstplay_flag = false;
    st.doplayvideo_pause_flag = false;
    st.is_volume_set = false;
    ++videoGen_;
    retirePoller();  // no query after the stop
    services_.setServedFile("");
    s_.runEvent("703");
    showNoVideo();
}

void VideoPlayback::videoStopped() {
    SessionState& st = s_.state();
    st.doplayvideo_firstplay_flag = false;
    st.doplayvideo_pause_flag = false;
    st.is_volume_set = false;
    st.noReplay = false;
    ++videoGen_;  // a waiting repeat or delayed start no longer applies
    retirePoller();
    services_.setServedFile("");
    showNoVideo();
}

void VideoPlayback::doplayvideo_repeat() {
    s_.onUi([](UiPort& ui) {
        const bool on = !ui.isChecked("video_projection_repeatItem");
        ui.setChecked("video_projection_repeatItem", on);
        ui.setChecked("Present_Repeat_Item", on);
    });
}

// ---- volume

int VideoPlayback::volumeLevel() {
    int level = 0;
    s_.onUi([&](UiPort& ui) { level = ui.value("volumeSlider"); });
    return level;
}

void VideoPlayback::setVolume(int level) {
    s_.onUi([level](UiPort& ui) { ui.setValue("volumeSlider", level); });
    if (s_.state().fsmState == kStateVideoPlay) s_.send(volumeMessage(s_.identity(), level));
}

void VideoPlayback::doVolumeChange() {
    const int level = volumeLevel();
    if (level >= 1 && level <= 17) setVolume(level);  // a slider at 0 sends nothing
}

void VideoPlayback::dovolume_Up() {
    const int level = volumeLevel();
    if (level >= 0 && level <= 16) setVolume(level + 1);
}

void VideoPlayback::dovolume_Down() {
    const int level = volumeLevel();
    if (level >= 1 && level <= 17) setVolume(level - 1);
}

// ---- the play-time poller and its answers

void VideoPlayback::retirePoller() {
    // The retired poller's next step finds itself stale and sends nothing.
    ++pollerGen_;
    pollerRunning_ = false;
}

bool VideoPlayback::startPlayTimePoller() {
    if (closing_) return false;
    const Gen g = ++pollerGen_;
    pollerRunning_ = true;
    onMain([this, g] {
        if (pollerGen_ != g) return;
        ++pollersAlive_;
        systemLog("playvideotimethread start");
        // A video that just started gets a moment before the first query.
        if (sliderValue_ == 0)
            QTimer::singleShot(settings().playTimePollMs, &context_, [this, g] { pollStep(g, true); });
        else
            pollStep(g, true);
    });
    return true;
}

void VideoPlayback::pollStep(Gen g, bool first) {
    SessionState& st = s_.state();
    const auto playing = [&st] { return st.doplayvideo_firstplay_flag && !st.doplayvideo_pause_flag; };
    // A pause or a stop ends the poll after at most one more query.
    if (pollerGen_ != g || closing_ || (!first && !playing())) {
        pollerEnded(g);
        return;
    }
    s_.send(playTimeQueryMessage());
    if (first) {
        systemLog("playvideotimethread first to write CMD_VPLAYTIME");
        st.statusChangeImage_flag = false;
    }
    if (!playing()) {
        pollerEnded(g);
        return;
    }
    QTimer::singleShot(settings().playTimePollMs, &context_, [this, g] { pollStep(g, false); });
}

void VideoPlayback::pollerEnded(Gen g) {
    --pollersAlive_;
    if (pollerGen_ == g) pollerRunning_ = false;
}

void VideoPlayback::playTimeAnswer(int t) {
    SessionState& st = s_.state();
    if (t < 0) t = 0;
    if (sliderValue_ == t) ++st.the_same_return_play_time;
    const int max = sliderMax_;
    // An early answer beyond the movie's end belongs to no play of this movie.
    if (st.repfsmplayvideomember == 0 && t > max) return;
    sliderValue_ = t;
    const std::string text = media::hhmmss(t);
    s_.onUi([t, &text](UiPort& ui) {
        ui.setValue("videoSlider", t);
        ui.setText("playvideotime", text);
    });
    const long long rest = static_cast<long long>(max) - t;
    if (t != 0 && rest >= -1 && rest <= 1) {
        st.the_same_return_play_time = 5;
        bool repeat = false;
        s_.onUi([&](UiPort& ui) { repeat = ui.isChecked("video_projection_repeatItem"); });
        if (repeat) st.noReplay = true;  // the picture stays black across the restart
        doStopVideo();
        if (repeat) {
            // The same movie again after a moment, once the gateway confirmed the stop.
            const Gen g = videoGen_;
            repeatGen_ = g;
            onMain([this] { repeatDelayPassed_ = false; });
            after(settings().videoStartDelayMs, g, videoGen_, [this, g] {
                repeatDelayPassed_ = true;
                tryRepeat(g);
            });
        }
        return;
    }
    if (t == 0 && !st.is_volume_set) {
        st.is_volume_set = true;
        s_.send(volumeMessage(s_.identity(), volumeLevel()));
    }
    ++st.repfsmplayvideomember;
}

void VideoPlayback::stateEntered(int state) {
    const Gen g = repeatGen_;
    if (g != 0 && state == kStateVNCPlay) onMain([this, g] { tryRepeat(g); });
}

// The repeat belongs to its video: a stop, a closed window or the session's
// end retires it. Only the stop's confirmation leads back to state 5;
// anything else (a pause in between, the session's end) ends the repeat.
void VideoPlayback::tryRepeat(Gen g) {
    if (repeatGen_ != g) return;
    if (videoGen_ != g || closing_) {
        repeatGen_ = 0;
        return;
    }
    if (!repeatDelayPassed_) return;
    const int state = s_.state().fsmState;
    if (state == kStateVideoCloseWait) return;  // the confirmation will come (or the stop's time-out)
    repeatGen_ = 0;
    if (state != kStateVNCPlay) {
        systemLog("repeat given up in state %d", state);
        return;
    }
    doPlayVideo();
}

void VideoPlayback::httpdSetFilename(const std::string& path) { services_.setServedFile(path); }

void VideoPlayback::allowSessionGateways() {
    std::vector<std::string> peers{s_.remoteAddress()};
    if (services_.extraGateways)
        for (const std::string& a : services_.extraGateways()) peers.push_back(a);
    services_.setServedPeers(peers);
}

void VideoPlayback::sessionEnded() {
    ++videoGen_;
    retirePoller();
    // Nothing is served, and to nobody, outside a session.
    services_.setServedFile("");
    services_.setServedPeers({});
}

}  // namespace zev::controller

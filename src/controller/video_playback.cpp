#include "controller/video_playback.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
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
    closing_ = true;
    ++videoGen_;
    wake_.notify_all();
    retirePoller();
    // A helper may be waiting for the UI thread (this one, as a rule): serve it until all are done.
    const bool pump =
            QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    for (;;) {
        bool allDone = true;
        {
            std::lock_guard l(m_);
            for (const Helper& h : helpers_) allDone = allDone && *h.done;
        }
        if (allDone) break;
        if (pump) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reapHelpers(true);
}

std::string VideoPlayback::chosenFile() const {
    std::lock_guard l(m_);
    return videoFileNameField_;
}

bool VideoPlayback::waitCurrent(int ms, Gen g, const std::atomic<Gen>& current) {
    std::unique_lock l(m_);
    wake_.wait_for(l, std::chrono::milliseconds(ms), [&] { return current != g || closing_; });
    return current == g && !closing_;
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
    wake_.notify_all();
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
        const Gen g = videoGen_;
        startHelper([this, g, enablePlay] {
            if (!waitCurrent(settings().videoStartDelayMs, g, videoGen_)) return;
            // The play itself runs on the session's (main) thread.
            s_.runLocked([this, g, enablePlay] {
                if (videoGen_ != g || closing_) return;
                doPlayVideo();
                enablePlay();
            });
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
    wake_.notify_all();  // the poller ends now, not a second later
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
    wake_.notify_all();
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
    std::thread old;
    {
        std::lock_guard l(m_);
        ++pollerGen_;
        old.swap(poller_);
    }
    wake_.notify_all();
    // The poller takes no lock a caller could hold (it only writes 250): safe to wait for.
    if (old.joinable() && old.get_id() != std::this_thread::get_id())
        old.join();
    else if (old.joinable())
        old.detach();
}

bool VideoPlayback::startPlayTimePoller() {
    if (closing_) return false;
    retirePoller();
    std::lock_guard l(m_);
    const Gen g = pollerGen_;
    try {
        poller_ = std::thread([this, g] { pollerBody(g); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void VideoPlayback::pollerBody(Gen g) {
    ++pollersAlive_;
    struct Alive {
        std::atomic<int>& n;
        ~Alive() { --n; }
    } alive{pollersAlive_};
    pollerRunning_ = true;
    SessionState& st = s_.state();
    const int step = settings().playTimePollMs;
    systemLog("playvideotimethread start");
    // A video that just started gets a moment before the first query.
    if (sliderValue_ == 0 && !waitCurrent(step, g, pollerGen_)) {
        pollerRunning_ = false;
        return;
    }
    s_.send(playTimeQueryMessage());
    systemLog("playvideotimethread first to write CMD_VPLAYTIME");
    st.statusChangeImage_flag = false;
    while (st.doplayvideo_firstplay_flag && !st.doplayvideo_pause_flag) {
        if (!waitCurrent(step, g, pollerGen_)) break;
        if (!st.doplayvideo_firstplay_flag || st.doplayvideo_pause_flag) break;
        s_.send(playTimeQueryMessage());
    }
    pollerRunning_ = false;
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
            const Gen g = videoGen_;
            startHelper([this, g] { repeatBody(g); });
        }
        return;
    }
    if (t == 0 && !st.is_volume_set) {
        st.is_volume_set = true;
        s_.send(volumeMessage(s_.identity(), volumeLevel()));
    }
    ++st.repfsmplayvideomember;
}

// The same movie again once the gateway confirmed the stop. The wait belongs
// to this video: a stop, a closed window or the session's end ends it.
void VideoPlayback::repeatBody(Gen g) {
    if (!waitCurrent(settings().videoStartDelayMs, g, videoGen_)) return;
    for (;;) {
        const int state = s_.state().fsmState;
        if (state == kStateVNCPlay) break;
        // Only the stop's confirmation leads to state 5; anything else ends the repeat.
        if (state != kStateVideoCloseWait) {
            systemLog("repeat given up in state %d", state);
            return;
        }
        if (!waitCurrent(20, g, videoGen_)) return;
    }
    if (videoGen_ != g || closing_) return;
    s_.runLocked([this, g] {
        if (videoGen_ == g && !closing_) doPlayVideo();
    });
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
    wake_.notify_all();
    retirePoller();
    // Nothing is served, and to nobody, outside a session.
    services_.setServedFile("");
    services_.setServedPeers({});
}

// ---- short threads

void VideoPlayback::startHelper(std::function<void()> body) {
    reapHelpers(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard l(m_);
    if (closing_) return;
    try {
        helpers_.push_back(Helper{std::thread([body = std::move(body), done] {
                                      body();
                                      *done = true;
                                  }),
                                  done});
    } catch (const std::system_error&) {
        systemLog("Can not create video thread");
    }
}

void VideoPlayback::reapHelpers(bool all) {
    std::list<Helper> finished;
    {
        std::lock_guard l(m_);
        for (auto it = helpers_.begin(); it != helpers_.end();) {
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = helpers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Helper& h : finished) {
        if (h.thread.get_id() == std::this_thread::get_id())
            h.thread.detach();
        else if (h.thread.joinable())
            h.thread.join();
    }
}

}  // namespace zev::controller

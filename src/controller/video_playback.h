// Video playback through the gateway: the video window's actions, the movie
// checks before a start, the file server's file and peers, the play-time
// poller and the answer to each play time, volume and repeat. The messages
// themselves go through the session's state machine (701, 702, 703) or are
// written directly (250, 103, 900).
//
// The play-time poll, the delayed start of a full-HD movie and the repeat
// are timers on the main thread; other threads hand work to them queued.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zev::platform {
class MovieServices;
}

namespace zev::controller {

class Session;

class VideoPlayback {
public:
    struct Services {
        // Movie checks; none: no file opens as a movie ("video_s4").
        std::shared_ptr<platform::MovieServices> movies;
        // The HTTP file server's file ("" serves nothing) and the peers it answers.
        std::function<void(const std::string&)> setServedFile;
        std::function<void(const std::vector<std::string>&)> setServedPeers;
        // Addresses of extra gateways of the session (besides the main one).
        std::function<std::vector<std::string>()> extraGateways;
    };

    // Created on the main thread, whose event loop runs its timers.
    VideoPlayback(Session& session, Services services);
    // Ends the poller, a delayed start and a waiting repeat (on the main thread).
    ~VideoPlayback();
    VideoPlayback(const VideoPlayback&) = delete;
    VideoPlayback& operator=(const VideoPlayback&) = delete;

    // ---- Actions (UI thread unless said)
    // Opens the video window (full screen only, else "video_s3").
    void doOpenVideoDialog();
    // Closes it, stopping a running video first. Any thread.
    void doCloseVideoDialog();
    // Chooses a file, checks it and starts it.
    void doSelectVieoFile();
    // Starts, pauses or resumes by state. Any thread.
    void doPlayVideo();
    // Stops the video. Any thread, also from inside a state-machine run.
    void doStopVideo();
    // Toggles both repeat items.
    void doplayvideo_repeat();
    // The volume slider moved; the volume buttons.
    void doVolumeChange();
    void dovolume_Up();
    void dovolume_Down();

    // ---- For the state machine
    // The presentation stopped under the video: flags, poller, served file
    // and controls back at rest; nothing is asked of the gateway. Any thread.
    void videoStopped();
    // Starts the play-time poller; an older one is retired first. Any thread.
    bool startPlayTimePoller();
    // The session entered `state`: a repeat waiting for the stop's
    // confirmation starts when it is back to presenting. Any thread.
    void stateEntered(int state);
    // A play-time answer of `seconds` in state 9.
    void playTimeAnswer(int seconds);
    // The file server's file ("" for none).
    void httpdSetFilename(const std::string& path);
    // The session ended (back to the login window): a waiting repeat or delayed start gives up.
    void sessionEnded();
    // The file server answers the session's gateway and the extra ones
    // presenting with it (from the login on, so a fetch before the first
    // video gets 400, not 403). Any thread.
    void allowSessionGateways();

    // ---- Tests
    std::string chosenFile() const;
    int durationSeconds() const { return sliderMax_; }
    bool pollerRunning() const { return pollerRunning_; }
    int pollersAlive() const { return pollersAlive_; }
    // Runs `path` through the checks and starts it, as the file chooser's OK does.
    void selectFile(const std::string& path);

private:
    using Gen = uint64_t;
    // Runs `fn` on the main thread, after what is queued there; dropped when this goes first.
    void onMain(std::function<void()> fn);
    // Runs `fn` on the main thread `ms` from now, unless `g` is no longer `current` then.
    void after(int ms, Gen g, const std::atomic<Gen>& current, std::function<void()> fn);
    // One step of poller `g`: a play-time query (the first one whatever the
    // video does), then the next step while the video plays.
    void pollStep(Gen g, bool first);
    // Ends poller `g` (it is no longer current, or the video paused or stopped).
    void pollerEnded(Gen g);
    // Starts repeat `g` when its delay passed and the stop is confirmed.
    void tryRepeat(Gen g);
    void retirePoller();
    void setVolume(int level);
    int volumeLevel();
    void resolutionItems(bool on);
    void showNoVideo();

    Session& s_;
    Services services_;

    mutable std::mutex m_;  // guards the two fields below
    std::string videoFileNameField_;
    std::string displayTime_ = "00:00:00";

    std::atomic<int> sliderMax_{0};
    std::atomic<int> sliderValue_{0};
    std::atomic<Gen> pollerGen_{0};  // a poller runs while its number is current
    std::atomic<Gen> videoGen_{0};   // a stop, a window close or the session's end retires waits
    std::atomic<bool> pollerRunning_{false};
    std::atomic<int> pollersAlive_{0};
    std::atomic<bool> closing_{false};
    // A repeat waiting for the stop's confirmation (its video generation; 0: none).
    std::atomic<Gen> repeatGen_{0};
    bool repeatDelayPassed_ = false;  // main thread only
    // Owns the timers and the queued calls on the main thread; declared last,
    // it goes first, and nothing of it runs after.
    QObject context_;
};

}  // namespace zev::controller

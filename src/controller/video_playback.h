// Video playback through the gateway: the video window's actions, the movie
// checks before a start, the file server's file and peers, the play-time
// poller and the answer to each play time, volume and repeat. The messages
// themselves go through the session's state machine (701, 702, 703) or are
// written directly (250, 103, 900).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

    VideoPlayback(Session& session, Services services);
    // Ends the poller and the delayed-start and repeat threads.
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
    // Starts the play-time poller; an older one is retired first.
    bool startPlayTimePoller();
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
    // Waits `ms` or until generation `g` is retired; true when still current.
    bool waitCurrent(int ms, Gen g, const std::atomic<Gen>& current);
    // Starts a short thread (delayed start, repeat); finished ones are joined.
    void startHelper(std::function<void()> body);
    void reapHelpers(bool all);
    void pollerBody(Gen g);
    void repeatBody(Gen g);
    void retirePoller();
    void setVolume(int level);
    int volumeLevel();
    void resolutionItems(bool on);
    void showNoVideo();

    Session& s_;
    Services services_;

    mutable std::mutex m_;  // guards the fields below and the thread lists
    std::condition_variable wake_;
    std::string videoFileNameField_;
    std::string displayTime_ = "00:00:00";
    std::thread poller_;
    struct Helper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Helper> helpers_;

    std::atomic<int> sliderMax_{0};
    std::atomic<int> sliderValue_{0};
    std::atomic<Gen> pollerGen_{0};  // a poller runs while its number is current
    std::atomic<Gen> videoGen_{0};   // a stop, a window close or the session's end retires waits
    std::atomic<bool> pollerRunning_{false};
    std::atomic<int> pollersAlive_{0};
    std::atomic<bool> closing_{false};
};

}  // namespace zev::controller

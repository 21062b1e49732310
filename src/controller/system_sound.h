// Sending the computer's sound to the gateway while presenting full screen:
// the toggle of the menu item and the sound button, the capture (recording
// the sound output's monitor into the capture queue on its own thread), and
// the sound timer on the main thread, which drains the queue and hands each
// tick's sound to the screen server.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "media/sound_queue.h"
#include "platform/audio_capture.h"

class QTimer;

namespace zev::server {
class ScreenServer;
}

namespace zev::controller {

class UiPort;
struct SessionState;

class SystemSound {
public:
    struct Services {
        std::shared_ptr<platform::AudioCapture> capture;  // none: the sound can never be captured
        // Shows the message alert of key `key` of the "message" table, with
        // `detail` on a line of its own when not empty (main thread).
        std::function<void(const std::string& key, const std::string& detail)> alert;
        // Viewers now connected to the screen server.
        std::function<int()> viewerCount;
    };
    SystemSound(UiPort& ui, SessionState& state, server::ScreenServer& screen, Services services);
    // Switches the sound off first.
    ~SystemSound();
    SystemSound(const SystemSound&) = delete;
    SystemSound& operator=(const SystemSound&) = delete;

    // `isStartAudioCapture`: the sound is being sent.
    bool isStartAudioCapture() const { return on_; }
    // The menu item's toggle (also the session's switch-off, from any thread:
    // carried out on the main thread). Switching on needs a presentation
    // started with the present button; switching off always works.
    void doStartAudioCapture();
    // The sound button's toggle: acts while a viewer is connected, and sets the button's image.
    void doSendSound();
    // Switches off when on (the session ended), from any thread.
    void switchOffIfOn();

    // One tick of the sound timer: drains the queue and, in full-screen
    // mode, hands the sound to the screen server. 0 when the queue was empty.
    int sendSoundfunction();
    // Blocks in the capture queue now, and ticks of the timer so far.
    size_t queuedBlocks() const { return queue_.size(); }
    uint64_t ticks() const { return ticks_; }

private:
    // Each on the main thread.
    bool switchOn();
    void switchOff();

    UiPort& ui_;
    SessionState& state_;
    server::ScreenServer& screen_;
    Services services_;
    media::SoundQueue queue_;
    std::unique_ptr<QTimer> timer_;  // `time_sendSound`
    std::atomic<bool> on_{false};
    std::atomic<uint64_t> ticks_{0};
    uint64_t droppedTotal_ = 0;
};

}  // namespace zev::controller

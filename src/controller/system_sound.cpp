#include "controller/system_sound.h"

#include <QTimer>

#include "Server/screen_server.h"
#include "controller/session_state.h"
#include "controller/ui_port.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::controller {

SystemSound::SystemSound(UiPort& ui, SessionState& state, server::ScreenServer& screen, Services services)
    : ui_(ui),
      state_(state),
      screen_(screen),
      services_(std::move(services)),
      queue_(platform::soundBlocksIn(settings().soundQueueMs)),
      timer_(std::make_unique<QTimer>()) {
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { sendSoundfunction(); });
}

SystemSound::~SystemSound() {
    if (on_) main_thread::invoke([this] { switchOff(); });
}

void SystemSound::doStartAudioCapture() {
    main_thread::invoke([this] {
        if (on_) {
            switchOff();
            return;
        }
        if (!state_.dopresentbutton_flag) {
            ui_.setChecked("Audio_Item", false);  // the item ticks itself when used
            return;
        }
        switchOn();
    });
}

void SystemSound::doSendSound() {
    main_thread::invoke([this] {
        if (!services_.viewerCount || services_.viewerCount() < 1) return;
        if (on_)
            switchOff();
        else
            switchOn();
    });
}

void SystemSound::switchOffIfOn() {
    if (on_)
        main_thread::invoke([this] {
            if (on_) switchOff();
        });
}

bool SystemSound::switchOn() {
    auto fail = [this](const char* key, const std::string& detail) {
        systemLog("configure AU:%s", detail.c_str());
        ui_.setChecked("Audio_Item", false);
        if (services_.alert) services_.alert(key, detail);
        return false;
    };
    if (!services_.capture) return fail("SF_s1", platform::presenceText(platform::AudioPresence::NoServer));
    const int timeoutMs = settings().soundServerTimeoutMs;
    // The capture runs before any viewer is told: a failure tells nobody.
    const platform::AudioPresence presence = services_.capture->probe(timeoutMs);
    if (presence != platform::AudioPresence::Present) return fail("SF_s1", platform::presenceText(presence));
    queue_.clear();
    const std::string error = services_.capture->start(
            [this](const uint8_t* block) { queue_.push(block, platform::kSoundBlockBytes); }, timeoutMs);
    if (!error.empty()) return fail("SF_s2", error);
    systemLog("audio start success");
    screen_.sendDataToClient(server::SoundMessage::On);
    on_ = true;
    // The button and the item show whether the sound goes, whichever switched it.
    ui_.setChecked("Audio_Item", true);
    ui_.setImage("sendSoundBtn", "top-1_on_05.gif", "");
    timer_->start(settings().soundTickMs);
    return true;
}

void SystemSound::switchOff() {
    // The capture thread is joined before the queue it fills is emptied.
    services_.capture->stop();
    systemLog("audio stop success");
    on_ = false;
    ui_.setChecked("Audio_Item", false);
    ui_.setImage("sendSoundBtn", "top-1_off_05.gif", "");
    timer_->stop();
    queue_.clear();
    screen_.sendDataToClient(server::SoundMessage::Off);
    // Whatever follows (a stop, a close) comes after the sound-off, unless a
    // viewer is too slow to take it.
    if (!screen_.waitSoundSent(settings().soundOffWaitMs)) systemLog("sound off: a viewer is slow to take it");
}

int SystemSound::sendSoundfunction() {
    ++ticks_;
    uint64_t dropped = 0;
    server::SoundBuffer buffer = queue_.drain(&dropped);
    if (dropped) {
        droppedTotal_ += dropped;
        systemLog("sound: capture queue full, %llu blocks dropped (%llu in all)",
                  static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(droppedTotal_));
    }
    if (buffer.blockCount == 0) return 0;
    // In a quarter the sound is dropped; the viewers keep the sound switched on.
    if (state_.current_mode == 0) screen_.sendDataToClient(server::SoundMessage::Data, std::move(buffer));
    return 1;
}

}  // namespace zev::controller

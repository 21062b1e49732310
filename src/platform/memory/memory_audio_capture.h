// Audio capture fed by the test: each deliver() is one read of the sound
// server, made on the caller's thread (a test thread plays the audio thread).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture.h"

namespace zev::platform {

class MemoryAudioCapture : public AudioCapture {
public:
    AudioPresence probe(int timeoutMs) override;
    std::string start(BlockHandler onBlock, int timeoutMs) override;
    void stop() override;

    // One read of the sound server: handed on when it succeeded and holds
    // exactly one block; a short or failed read hands on nothing. True when
    // it was handed on.
    bool deliver(const std::vector<uint8_t>& read, bool readOk = true);
    bool running() const;

    // What probe() answers; start() fails with startError when it is set, and
    // with the presence's text when the monitor is not present.
    std::atomic<AudioPresence> presence{AudioPresence::Present};
    std::string startError;
    std::atomic<int> probes{0}, starts{0}, stops{0};

private:
    mutable std::mutex mutex_;  // held while a block is handed on: stop() waits for it
    BlockHandler handler_;
};

}  // namespace zev::platform

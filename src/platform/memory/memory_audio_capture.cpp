#include "platform/memory/memory_audio_capture.h"

namespace zev::platform {

AudioPresence MemoryAudioCapture::probe(int) {
    ++probes;
    return presence;
}

std::string MemoryAudioCapture::start(BlockHandler onBlock, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (presence != AudioPresence::Present) return presenceText(presence);
    if (!startError.empty()) return startError;
    ++starts;
    handler_ = std::move(onBlock);
    return {};
}

void MemoryAudioCapture::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handler_) return;
    ++stops;
    handler_ = nullptr;
}

bool MemoryAudioCapture::deliver(const std::vector<uint8_t>& read, bool readOk) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handler_ || !readOk || read.size() != kSoundBlockBytes) return false;
    handler_(read.data());
    return true;
}

bool MemoryAudioCapture::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_ != nullptr;
}

}  // namespace zev::platform

#include "media/sound_queue.h"

#include <cstring>

namespace zev::media {

SoundQueue::SoundQueue(size_t maxBlocks) : max_(maxBlocks < 1 ? 1 : maxBlocks) {}

bool SoundQueue::push(const uint8_t* pcm, size_t bytes) {
    if (!pcm || bytes != platform::kSoundBlockBytes) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.size() >= max_) {
        blocks_.pop_front();
        ++dropped_;
    }
    blocks_.emplace_back();
    std::memcpy(blocks_.back().data(), pcm, bytes);
    return true;
}

server::SoundBuffer SoundQueue::drain(uint64_t* dropped) {
    std::deque<Block> taken;
    uint64_t lost = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(blocks_);
        lost = dropped_;
        dropped_ = 0;
    }
    if (dropped) *dropped = lost;
    server::SoundBuffer buffer;
    buffer.blockCount = static_cast<uint32_t>(taken.size());
    buffer.length = buffer.blockCount * static_cast<uint32_t>(platform::kSoundBlockBytes);
    buffer.data.reserve(buffer.length);
    for (const Block& b : taken) buffer.data.insert(buffer.data.end(), b.begin(), b.end());
    return buffer;
}

void SoundQueue::clear() {
    std::deque<Block> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(blocks_);
    dropped_ = 0;
}

size_t SoundQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

}  // namespace zev::media

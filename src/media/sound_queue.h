// The capture queue of the system sound: the audio thread appends blocks of
// PCM, the sound timer takes them all at each tick as one buffer. It holds at
// most a fixed amount of sound; when full, the oldest block is dropped and
// counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "Server/sound_buffer.h"
#include "platform/audio_capture.h"

namespace zev::media {

class SoundQueue {
public:
    // Holds at most maxBlocks blocks (at least one).
    explicit SoundQueue(size_t maxBlocks);

    // Audio thread: appends a copy of one block; anything but exactly one
    // block's bytes is not sound and is not queued. False when not queued.
    bool push(const uint8_t* pcm, size_t bytes);
    // Timer: takes every queued block, in arrival order, as one buffer
    // (blockCount 0 when the queue was empty). `dropped` gets the blocks
    // dropped since the last drain.
    server::SoundBuffer drain(uint64_t* dropped = nullptr);
    // Frees every queued block.
    void clear();
    size_t size() const;
    size_t capacity() const { return max_; }

private:
    using Block = std::array<uint8_t, platform::kSoundBlockBytes>;
    mutable std::mutex mutex_;  // `soundUpdateMutex`
    std::deque<Block> blocks_;
    size_t max_;
    uint64_t dropped_ = 0;
};

}  // namespace zev::media

// Recording the sound this computer plays, in fixed blocks of PCM, for the
// sound sent to the gateway. The PulseAudio backend lives in platform/linux,
// an in-memory one for tests in platform/memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zev::platform {

// One block: 512 frames of interleaved stereo, 16-bit signed little-endian
// samples, 44100 frames a second.
inline constexpr size_t kSoundBlockBytes = 2048;
inline constexpr int kSoundRate = 44100;
inline constexpr int kSoundChannels = 2;
inline constexpr int kSoundBytesPerFrame = 4;

// Whole blocks in at most `ms` of sound (at least one).
inline size_t soundBlocksIn(int ms) {
    const long long frames = static_cast<long long>(ms) * kSoundRate / 1000;
    const long long blocks = frames * kSoundBytesPerFrame / static_cast<long long>(kSoundBlockBytes);
    return blocks < 1 ? 1 : static_cast<size_t>(blocks);
}

// Whether the computer's sound can be recorded at all.
enum class AudioPresence {
    Present,    // the sound server answers and its default output has a monitor source
    NoServer,   // no sound server answers
    NoMonitor,  // the server answers, but there is no default output or no monitor of it
};

const char* presenceText(AudioPresence presence);

class AudioCapture {
public:
    // Called on the capture thread with exactly kSoundBlockBytes of PCM; never
    // with a short or failed read.
    using BlockHandler = std::function<void(const uint8_t* block)>;

    virtual ~AudioCapture() = default;
    // Asks the sound server whether the default output's monitor exists,
    // waiting at most timeoutMs.
    virtual AudioPresence probe(int timeoutMs) = 0;
    // Starts recording the default output's monitor source (never any other
    // source) and calls onBlock with each block. "" when it runs; otherwise
    // why it could not start, and nothing runs.
    virtual std::string start(BlockHandler onBlock, int timeoutMs) = 0;
    // Stops recording and joins the capture thread: no onBlock runs once it
    // has returned. Nothing when not running.
    virtual void stop() = 0;
};

}  // namespace zev::platform

// What one tick of the sound timer hands to the screen server: the blocks of
// PCM that arrived since the last tick, in arrival order.
#pragma once

#include <cstdint>
#include <vector>

namespace zev::server {

struct SoundBuffer {
    uint32_t length = 0;        // bytes of data: 2048 x blockCount
    std::vector<uint8_t> data;  // 44100 Hz, 16-bit signed little-endian, stereo, interleaved
    uint32_t blockCount = 0;
};

// Which sound message a walk of the viewers sends.
enum class SoundMessage {
    On = 1,    // sound on (98) to each viewer not yet told
    Data = 2,  // sound data (99) to each viewer told
    Off = 3,   // sound off (97) to each viewer told
};

}  // namespace zev::server

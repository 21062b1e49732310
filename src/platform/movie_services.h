// The movie services the video checks use: whether a file opens as a movie,
// its duration, its tracks with their media type and four-character data
// format, and its box. Codes are big-endian four-character codes ('DIVX' is
// 0x44495658).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zev::platform {

constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

constexpr uint32_t kMediaVideo = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t kMediaSound = fourCC('s', 'o', 'u', 'n');

struct MovieTrack {
    uint32_t mediaType = 0;              // kMediaVideo, kMediaSound or another kind
    std::optional<uint32_t> dataFormat;  // none: its description could not be read
};

struct Movie {
    int64_t timeScale = 0;  // units per second
    int64_t duration = 0;   // in timeScale units
    std::vector<MovieTrack> tracks;
    int16_t boxTop = 0, boxLeft = 0, boxBottom = 0, boxRight = 0;
};

class MovieServices {
public:
    enum class Open { Ok, Failed, TimedOut };
    virtual ~MovieServices() = default;
    // True when the file looks like a movie these services can open.
    virtual bool canOpen(const std::string& path) = 0;
    // Opens the movie and reads what the checks need; gives up after `timeoutMs`.
    virtual Open open(const std::string& path, int timeoutMs, Movie& out) = 0;
};

// The FFmpeg (libavformat) backend.
std::shared_ptr<MovieServices> makeFfmpegMovieServices();

}  // namespace zev::platform

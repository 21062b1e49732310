// The checks a chosen video passes before the gateway is asked to play it:
// it opens in time, has a duration, has a video track and a sound track whose
// data formats the gateway's player takes (video: MPEG-4 under the DivX and
// Xvid family's tags, DIVX, DX50, XVID, FMP4 and their kin, or mpg1; sound
// ".mp3", Microsoft ADPCM "ms\0\2" or 16-bit little-endian PCM "sowt").
#pragma once

#include <cstdint>
#include <string>

#include "platform/movie_services.h"

namespace zev::media {

// Data formats of a movie's video and sound track; -1 where there is none.
struct MovieFormat {
    int64_t video = -1;
    int64_t sound = -1;
};

// The formats of the last video and the last sound track (logged).
MovieFormat doGetMovieFormat(const platform::Movie& movie);
// 1 both formats accepted, 2 only the video's, 3 only the sound's, -1 neither (logged).
int doVideoAudioFormatSelect(int64_t video, int64_t sound);
// "%02d:%02d:%02d" of whole seconds.
std::string hhmmss(int seconds);

struct MovieCheck {
    enum Result {
        Accepted,  // play it
        Alert,     // show `alertKey`
        Dropped,   // did not open in time: nothing is said
    };
    Result result = Dropped;
    std::string alertKey;     // "video_s4" ... "video_s9"
    int durationSeconds = 0;  // whole seconds (from the duration on)
    std::string displayTime;  // duration as hh:mm:ss
    bool fullHd = false;      // the movie's box is exactly 1920 wide
};

// Runs every check on `path` with the time limit `timeoutMs` for the opening.
MovieCheck checkMovie(platform::MovieServices& services, const std::string& path, int timeoutMs);

}  // namespace zev::media

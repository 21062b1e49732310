#include "media/movie_checks.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/system_log.h"

namespace zev::media {

using platform::fourCC;

MovieFormat doGetMovieFormat(const platform::Movie& movie) {
    MovieFormat f;
    if (movie.tracks.empty()) {
        systemLog("The Movie has no tracks.");
        return f;
    }
    for (const platform::MovieTrack& t : movie.tracks) {
        if (t.mediaType != platform::kMediaVideo && t.mediaType != platform::kMediaSound) continue;
        const bool video = t.mediaType == platform::kMediaVideo;
        if (!t.dataFormat) {
            systemLog(video ? "Get Media Sample Description for video error,error code: %d"
                            : "Get Media Sample Description for audio error,error code: %d",
                      -1);
            continue;
        }
        (video ? f.video : f.sound) = *t.dataFormat;  // a later track replaces an earlier one
    }
    systemLog("Format.VideoFormat:%lld Format.AudioFormat:%lld", static_cast<long long>(f.video),
              static_cast<long long>(f.sound));
    return f;
}

namespace {

// MPEG-4 video of the simple and advanced simple profiles (what DivX 4 and 5,
// Xvid and their kin write into an AVI) under the tags those encoders use:
// the gateway's DivX player plays them all. DIV3 and MP43 are an older,
// different codec and stay out, as do H.264 and the rest.
constexpr int64_t kMpeg4Tags[] = {
        fourCC('D', 'I', 'V', 'X'), fourCC('D', 'X', '5', '0'), fourCC('X', 'V', 'I', 'D'), fourCC('F', 'M', 'P', '4'),
        fourCC('M', 'P', '4', 'S'), fourCC('M', '4', 'S', '2'), fourCC('M', 'P', '4', 'V'), fourCC('X', 'V', 'I', 'X'),
        fourCC('3', 'I', 'V', '2'), fourCC('D', 'X', 'G', 'M'), fourCC('B', 'L', 'Z', '0'), fourCC('D', 'I', 'G', 'I'),
        fourCC('E', 'M', '4', 'A'), fourCC('E', 'P', 'H', 'V'), fourCC('H', 'D', 'X', '4'), fourCC('M', '4', 'C', 'C'),
        fourCC('R', 'M', 'P', '4'), fourCC('S', 'E', 'D', 'G'), fourCC('S', 'M', 'P', '4'), fourCC('U', 'M', 'P', '4'),
        fourCC('W', 'V', '1', 'F'), fourCC('Z', 'M', 'P', '4')};

}  // namespace

int doVideoAudioFormatSelect(int64_t video, int64_t sound) {
    const bool v = std::find(std::begin(kMpeg4Tags), std::end(kMpeg4Tags), video) != std::end(kMpeg4Tags) ||
                   video == fourCC('m', 'p', 'g', '1');
    const bool a = sound == fourCC('.', 'm', 'p', '3') || sound == fourCC('m', 's', '\0', '\2') ||
                   sound == fourCC('s', 'o', 'w', 't');
    systemLog("videocheck:%d audiocheck:%d", v ? 1 : 0, a ? 1 : 0);
    if (v && a) return 1;
    if (v) return 2;
    if (a) return 3;
    return -1;
}

std::string hhmmss(int seconds) {
    if (seconds < 0) seconds = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return buf;
}

MovieCheck checkMovie(platform::MovieServices& services, const std::string& path, int timeoutMs) {
    MovieCheck c;
    if (!services.canOpen(path)) {
        c.result = MovieCheck::Alert;
        c.alertKey = "video_s4";
        return c;
    }
    platform::Movie movie;
    const auto opened = services.open(path, timeoutMs, movie);
    if (opened == platform::MovieServices::Open::TimedOut) {
        systemLog("the video did not open within %d ms: dropped", timeoutMs);
        c.result = MovieCheck::Dropped;
        return c;
    }
    if (opened != platform::MovieServices::Open::Ok) {
        c.result = MovieCheck::Alert;
        c.alertKey = "video_s4";
        return c;
    }
    if (movie.timeScale <= 0 || movie.duration <= 0) {
        c.result = MovieCheck::Alert;
        c.alertKey = "video_s9";
        return c;
    }
    const int64_t d = movie.duration / movie.timeScale;
    c.durationSeconds = d > 0x7fffffff ? 0x7fffffff : static_cast<int>(d);
    c.displayTime = hhmmss(c.durationSeconds);
    const MovieFormat f = doGetMovieFormat(movie);
    c.result = MovieCheck::Alert;
    if (f.video == -1 || f.sound == -1) {
        c.alertKey = "video_s8";
        return c;
    }
    switch (doVideoAudioFormatSelect(f.video, f.sound)) {
    case 1:
        break;
    case 2:
        c.alertKey = "video_s5";
        return c;
    case 3:
        c.alertKey = "video_s6";
        return c;
    default:
        c.alertKey = "video_s7";
        return c;
    }
    c.result = MovieCheck::Accepted;
    c.fullHd = movie.boxRight == 1920;
    return c;
}

}  // namespace zev::media

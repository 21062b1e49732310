#include "media/movie_checks.h"

#include <cstdio>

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

int doVideoAudioFormatSelect(int64_t video, int64_t sound) {
    const bool v = video == fourCC('D', 'I', 'V', 'X') || video == fourCC('X', 'V', 'I', 'D') ||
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

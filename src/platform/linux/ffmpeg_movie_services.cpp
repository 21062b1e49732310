// Movie services on libavformat: the time limit is an interrupt callback, so a
// slow open ends inside the library by itself.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/bswap.h>
}

#include "platform/movie_services.h"

namespace zev::platform {
namespace {

using Clock = std::chrono::steady_clock;

int interrupted(void* deadline) { return Clock::now() >= *static_cast<Clock::time_point*>(deadline) ? 1 : 0; }

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7f; }

// The container's tag as a big-endian code when it is a four-character code.
std::optional<uint32_t> tagCode(uint32_t tag) {
    const uint32_t be = av_bswap32(tag);     // libavformat keeps tags little-endian
    if (tag <= 0xFFFF) return std::nullopt;  // a wave format number, not a code
    for (int s = 0; s < 32; s += 8)
        if (!printable(uint8_t(be >> s))) return std::nullopt;
    return be;
}

uint32_t videoFormat(const AVCodecParameters* p) {
    if (auto t = tagCode(p->codec_tag)) return *t;
    switch (p->codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
        return fourCC('m', 'p', 'g', '1');
    case AV_CODEC_ID_MPEG2VIDEO:
        return fourCC('m', 'p', 'g', '2');
    case AV_CODEC_ID_MPEG4:
        return fourCC('D', 'I', 'V', 'X');
    case AV_CODEC_ID_H264:
        return fourCC('a', 'v', 'c', '1');
    case AV_CODEC_ID_HEVC:
        return fourCC('h', 'v', 'c', '1');
    case AV_CODEC_ID_MJPEG:
        return fourCC('j', 'p', 'e', 'g');
    default:
        return fourCC('?', '?', '?', '?');
    }
}

uint32_t soundFormat(const AVCodecParameters* p) {
    switch (p->codec_id) {
    case AV_CODEC_ID_MP3:
        return fourCC('.', 'm', 'p', '3');
    case AV_CODEC_ID_ADPCM_MS:
        return fourCC('m', 's', '\0', '\2');
    case AV_CODEC_ID_PCM_S16LE:
        return fourCC('s', 'o', 'w', 't');
    case AV_CODEC_ID_PCM_S16BE:
        return fourCC('t', 'w', 'o', 's');
    case AV_CODEC_ID_AAC:
        return fourCC('m', 'p', '4', 'a');
    default:
        break;
    }
    if (auto t = tagCode(p->codec_tag)) return *t;
    return fourCC('?', '?', '?', '?');
}

class FfmpegMovieServices : public MovieServices {
public:
    FfmpegMovieServices() { av_log_set_level(AV_LOG_QUIET); }

    bool canOpen(const std::string& path) override {
        // Only regular files: a pipe or a device could block a read for good.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::vector<uint8_t> buf(4096 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const size_t n = std::fread(buf.data(), 1, 4096, f);
        std::fclose(f);
        AVProbeData pd{};
        pd.filename = path.c_str();
        pd.buf = buf.data();
        pd.buf_size = static_cast<int>(n);
        int score = 0;
        return av_probe_input_format3(&pd, 1, &score) != nullptr && score > AVPROBE_SCORE_RETRY;
    }

    Open open(const std::string& path, int timeoutMs, Movie& out) override {
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        AVFormatContext* ctx = avformat_alloc_context();
        if (!ctx) return Open::Failed;
        ctx->interrupt_callback.callback = interrupted;
        ctx->interrupt_callback.opaque = &deadline;
        if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
            // avformat_open_input frees the context on failure.
            return Clock::now() >= deadline ? Open::TimedOut : Open::Failed;
        }
        const int info = avformat_find_stream_info(ctx, nullptr);
        if (Clock::now() >= deadline) {
            avformat_close_input(&ctx);
            return Open::TimedOut;
        }
        (void)info;  // a file whose streams cannot all be read still has its tracks
        out = Movie{};
        out.timeScale = AV_TIME_BASE;
        out.duration = ctx->duration == AV_NOPTS_VALUE || ctx->duration < 0 ? 0 : ctx->duration;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters* p = ctx->streams[i]->codecpar;
            MovieTrack t;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
                t.mediaType = kMediaVideo;
                if (p->codec_id != AV_CODEC_ID_NONE) t.dataFormat = videoFormat(p);
                out.boxRight = static_cast<int16_t>(std::min(p->width, 32767));
                out.boxBottom = static_cast<int16_t>(std::min(p->height, 32767));
            } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
                t.mediaType = kMediaSound;
                if (p->codec_id != AV_CODEC_ID_NONE) t.dataFormat = soundFormat(p);
            } else {
                t.mediaType = p->codec_type == AVMEDIA_TYPE_SUBTITLE ? fourCC('s', 'b', 't', 'l')
                                                                     : fourCC('d', 'a', 't', 'a');
                t.dataFormat = 0;
            }
            out.tracks.push_back(t);
        }
        avformat_close_input(&ctx);
        return Open::Ok;
    }
};

}  // namespace

std::shared_ptr<MovieServices> makeFfmpegMovieServices() { return std::make_shared<FfmpegMovieServices>(); }

}  // namespace zev::platform

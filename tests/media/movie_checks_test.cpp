// The checks of a chosen video, on small movies ffmpeg makes at test time
// (read through libavformat) and on movies described in memory for what
// ffmpeg cannot make (no duration, unreadable descriptions, slow opening).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/movie_checks.h"
#include "platform/memory/memory_movie_services.h"
#include "platform/movie_services.h"

namespace fs = std::filesystem;
using zev::media::checkMovie;
using zev::media::MovieCheck;
using zev::platform::fourCC;

namespace {

struct FileCase {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg output options
    const char* alert;   // "" when accepted
    bool fullHd;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FfmpegMovies : public ::testing::TestWithParam<FileCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::path(::testing::TempDir()) / ("zev-movies-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Makes a two-second movie: a test picture and, unless `encode` says "-an", a tone.
    static std::string make(const std::string& file, const std::string& encode, const std::string& size = "160x120") {
        const std::string out = (dir_ / file).string();
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
                                ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 " + encode + " '" +
                                out + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
        return out;
    }
    static inline fs::path dir_;
};

TEST_P(FfmpegMovies, AreCheckedAsTheGatewaysPlayerNeeds) {
    const FileCase& c = GetParam();
    const std::string path = make(c.file, c.encode, c.fullHd ? "1920x1080" : "160x120");
    auto services = zev::platform::makeFfmpegMovieServices();
    const MovieCheck r = checkMovie(*services, path, 6000);
    if (std::string(c.alert).empty()) {
        EXPECT_EQ(r.result, MovieCheck::Accepted) << r.alertKey;
        EXPECT_EQ(r.durationSeconds, 2);
        EXPECT_EQ(r.displayTime, "00:00:02");
    } else {
        EXPECT_EQ(r.result, MovieCheck::Alert);
        EXPECT_EQ(r.alertKey, c.alert);
    }
    EXPECT_EQ(r.fullHd, c.fullHd);
}

INSTANTIATE_TEST_SUITE_P(
        Movies, FfmpegMovies,
        ::testing::Values(
                FileCase{"DivxWithPcm", "divx-pcm.avi", "-c:v mpeg4 -vtag DIVX -c:a pcm_s16le", "", false},
                FileCase{"XvidWithMp3", "xvid-mp3.avi", "-c:v mpeg4 -vtag XVID -c:a libmp3lame", "", false},
                FileCase{"Mpeg1WithMsAdpcm", "mpg1-adpcm.avi", "-c:v mpeg1video -c:a adpcm_ms", "", false},
                FileCase{"Mpeg1ProgramStreamWithMp3", "mpg1-mp3.mpg", "-c:v mpeg1video -c:a libmp3lame", "", false},
                FileCase{"PcmInQuickTimeContainer", "divx-sowt.mov", "-c:v mpeg4 -vtag DIVX -c:a pcm_s16le", "", false},
                FileCase{"FullHdDivx", "divx-1920.avi", "-c:v mpeg4 -vtag DIVX -q:v 31 -c:a pcm_s16le", "", true},
                FileCase{"DivxWithoutSound", "divx-only.avi", "-c:v mpeg4 -vtag DIVX -an", "video_s8", false},
                FileCase{"XvidWithoutSound", "xvid-only.avi", "-c:v mpeg4 -vtag XVID -an", "video_s8", false},
                FileCase{"Mpeg1WithoutSound", "mpg1-only.mpg", "-c:v mpeg1video -an", "video_s8", false},
                FileCase{"H264WithoutSound", "h264-only.mp4", "-c:v libx264 -an", "video_s8", false},
                FileCase{"Mp3WithoutVideo", "sound-only.mp3", "-vn -c:a libmp3lame", "video_s8", false},
                FileCase{"PcmWithoutVideo", "sound-only.wav", "-vn -c:a pcm_s16le", "video_s8", false},
                FileCase{"XvidWithMsAdpcm", "xvid-adpcm.avi", "-c:v mpeg4 -vtag XVID -c:a adpcm_ms", "", false},
                FileCase{"Mpeg1WithPcm", "mpg1-pcm.avi", "-c:v mpeg1video -c:a pcm_s16le", "", false},
                FileCase{"DivxWithMp3", "divx-mp3.avi", "-c:v mpeg4 -vtag DIVX -c:a libmp3lame", "", false},
                FileCase{"H264WithMp3", "h264-mp3.avi", "-c:v libx264 -c:a libmp3lame", "video_s6", false},
                FileCase{"Mpeg1WithAac", "mpg1-aac.mkv", "-c:v mpeg1video -c:a aac", "video_s5", false},
                FileCase{"Mpeg2WithMp3", "mpg2-mp3.mpg", "-c:v mpeg2video -c:a libmp3lame", "video_s6", false},
                FileCase{"DivxWithAac", "divx-aac.avi", "-c:v mpeg4 -vtag DIVX -c:a aac", "video_s5", false},
                FileCase{"H264WithPcm", "h264-sowt.mov", "-c:v libx264 -c:a pcm_s16le", "video_s6", false},
                FileCase{"H264WithAac", "h264-aac.mp4", "-c:v libx264 -c:a aac", "video_s7", false},
                FileCase{"Mpeg4InMp4", "mp4v-mp3.mp4", "-c:v mpeg4 -c:a libmp3lame", "video_s6", false},
                // The DivX family under the tags its encoders write into an AVI.
                FileCase{"Divx5WithMp3", "dx50-mp3.avi", "-c:v mpeg4 -vtag DX50 -c:a libmp3lame", "", false},
                FileCase{"Divx5WithPcm", "dx50-pcm.avi", "-c:v mpeg4 -vtag DX50 -c:a pcm_s16le", "", false},
                FileCase{"FfmpegMpeg4WithMp3", "fmp4-mp3.avi", "-c:v mpeg4 -vtag FMP4 -c:a libmp3lame", "", false},
                FileCase{"IsoMpeg4WithMp3", "mp4s-mp3.avi", "-c:v mpeg4 -vtag MP4S -c:a libmp3lame", "", false},
                FileCase{"Mpeg4V2WithMsAdpcm", "m4s2-adpcm.avi", "-c:v mpeg4 -vtag M4S2 -c:a adpcm_ms", "", false},
                FileCase{"ThreeIvxWithMp3", "3iv2-mp3.avi", "-c:v mpeg4 -vtag 3IV2 -c:a libmp3lame", "", false},
                FileCase{"XvidVariantWithMp3", "xvix-mp3.avi", "-c:v mpeg4 -vtag XVIX -c:a libmp3lame", "", false},
                FileCase{"Divx5WithoutSound", "dx50-only.avi", "-c:v mpeg4 -vtag DX50 -an", "video_s8", false},
                FileCase{"Divx5WithAac", "dx50-aac.avi", "-c:v mpeg4 -vtag DX50 -c:a aac", "video_s5", false},
                FileCase{"FullHdDivx5", "dx50-1920.avi", "-c:v mpeg4 -vtag DX50 -q:v 31 -c:a pcm_s16le", "", true},
                // Other codecs stay refused, whatever their tag says.
                FileCase{"Divx3IsAnotherCodec", "div3-mp3.avi", "-c:v msmpeg4 -vtag DIV3 -c:a libmp3lame", "video_s6",
                         false},
                FileCase{"H264TaggedH264", "h264-tag-mp3.avi", "-c:v libx264 -vtag H264 -c:a libmp3lame", "video_s6",
                         false},
                FileCase{"H264TaggedAvc1", "avc1-mp3.avi", "-c:v libx264 -vtag AVC1 -c:a libmp3lame", "video_s6",
                         false},
                FileCase{"H264TaggedX264WithAac", "x264-aac.avi", "-c:v libx264 -vtag X264 -c:a aac", "video_s7",
                         false}),
        [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

TEST(FfmpegMovieServices, RefusesWhatIsNoMovieAndKeepsTheTimeLimit) {
    auto services = zev::platform::makeFfmpegMovieServices();
    const std::string text = ::testing::TempDir() + "zev-not-a-movie-" + std::to_string(::getpid()) + ".avi";
    std::ofstream(text) << "this is plain text, not a movie\n";
    MovieCheck r = checkMovie(*services, text, 6000);
    EXPECT_EQ(r.alertKey, "video_s4");
    r = checkMovie(*services, "/nonexistent/movie.avi", 6000);
    EXPECT_EQ(r.alertKey, "video_s4");
    // A pipe could block a read for good: never opened.
    EXPECT_FALSE(services->canOpen("/dev/zero"));
    std::remove(text.c_str());

    const std::string movie = ::testing::TempDir() + "zev-limit-" + std::to_string(::getpid()) + ".avi";
    const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
            "-i sine -t 1 -c:v mpeg4 -vtag DIVX -c:a pcm_s16le '" +
            movie + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A limit that has passed before the first read: the opening ends inside the library.
    zev::platform::Movie m;
    EXPECT_EQ(services->open(movie, 0, m), zev::platform::MovieServices::Open::TimedOut);
    r = checkMovie(*services, movie, 0);
    EXPECT_EQ(r.result, MovieCheck::Dropped);
    EXPECT_EQ(r.alertKey, "");
    std::remove(movie.c_str());
}

// ---- movies described in memory

zev::platform::Movie movie(int64_t scale, int64_t duration, std::vector<zev::platform::MovieTrack> tracks,
                           int16_t right = 640) {
    zev::platform::Movie m;
    m.timeScale = scale;
    m.duration = duration;
    m.tracks = std::move(tracks);
    m.boxRight = right;
    m.boxBottom = 480;
    return m;
}

const zev::platform::MovieTrack kDivx{zev::platform::kMediaVideo, fourCC('D', 'I', 'V', 'X')};
const zev::platform::MovieTrack kH264{zev::platform::kMediaVideo, fourCC('a', 'v', 'c', '1')};
const zev::platform::MovieTrack kSowt{zev::platform::kMediaSound, fourCC('s', 'o', 'w', 't')};
const zev::platform::MovieTrack kAac{zev::platform::kMediaSound, fourCC('m', 'p', '4', 'a')};
const zev::platform::MovieTrack kBadVideo{zev::platform::kMediaVideo, std::nullopt};

TEST(MovieChecks, EveryAlertOfTheTable) {
    zev::platform::MemoryMovieServices s;
    s.addNonMovie("/text");
    s.add("/zero-duration", movie(600, 0, {kDivx, kSowt}));
    s.add("/zero-scale", movie(0, 1000, {kDivx, kSowt}));
    s.add("/no-tracks", movie(600, 6000, {}));
    s.add("/unreadable-video", movie(600, 6000, {kBadVideo, kSowt}));
    s.add("/h264-aac", movie(600, 6000, {kH264, kAac}));
    s.add("/slow", movie(600, 6000, {kDivx, kSowt}), 200);
    struct Row {
        const char* path;
        MovieCheck::Result result;
        const char* key;
    } rows[] = {
            {"/text", MovieCheck::Alert, "video_s4"},          {"/missing", MovieCheck::Alert, "video_s4"},
            {"/zero-duration", MovieCheck::Alert, "video_s9"}, {"/zero-scale", MovieCheck::Alert, "video_s9"},
            {"/no-tracks", MovieCheck::Alert, "video_s8"},     {"/unreadable-video", MovieCheck::Alert, "video_s8"},
            {"/h264-aac", MovieCheck::Alert, "video_s7"},      {"/slow", MovieCheck::Dropped, ""},
    };
    for (const Row& r : rows) {
        const MovieCheck c = checkMovie(s, r.path, 50);
        EXPECT_EQ(c.result, r.result) << r.path;
        EXPECT_EQ(c.alertKey, r.key) << r.path;
    }
    EXPECT_EQ(checkMovie(s, "/slow", 5000).result, MovieCheck::Accepted);
}

TEST(MovieChecks, DurationIsTruncatedAndALaterTrackReplacesAnEarlierOne) {
    zev::platform::MemoryMovieServices s;
    // 125.9 s at a time scale of 600.
    s.add("/m", movie(600, 125 * 600 + 540, {kH264, kAac, kDivx, kSowt}, 1920));
    const MovieCheck c = checkMovie(s, "/m", 1000);
    EXPECT_EQ(c.result, MovieCheck::Accepted);
    EXPECT_EQ(c.durationSeconds, 125);
    EXPECT_EQ(c.displayTime, "00:02:05");
    EXPECT_TRUE(c.fullHd);
    EXPECT_EQ(zev::media::hhmmss(3 * 3600 + 7 * 60 + 9), "03:07:09");
}

TEST(MovieChecks, FormatSelection) {
    using zev::media::doVideoAudioFormatSelect;
    const int64_t msAdpcm = fourCC('m', 's', 0, 2), mp3 = fourCC('.', 'm', 'p', '3');
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('X', 'V', 'I', 'D'), msAdpcm), 1);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('m', 'p', 'g', '1'), mp3), 1);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('D', 'I', 'V', 'X'), fourCC('t', 'w', 'o', 's')), 2);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('d', 'i', 'v', 'x'), mp3), 3);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('D', 'X', '5', '0'), mp3), 1);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('F', 'M', 'P', '4'), fourCC('s', 'o', 'w', 't')), 1);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('M', 'P', '4', '3'), mp3), 3);
    EXPECT_EQ(doVideoAudioFormatSelect(fourCC('W', 'M', 'V', '3'), mp3), 3);
    EXPECT_EQ(doVideoAudioFormatSelect(-1, -1), -1);
}

}  // namespace

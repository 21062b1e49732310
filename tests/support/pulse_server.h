// A private PulseAudio server for sound tests: started by the test on a
// socket of its own (no system or user configuration, never exits on idle),
// with a null sink as its default output, and stopped when the object goes.
// Also a tone player (pacat) and the measure of how much of a recording is a
// given tone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zev::test {

class PulseServer {
public:
    // True when the pulseaudio program is installed (tests skip otherwise).
    static bool installed();
    // Starts a server; withSink false gives one without any output (so
    // without a monitor source). Check ok().
    explicit PulseServer(bool withSink = true);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    // "unix:<socket>", the value for PULSE_SERVER.
    std::string server() const { return "unix:" + socket_; }
    // Points this process's PulseAudio clients at this server (PULSE_SERVER);
    // the destructor points them back where they were.
    void useInThisProcess();
    // The null sink's name (its monitor is "<sink>.monitor").
    static const char* sinkName() { return "zevtest"; }

    // Plays raw s16le stereo 44100 Hz PCM into the sink with pacat, from a
    // file written here; plays until stopTone() (or the object goes).
    bool playTone(const std::vector<uint8_t>& pcm);
    void stopTone();

private:
    pid_t pid_ = -1;
    pid_t player_ = -1;
    std::string dir_, socket_, error_;
    bool hadServerEnv_ = false;
    std::string oldServerEnv_;
    bool usedHere_ = false;
};

// Interleaved stereo s16le PCM: a sine of leftHz on the left, rightHz on the
// right, `seconds` long at 44100 Hz, at `amplitude` of full scale.
std::vector<uint8_t> makeTone(double leftHz, double rightHz, double seconds, double amplitude = 0.5);
// Share (0 to 1) of the energy of one channel (0 left, 1 right) of
// interleaved s16le stereo PCM that lies at hz (the median over short windows).
double toneShare(const std::vector<uint8_t>& pcm, int channel, double hz);
// Root-mean-square level of one channel, in sample units.
double channelRms(const std::vector<uint8_t>& pcm, int channel);

}  // namespace zev::test

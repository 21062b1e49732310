#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_end.h"
#include "support/event_wait.h"

namespace zev::test {
namespace {

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string file = dirs.substr(at, end - at) + "/" + program;
        if (access(file.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool socketAnswers(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& logFile) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

void stopChild(pid_t& pid) {
    if (pid <= 0) return;
    endChild(pid);
    pid = -1;
}

}  // namespace

bool PulseServer::installed() { return onPath("pulseaudio"); }

PulseServer::PulseServer(bool withSink) {
    char tmpl[] = "/tmp/zev-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/runtime");
    std::filesystem::create_directories(dir_ + "/home");
    socket_ = dir_ + "/native";
    const char* path = std::getenv("PATH");
    // Its own runtime folder and home: nothing of the system's or the user's
    // configuration or running server is used.
    std::vector<std::string> env{"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + dir_ + "/home",
                                 "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                 "PULSE_RUNTIME_PATH=" + dir_ + "/runtime/pulse",
                                 "XDG_CONFIG_HOME=" + dir_ + "/home/.config"};
    std::vector<std::string> argv{"pulseaudio",          "--daemonize=no",    "-n",
                                  "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                  "--log-target=stderr", "--system=no"};
    if (withSink)
        argv.push_back(std::string("--load=module-null-sink sink_name=") + sinkName() +
                       " rate=44100 format=s16le channels=2");
    argv.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_);
    pid_ = spawn(argv, env, dir_ + "/pulseaudio.log");
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kEventCeiling;
    while (!socketAnswers(socket_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "pulseaudio ended at start (see " + dir_ + "/pulseaudio.log)";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stopChild(pid_);
            error_ = "pulseaudio did not open its socket";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseServer::~PulseServer() {
    stopTone();
    if (usedHere_) {
        if (hadServerEnv_)
            setenv("PULSE_SERVER", oldServerEnv_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    stopChild(pid_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void PulseServer::useInThisProcess() {
    if (!usedHere_) {
        const char* old = std::getenv("PULSE_SERVER");
        hadServerEnv_ = old != nullptr;
        if (old) oldServerEnv_ = old;
        usedHere_ = true;
    }
    setenv("PULSE_SERVER", server().c_str(), 1);
}

bool PulseServer::playTone(const std::vector<uint8_t>& pcm) {
    stopTone();
    const std::string file = dir_ + "/tone.raw";
    std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    const char* path = std::getenv("PATH");
    std::vector<std::string> env{"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + dir_ + "/home",
                                 "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "PULSE_SERVER=" + server()};
    player_ = spawn({"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                     std::string("--device=") + sinkName(), file},
                    env, dir_ + "/pacat.log");
    return player_ > 0;
}

void PulseServer::stopTone() { stopChild(player_); }

std::vector<uint8_t> makeTone(double leftHz, double rightHz, double seconds, double amplitude) {
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        for (int c = 0; c < 2; ++c) {
            const double hz = c == 0 ? leftHz : rightHz;
            const auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * t)));
            pcm[i * 4 + c * 2] = static_cast<uint8_t>(v & 0xFF);
            pcm[i * 4 + c * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

namespace {
double sampleAt(const std::vector<uint8_t>& pcm, size_t frame, int channel) {
    const size_t at = frame * 4 + static_cast<size_t>(channel) * 2;
    return static_cast<int16_t>(static_cast<uint16_t>(pcm[at] | pcm[at + 1] << 8));
}
}  // namespace

double toneShare(const std::vector<uint8_t>& pcm, int channel, double hz) {
    // Window by window, the projection onto the tone's sine and cosine against
    // the window's energy; the median over the windows that hold sound, so a
    // gap the player left on a loaded machine (a phase jump inside one
    // window) doesn't decide the result.
    constexpr size_t kWindow = 2048;
    const size_t frames = pcm.size() / 4;
    std::vector<double> shares;
    for (size_t start = 0; start + kWindow <= frames; start += kWindow) {
        double s = 0, c = 0, energy = 0;
        for (size_t i = 0; i < kWindow; ++i) {
            const double x = sampleAt(pcm, start + i, channel);
            const double w = 2 * M_PI * hz * static_cast<double>(i) / 44100.0;
            s += x * std::sin(w);
            c += x * std::cos(w);
            energy += x * x;
        }
        if (energy <= 0) continue;
        shares.push_back(2.0 * (s * s + c * c) / static_cast<double>(kWindow) / energy);
    }
    if (shares.empty()) return 0;
    std::sort(shares.begin(), shares.end());
    return shares[shares.size() / 2];
}

double channelRms(const std::vector<uint8_t>& pcm, int channel) {
    const size_t frames = pcm.size() / 4;
    if (frames == 0) return 0;
    double energy = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = sampleAt(pcm, i, channel);
        energy += x * x;
    }
    return std::sqrt(energy / static_cast<double>(frames));
}

}  // namespace zev::test

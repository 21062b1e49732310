#include "support/xserver.h"
#include "support/child_end.h"
#include "support/event_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zev::test {
namespace {

std::string makeTempDir() {
    char tmpl[] = "/tmp/zev-xserver-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

}  // namespace

XServer XServer::xvfb(int width, int height, int depth, const std::vector<std::string>& extraArgs) {
    XServer s;
    std::vector<std::string> argv{
            "Xvfb",      "-screen",
            "0",         std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
            "-nolisten", "tcp",
            "-noreset",  "+extension",
            "RANDR"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    s.launch(std::move(argv));
    return s;
}

XServer XServer::dummyXorg(const std::vector<std::string>& modes) {
    XServer s;
    s.tempDir_ = makeTempDir();
    if (s.tempDir_.empty()) {
        s.error_ = "no temporary folder";
        return s;
    }
    // Modelines are computed by the server from the names through the dummy
    // driver's built-in VESA list; we only list the wanted names.
    std::string modeList;
    for (const auto& m : modes) modeList += " \"" + m + "\"";
    const std::string conf = s.tempDir_ + "/xorg.conf";
    std::ofstream(conf) << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                           "  VideoRam 256000\nEndSection\n"
                           "Section \"Monitor\"\n  Identifier \"mon\"\n  HorizSync 5.0-1000.0\n"
                           "  VertRefresh 5.0-200.0\nEndSection\n"
                           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
                           "  Monitor \"mon\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
                           "    Depth 24\n    Modes"
                        << modeList
                        << "\n    Virtual 1920 1200\n  EndSubSection\nEndSection\n"
                           "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                           "  Option \"DontVTSwitch\" \"true\"\nEndSection\n";
    s.launch({"Xorg", "-config", conf, "-logfile", s.tempDir_ + "/xorg.log", "-nolisten", "tcp", "-noreset",
              "-novtswitch", "-sharevts"});
    return s;
}

void XServer::launch(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    argv.push_back("-displayfd");
    argv.push_back(std::to_string(fds[1]));
    pid_ = fork();
    if (pid_ == 0) {
        // The write end must survive exec; everything else stays close-on-exec.
        fcntl(fds[1], F_SETFD, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kEventCeiling;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        error_ = argv[0] + " did not start";
        endChild(pid_);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
}

XServer::XServer(XServer&& o) noexcept
    : pid_(o.pid_), display_(std::move(o.display_)), error_(std::move(o.error_)), tempDir_(std::move(o.tempDir_)) {
    o.pid_ = -1;
    o.tempDir_.clear();
}

XServer::~XServer() {
    if (pid_ > 0) endChild(pid_);
    if (!tempDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}

}  // namespace zev::test

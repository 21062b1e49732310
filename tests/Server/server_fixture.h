// Shared set-up of the screen-server tests: a log of the server's own in
// memory, a private trace file, short time-outs, recording input and power
// services, and a clean viewer list after every test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Server/keyboard.h"
#include "Server/power_management.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/screen_server.h"
#include "Server/server_main.h"
#include "Server/server_state.h"
#include "Server/viewer_threads.h"
#include "gateway/rfb_viewer.h"
#include "platform/memory/memory_input_injector.h"
#include "platform/memory/memory_log_sink.h"
#include "platform/memory/memory_power.h"
#include "platform/settings.h"
#include "support/child_end.h"
#include "support/event_wait.h"

namespace zev::test {

// Polls `pred` until it holds or `ms` pass.
inline bool waitFor(const std::function<bool()>& pred, int ms = kEventCeilingMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zev-server-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        auto& s = settings();
        s.logFile = dir_ + "/ZEV.log";  // for the tests of the log file itself
        s.traceFile = dir_ + "/sjclog.txt";
        // Time budgets a busy machine can't trip; the tests of the budgets set their own.
        s.connectTimeoutMs = 30000;
        s.viewerWriteStepMs = 1000;
        s.viewerMaxWaitMs = 30000;
        s.scrollWheelScaling = 0.0;
        useSettings(s);
        injector_ = std::make_shared<platform::MemoryInputInjector>();
        power_ = std::make_shared<platform::MemoryPowerService>();
        buildServer();
    }

    // The test's own settings, made before its server is built: a server
    // takes the settings when it is built.
    virtual void useSettings(Settings&) {}

    // Builds the test's server anew (before any viewer) with the settings as
    // they are now: capturing from
    // `capture`, with the recording power service and `injector` (none: the
    // recording one).
    void buildServer(platform::CaptureServices capture = {}, std::shared_ptr<platform::InputInjector> injector = {}) {
        if (!injector) injector = injector_;
        if (server_) server::rfbDimmingShutdown(serverState());
        server_.reset();
        log_ = std::make_shared<platform::MemoryLogSink>();
        server_ = std::make_unique<server::ScreenServer>(
                platform::ServerServices{std::move(capture), std::move(injector), power_, log_});
        server::rfbServerSetup(serverState());
        // The set-up's own lines are not what a test checks.
        log_->clear();
        server::rfbDimmingInit(serverState());
        server::setRunThreadBodies(serverState(), nullptr, nullptr);
    }

    void TearDown() override {
        server::rfbCloseAllClients(serverState());
        EXPECT_TRUE(waitFor(
                [this] {
                    return server::rfbViewerThreadCount(serverState()) == 0 &&
                           server::rfbClientCount(serverState()) == 0;
                },
                10000))
                << "viewer threads left running";
        server::setRunThreadBodies(serverState(), nullptr, nullptr);
        server::rfbDimmingShutdown(serverState());
        server_.reset();
        std::system(("rm -rf " + dir_).c_str());
    }

    // What the test's server has logged since its set-up.
    std::string log() const { return log_->text(); }
    // The state of the test's own server.
    server::ServerState& serverState() { return server_->state(); }

    // Connects the server to `viewer` and accepts the connection.
    void connect(gateway::RfbViewer& viewer) {
        ASSERT_TRUE(viewer.ok());
        server::connectReverseClient(serverState(), viewer.address(), viewer.port());
        ASSERT_TRUE(viewer.accept());
    }
    // Connects and completes the handshake (RFB 3.<minor>).
    void connectAndInit(gateway::RfbViewer& viewer, int minor = 8) {
        connect(viewer);
        gateway::RfbViewer::ServerInit init;
        ASSERT_TRUE(viewer.handshake(init, minor));
    }

    // TigerVNC's viewer listening on 127.0.0.1, connected to by the server.
    struct ListeningViewer {
        pid_t pid = -1;
        uint16_t port = 0;
        std::string output;  // what the viewer printed, for failure messages
    };
    // Starts TigerVNC's viewer listening on a free port of 127.0.0.1 on X
    // display `display` (its settings in our temporary folder) and connects
    // the server to it. The port is free only when probed: a busy machine's
    // own connections can take it before the viewer binds, and the viewer
    // then exits, so a viewer that ends is started again on another port.
    bool connectToNewListeningViewer(const std::string& display, ListeningViewer& v,
                                     const std::vector<std::string>& extraArgs = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            v.port = freeListeningPort();
            const std::string out = dir_ + "/vncviewer-" + std::to_string(attempt) + ".txt";
            v.pid = startListeningVncViewer(display, v.port, out, extraArgs);
            if (v.pid <= 0) return false;
            const bool connected = connectToListeningViewer(v.port, v.pid);
            v.output = readFile(out);
            if (connected) return true;
            int status = 0;
            if (::waitpid(v.pid, &status, WNOHANG) != v.pid) {  // alive yet never listening
                endViewer(v);
                return false;
            }
        }
        return false;
    }
    // Ends the viewer process.
    static void endViewer(const ListeningViewer& v) { endChild(v.pid); }

private:
    // A port the viewer can listen on: below the kernel's range for
    // connections' own ports (which a busy machine's connections take from
    // the range at any time, on any address) and free on every address of
    // both families, as the viewer listens on all of them.
    static uint16_t freeListeningPort() {
        static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u};
        for (;;) {
            const uint16_t port = static_cast<uint16_t>(20000 + next++ % 12000);
            bool free = true;
            for (int family : {AF_INET, AF_INET6}) {
                const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;  // no such family here
                int on = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                sockaddr_storage a{};
                socklen_t len = 0;
                if (family == AF_INET) {
                    auto* in = reinterpret_cast<sockaddr_in*>(&a);
                    in->sin_family = AF_INET;
                    in->sin_port = htons(port);
                    len = sizeof *in;
                } else {
                    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
                    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
                    in6->sin6_family = AF_INET6;
                    in6->sin6_port = htons(port);
                    len = sizeof *in6;
                }
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 && errno != EADDRNOTAVAIL) free = false;
                ::close(fd);
            }
            if (free) return port;
        }
    }
    pid_t startListeningVncViewer(const std::string& display, uint16_t port, const std::string& outputFile,
                                  const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args{"vncviewer", "-listen", std::to_string(port), "-SecurityTypes", "None"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/usr/bin/vncviewer", argv.data());
            _exit(127);
        }
        return pid;
    }
    // Connects the server to the viewer listening on 127.0.0.1:`port`; the
    // viewer takes a while to listen, so this tries again until it accepts
    // or its process `pid` ends.
    bool connectToListeningViewer(uint16_t port, pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventCeilingMs);
        while (std::chrono::steady_clock::now() < end) {
            server::connectReverseClient(serverState(), "127.0.0.1", port);
            // The attempt's thread ends at once when refused, or serves the viewer.
            waitFor([this] {
                return server::rfbViewerThreadCount(serverState()) == 0 || server::rfbClientCount(serverState()) > 0;
            });
            if (server::rfbClientCount(serverState()) > 0) return true;
            siginfo_t info{};
            if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

protected:
    // True when the record's connection goes to `viewer` (its address and
    // port: viewers on different addresses may listen on the same port).
    static bool connectsTo(const server::rfbClientRec& cl, const gateway::RfbViewer& viewer) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        char address[INET_ADDRSTRLEN] = {0};
        return getpeername(cl.socket(), reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
               ntohs(a.sin_port) == viewer.port() && inet_ntop(AF_INET, &a.sin_addr, address, sizeof address) &&
               viewer.address() == address;
    }
    // Runs fn on the record whose connection goes to `viewer` (under the list mutex).
    template <typename Fn>
    bool withRecord(const gateway::RfbViewer& viewer, Fn fn) {
        bool found = false;
        auto* it = server::rfbGetClientIterator(serverState());
        while (server::rfbClientRec* cl = server::rfbClientIteratorNext(it)) {
            if (connectsTo(*cl, viewer)) {
                fn(cl);
                found = true;
                break;
            }
        }
        server::rfbReleaseClientIterator(it);
        return found;
    }
    // The viewer's record; valid while the viewer stays connected. Locks of
    // the record are taken after the list mutex is released (lock order).
    server::rfbClientRec* recordOf(const gateway::RfbViewer& viewer) {
        server::rfbClientRec* rec = nullptr;
        withRecord(viewer, [&](server::rfbClientRec* cl) { rec = cl; });
        return rec;
    }
    // The viewer's record, kept alive for as long as the caller holds it
    // (null when the viewer has none).
    std::shared_ptr<server::rfbClientRec> sharedRecordOf(const gateway::RfbViewer& viewer) {
        for (auto& record : server::rfbClientSnapshot(serverState()))
            if (connectsTo(*record, viewer)) return record;
        return nullptr;
    }

    // Two viewers of one run, `good` (the first) and `stalled`, each past its
    // first update; then `stalled` stops reading. `first` holds the good
    // viewer's record, whose frame the test marks, so a marking thread never
    // touches a record torn down under it.
    struct StalledRun {
        gateway::RfbViewer good{"127.0.0.2"}, stalled{"127.0.0.3"};
        std::shared_ptr<server::rfbClientRec> first;
        std::vector<gateway::RfbViewer::Rect> rects;

        ~StalledRun() { stopMarking(); }
        // Marks the whole frame every 20 ms on a thread of its own.
        void startMarking() {
            marker_ = std::thread([this] {
                while (!stop_) {
                    server::rfbMarkWholeFrame(first.get());
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        void stopMarking() {
            stop_ = true;
            if (marker_.joinable()) marker_.join();
        }

    private:
        std::atomic<bool> stop_{false};
        std::thread marker_;
    };
    void startStalledRun(StalledRun& run) {
        connectAndInit(run.good);
        ASSERT_TRUE(run.good.readUpdate(run.rects));
        connectAndInit(run.stalled);
        ASSERT_TRUE(run.stalled.readUpdate(run.rects));
        ASSERT_TRUE(run.good.readUpdate(run.rects));
        run.first = sharedRecordOf(run.good);
        ASSERT_NE(run.first, nullptr);
        run.stalled.pauseReading();
    }
    // With the run's frame marked over and over, the output thread ends up
    // blocked in an update's write to the stalled viewer, the good one
    // waiting behind it. True once that is seen: an update is being written
    // to the stalled viewer and its connection takes no more bytes.
    bool blockInStalledWrite(StalledRun& run) {
        run.startMarking();
        return waitFor([&] {
            bool blocked = false;
            withRecord(run.stalled, [&](server::rfbClientRec* cl) {
                pollfd p{cl->socket(), POLLOUT, 0};
                blocked = cl->inUpdate() && ::poll(&p, 1, 0) == 0;
            });
            return blocked;
        });
    }

    // Protocol state of the viewer's record (-1 when it has none).
    int stateOf(const gateway::RfbViewer& viewer) {
        int state = -1;
        withRecord(viewer, [&](server::rfbClientRec* cl) { state = cl->protocolState; });
        return state;
    }

    std::string dir_;
    std::shared_ptr<platform::MemoryInputInjector> injector_;
    std::shared_ptr<platform::MemoryPowerService> power_;
    std::shared_ptr<platform::MemoryLogSink> log_;  // the log of the test's server
    std::unique_ptr<server::ScreenServer> server_;  // the test's own
};

}  // namespace zev::test

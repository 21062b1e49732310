// zev-sim-gateway as a user runs it: its options for the login code, open
// login and confirming the present mode, and every line it prints reaching a
// pipe at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "support/event_wait.h"

namespace {

using zev::gateway::DiscoveryGateway;
using zev::test::ControlGateway;

// The program with its output on a pipe; ended (SIGTERM) with the object.
class SimGateway {
public:
    explicit SimGateway(std::vector<std::string> extra) : controlPort_(DiscoveryGateway::freePort()) {
        std::vector<std::string> args{ZEV_SIM_GATEWAY_PATH,
                                      "--address",
                                      "127.0.0.9",
                                      "--control-port",
                                      std::to_string(controlPort_),
                                      "--discovery-port",
                                      std::to_string(DiscoveryGateway::freePort())};
        args.insert(args.end(), extra.begin(), extra.end());
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            ::close(fds[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~SimGateway() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // Waits for a printed line holding `text` (the program never exits by itself).
    bool printed(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        while (printed_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            printed_.append(buf, size_t(n));
        }
        return true;
    }
    // Connects to its control port once it listens.
    bool connect() {
        if (!printed("control " + std::to_string(controlPort_))) return false;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(controlPort_);
        inet_pton(AF_INET, "127.0.0.9", &a.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Sends a message.
    bool tell(const std::vector<std::string>& fields) {
        const std::string m = ControlGateway::frame(fields);
        return ::send(fd_, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size());
    }
    // Sends a message and returns the first answer (up to its end mark).
    std::string ask(const std::vector<std::string>& fields) {
        if (!tell(fields)) return "";
        std::string answer;
        const auto end = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        while (answer.find("\x1A\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, size_t(n));
        }
        return answer;
    }

private:
    uint16_t controlPort_;
    pid_t pid_ = -1;
    int out_ = -1, fd_ = -1;
    std::string printed_;
};

std::vector<std::string> login(const std::string& code) {
    return {"105", "ZEV1", "Alice", "Linux", "Alice", "1280x1024", "P", code};
}

TEST(SimGatewayProgram, ChecksTheLoginCodeAndConfirmsThePresentMode) {
    SimGateway gw({"--code", "4321", "--size", "800x600"});
    ASSERT_TRUE(gw.connect());
    EXPECT_EQ(gw.ask(login("1234")), "500\nlogincode\n\x1A\n");
    EXPECT_TRUE(gw.printed("wrong code \"1234\" refused"));
    EXPECT_EQ(gw.ask(login("4321")), "600\nOK\n800x600\n\x1A\n");
    EXPECT_EQ(gw.ask({"270", "ZEV1", "Alice", "Linux", "Alice", "800x600", "P2", "4321", "L", "127.0.0.1"}),
              "280\nP2\n\x1A\n");
    EXPECT_TRUE(gw.printed("present mode P2 confirmed"));
}

TEST(SimGatewayProgram, OpenLoginTakesAnyCodeAndModeChangesMayGoUnanswered) {
    SimGateway gw({"--code", "4321", "--open-login", "--confirm-mode", "off"});
    ASSERT_TRUE(gw.connect());
    EXPECT_TRUE(gw.printed("open login, mode changes not answered"));
    EXPECT_EQ(gw.ask(login("")), "600\nOK\n1024x768\n\x1A\n");
    // No 280: the next answer is the keep-alive's.
    ASSERT_TRUE(gw.tell({"270", "ZEV1", "Alice", "Linux", "Alice", "1024x768", "P2"}));
    EXPECT_EQ(gw.ask({"998", "Alice", "127.0.0.1"}).rfind("999\n", 0), 0u);
}

}  // namespace

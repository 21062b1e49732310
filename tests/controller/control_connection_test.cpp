// The control connection's writes against a gateway that stops reading: no
// caller ever waits on the network, and a write that gives up ends the
// connection (which wakes its reader).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "controller/control_connection.h"

namespace zev::test {
namespace {

using controller::ControlConnection;

// A listener on 127.0.0.2 whose accepted connection never reads, with a
// small receive buffer so the client's writes back up quickly.
class DeafGateway {
public:
    DeafGateway() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~DeafGateway() {
        if (clientFd_ >= 0) ::close(clientFd_);
        ::close(listenFd_);
    }
    int port() const { return port_; }
    void accept() { clientFd_ = ::accept(listenFd_, nullptr, nullptr); }
    // Reads one byte (the connection's first): a gateway that did read, once.
    bool readsNothingYet() const { return clientFd_ >= 0; }

private:
    int listenFd_ = -1, clientFd_ = -1;
    int port_ = 0;
};

// Runs fn on a thread of its own; true when it returned within `ceiling`
// (the ceiling only guards against a hang). A hung fn ends the program: its
// thread still uses the test's objects.
bool returns(const std::function<void()>& fn, std::chrono::seconds ceiling) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(ceiling) == std::future_status::ready) return true;
    std::fprintf(stderr, "hung for %d s\n", int(ceiling.count()));
    std::_Exit(1);
}

TEST(ControlConnectionWrites, NeverWaitForAGatewayThatStopsReading) {
    DeafGateway gw;
    std::string error;
    // A write would wait a minute for room: longer than the ceiling below.
    auto conn = ControlConnection::connect("127.0.0.2", gw.port(), "127.0.0.1", 60000, error);
    ASSERT_TRUE(conn) << error;
    gw.accept();
    const std::string message(1024, 'm');
    std::size_t queued = 0;
    ASSERT_TRUE(returns(
            [&] {
                while (conn->send(message)) queued += message.size();
            },
            std::chrono::seconds(30)))
            << "a write waited on the network";
    // Everything up to the limit was taken without waiting; more ends the connection.
    EXPECT_GE(queued, ControlConnection::kMaxQueuedBytes - message.size());
    EXPECT_TRUE(conn->isShut());
    EXPECT_TRUE(conn->writeTimedOut());
    // The reader wakes at once.
    EXPECT_EQ(conn->waitReadable(60000), ControlConnection::Wait::Failed);
}

TEST(ControlConnectionWrites, AWriteThatGivesUpEndsTheConnectionAndWakesTheReader) {
    DeafGateway gw;
    std::string error;
    auto conn = ControlConnection::connect("127.0.0.2", gw.port(), "127.0.0.1", 300, error);
    ASSERT_TRUE(conn) << error;
    gw.accept();
    // A message now and then: the socket buffers fill, then a write waits
    // 300 ms for room and gives up (the queue never comes near its limit).
    const std::string message(64 * 1024, 'm');
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (conn->send(message) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(conn->isShut());
    EXPECT_TRUE(conn->writeTimedOut());
    EXPECT_FALSE(conn->send("late"));
    // A reader waiting for data learns of the end at once.
    EXPECT_EQ(conn->waitReadable(60000), ControlConnection::Wait::Failed);
}

}  // namespace
}  // namespace zev::test

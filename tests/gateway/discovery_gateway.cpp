#include "gateway/discovery_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zev::gateway {

DiscoveryGateway::DiscoveryGateway(Config config)
    : config_(std::move(config)), udp_("DiscoveryGateway", config_.broadcastAddr, config_.address, config_.port) {
    thread_ = std::thread([this] { serve(); });
}

DiscoveryGateway::~DiscoveryGateway() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void DiscoveryGateway::setDatagrams(std::vector<std::string> datagrams) {
    std::lock_guard lock(m_);
    datagrams_ = std::move(datagrams);
    custom_ = true;
}

std::string DiscoveryGateway::replyMessage(const std::string& name, const std::string& size, bool openLogin,
                                           const std::string& model, const std::string& brand, int fields,
                                           const std::string& address) {
    // The client does not read fields 0 and 3 to 5; they carry placeholder values here.
    const std::string all[] = {"111", name, size, address, "ZEV1", "0", openLogin ? "1" : "0", model, brand};
    std::string out;
    for (int i = 0; i < fields; ++i) {
        out += i < 9 ? all[i] : std::string("x");
        out += '\n';
    }
    return out + "\x1A\n";
}

std::string DiscoveryGateway::reply() const {
    return replyMessage(config_.name, config_.size, config_.openLogin, "7318", "MORVEL", 9, config_.address);
}

std::vector<std::string> DiscoveryGateway::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

bool DiscoveryGateway::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t DiscoveryGateway::sent() const {
    std::lock_guard lock(m_);
    return sent_;
}

void DiscoveryGateway::serve() {
    char buf[65536];
    while (!stop_) {
        pollfd p{udp_.recvFd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
                ::recvfrom(udp_.recvFd(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        std::vector<std::string> out;
        {
            std::lock_guard lock(m_);
            requests_.emplace_back(buf, static_cast<std::size_t>(n));
            // Only a search request is answered: the image broadcast shares the port.
            if (n < 4 || std::memcmp(buf, "110\n", 4) != 0)
                out.clear();
            else if (custom_)
                out = datagrams_;
            else
                out.assign(static_cast<std::size_t>(std::max(0, config_.answers)), reply());
        }
        cv_.notify_all();
        // Wait in small steps so that a stop is not held up by the delay.
        const auto until = std::chrono::steady_clock::now() + config_.delay;
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const auto& d : out) {
            if (stop_) break;
            if (::sendto(udp_.sendFd(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from) >= 0) {
                std::lock_guard lock(m_);
                ++sent_;
            }
        }
    }
}

uint16_t DiscoveryGateway::freePort() {
    // Without SO_REUSEADDR the kernel picks a port no socket uses, shared or not.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace zev::gateway

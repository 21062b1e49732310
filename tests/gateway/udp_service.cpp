#include "gateway/udp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zev::gateway {

namespace {

// Binds a UDP socket with SO_REUSEADDR to addr:port; throws on failure.
int bindUdp(const std::string& addr, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const std::string err = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("bind " + addr + ":" + std::to_string(port) + ": " + err);
    }
    return fd;
}

}  // namespace

UdpService::UdpService(const std::string& owner, const std::string& broadcastAddr, const std::string& address,
                       uint16_t port) {
    if (port == 0) throw std::invalid_argument(owner + " needs a port");
    recvFd_ = bindUdp(broadcastAddr, port);
    try {
        sendFd_ = bindUdp(address, port);
    } catch (...) {
        ::close(recvFd_);
        throw;
    }
}

UdpService::~UdpService() {
    ::close(recvFd_);
    ::close(sendFd_);
}

}  // namespace zev::gateway

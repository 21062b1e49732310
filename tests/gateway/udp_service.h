// The two UDP sockets of a simulated gateway's broadcast service on one port.
//
// Linux delivers a datagram sent to 127.255.255.255 only to sockets bound to
// that address or to the wildcard address, never to one bound to 127.0.0.N.
// So each simulated gateway listens on <broadcast address>:<port> with
// SO_REUSEADDR (every such socket gets its own copy of each broadcast, and no
// unicast traffic) and answers from a second socket bound to 127.0.0.N:<port>,
// so that the reply's source is the gateway's address and the service's port.
#pragma once

#include <cstdint>
#include <string>

namespace zev::gateway {

class UdpService {
public:
    // Binds both sockets; throws std::invalid_argument for port 0 (`owner`
    // names the gateway in the message) and std::runtime_error when a bind fails.
    UdpService(const std::string& owner, const std::string& broadcastAddr, const std::string& address, uint16_t port);
    ~UdpService();
    UdpService(const UdpService&) = delete;
    UdpService& operator=(const UdpService&) = delete;

    int recvFd() const { return recvFd_; }  // hears the broadcasts
    int sendFd() const { return sendFd_; }  // answers from the gateway's address

private:
    int recvFd_ = -1;
    int sendFd_ = -1;
};

}  // namespace zev::gateway

// The discovery side of a simulated gateway: answers search requests on the
// discovery port from its own loopback address and records every request
// (hearing the broadcasts and answering as UdpService tells).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/udp_service.h"
#include "support/event_wait.h"

namespace zev::gateway {

class DiscoveryGateway {
public:
    struct Config {
        std::string address = "127.0.0.2";              // own address: source of the replies
        std::string broadcastAddr = "127.255.255.255";  // where the requests arrive
        uint16_t port = 0;                              // discovery port (required)
        std::string name = "ZEV-Gateway";
        std::string size = "1024x768";
        bool openLogin = false;
        int answers = 1;                     // standard replies sent per request
        std::chrono::milliseconds delay{0};  // wait before answering
    };

    explicit DiscoveryGateway(Config config);
    ~DiscoveryGateway();
    DiscoveryGateway(const DiscoveryGateway&) = delete;
    DiscoveryGateway& operator=(const DiscoveryGateway&) = delete;

    // Datagrams sent per request in place of the standard replies (malformed,
    // oversized, several messages in one datagram...).
    void setDatagrams(std::vector<std::string> datagrams);

    // This gateway's standard reply message (with end mark).
    std::string reply() const;
    // A reply message: `fields` fields (at least 9 for a valid one) with the
    // given name, size, flag, model and brand words.
    static std::string replyMessage(const std::string& name, const std::string& size, bool openLogin,
                                    const std::string& model = "7318", const std::string& brand = "MORVEL",
                                    int fields = 9, const std::string& address = "127.0.0.2");

    // Every request datagram received, byte for byte.
    std::vector<std::string> requests() const;
    // Waits until `count` requests arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = test::kEventCeiling) const;
    // Replies sent so far (datagrams).
    std::size_t sent() const;

    const Config& config() const { return config_; }

    // A UDP port free on this host right now, for one test's discovery traffic.
    static uint16_t freePort();

private:
    // Receives requests and answers them until stopped.
    void serve();

    Config config_;
    UdpService udp_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::vector<std::string> datagrams_;
    bool custom_ = false;
    std::size_t sent_ = 0;
    std::thread thread_;
};

}  // namespace zev::gateway

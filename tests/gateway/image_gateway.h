// The image-broadcast side of a simulated gateway: takes the announcement
// (120) when it names this gateway, collects the chunks (129), checks each
// chunk's MD5, asks for missing or damaged chunks with 123 once the last
// chunk has come (for the gaps so far once the chunks stop coming before it),
// reassembles the JPEG and confirms it with 124; answers a
// release (121) naming it with 125. Like the discovery side, it hears the
// broadcasts on <broadcast address>:<port> and answers from 127.0.0.N:<port>.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/udp_service.h"

#include <netinet/in.h>

namespace zev::gateway {

class ImageGateway {
public:
    struct Config {
        std::string address = "127.0.0.2";
        std::string broadcastAddr = "127.255.255.255";
        uint16_t port = 0;  // required
        std::string name = "ZEV-Gateway";
        std::set<int> dropOnce;                 // chunk indexes lost on their first arrival
        bool answerDone = true;                 // confirm a complete image with 124
        int releaseAnswers = 1;                 // 125 replies per release naming this gateway (0: silent)
        std::chrono::milliseconds quiet{150};   // silence after which the gaps so far are asked for
        std::chrono::milliseconds reask{1000};  // wait before asking again for chunks still missing
        // Forged replies: sent to the client on every announcement or release
        // heard, whether it names this gateway or not ("" for none).
        std::string onAnnounce;
        std::string onRelease;
    };

    explicit ImageGateway(Config config);
    ~ImageGateway();
    ImageGateway(const ImageGateway&) = delete;
    ImageGateway& operator=(const ImageGateway&) = delete;

    // Images received complete and checked, in order.
    std::vector<std::string> images() const;
    bool waitForImages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Chunk indexes asked for again, over all resend requests.
    std::vector<int> requested() const;
    // Chunks whose MD5 or length did not match their bytes.
    int badChunks() const;
    // Chunks taken (duplicates included) and announcements seen (any target list).
    int chunksReceived() const;
    std::vector<std::string> announcements() const;
    // Session numbers of the releases that named this gateway.
    std::vector<uint32_t> releases() const;
    bool waitForReleases(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The image is shown (received, not yet released).
    bool showing() const;
    // Sends `datagram` from this gateway's address to the client socket that
    // sent the last announcement or release (a test's forged reply).
    bool sendToClient(const std::string& datagram);

    const Config& config() const { return config_; }

private:
    void serve();
    void onDatagram(const std::string& d, const sockaddr_in& from);
    void checkProgress();
    void reply(const std::string& text);

    Config config_;
    UdpService udp_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    // The reception in progress.
    bool receiving_ = false;
    uint32_t session_ = 0;
    int total_ = 0;
    std::vector<std::string> chunks_;  // by index - 1; empty = missing
    std::vector<bool> have_;
    std::set<int> dropped_;
    int highest_ = 0;  // the highest chunk index seen (taken, dropped or damaged)
    std::chrono::steady_clock::time_point lastChunk_{};
    bool asked_ = false;
    // Where replies go.
    uint32_t clientAddr_ = 0;
    uint16_t clientPort_ = 0;
    // Records.
    std::vector<std::string> images_;
    std::vector<int> requested_;
    int badChunks_ = 0;
    int chunksReceived_ = 0;
    std::vector<std::string> announcements_;
    std::vector<uint32_t> releases_;
    bool showing_ = false;
    std::thread thread_;
};

}  // namespace zev::gateway

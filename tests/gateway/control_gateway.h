// The gateway's side of the control connection, for tests: a TCP listener on
// a 127.0.0.N address and a port the system picks, that records every byte it
// receives, answers the keep-alive and chosen messages by script, and lets the
// test send anything (whole, split or merged messages, half-close, silence).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/event_wait.h"

namespace zev::test {

class ControlGateway {
public:
    // One message the gateway received, split at "\n" (end mark removed).
    struct Message {
        int connection;  // 1 for the first connection accepted, 2 for the next...
        std::vector<std::string> fields;
        std::string raw;  // its exact bytes, end mark included
        int code() const;
    };

    // Listens on `address` at `port`; 0: a port chosen by the system (several
    // gateways share one control port, as real ones do, by passing the first one's).
    explicit ControlGateway(const std::string& address = "127.0.0.2", uint16_t port = 0);
    ~ControlGateway();

    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

    // Frames fields as the protocol does: each ended by "\n", then 0x1A "\n".
    static std::string frame(const std::vector<std::string>& fields);

    // ---- script
    // Answer every 998 with 999 (default on).
    void answerKeepAlive(bool on);
    // Answer messages whose code is `code` with these bytes (replaces an earlier rule).
    void replyTo(int code, std::string bytes);
    void clearReply(int code);
    // Answer messages whose code is `code` with what `answer` makes of each
    // (nothing when it returns ""); replaces a fixed reply to that code.
    void replyWith(int code, std::function<std::string(const Message&)> answer);
    // The login answers.
    void acceptLogin(const std::string& size) { replyTo(105, frame({"600", "OK", size})); }
    void rejectLogin(const std::string& reason) { replyTo(105, frame({"500", reason})); }

    // ---- answering as a gateway does
    // Answers the client's requests as a gateway does, each code unless a
    // reply of its own is set for it: the present request (100) with 200 and
    // `viewerPort`, the video request (100 with type "V") with 200, the video
    // stop (131) with 230 "000", the pause (101) with 220 "PAUSED", the resume
    // (102) with 220, the input request (111) with 112 and the input shown
    // then (1 network, 2 VGA; a query leaves it, a toggle swaps it), the
    // play-time query (250) with 260 and one second more each time.
    void answerLikeGateway(uint16_t viewerPort);
    // The viewer port the next present request's 200 gives.
    void setViewerPort(uint16_t port);
    // Holds the answers to messages with this code back (a busy or older
    // gateway) until releaseHeld(); false sends them again as they come.
    void withhold(int code, bool on = true);
    // Delays the answers to messages with this code by `delay` (0: at once).
    void delayAnswers(int code, std::chrono::milliseconds delay);
    // Sends the answers held back for `code`, in order (late answers); how many went.
    std::size_t releaseHeld(int code);
    // How many answers to `code` are held back.
    std::size_t heldCount(int code) const;
    // The gateway's own command 350: "P".."P4" asks the client to present, "CLOSEUSER" to stop.
    bool remotePresent(const std::string& command) { return sendMessage({"350", command}); }

    // ---- sending to the connected client
    bool send(const std::string& bytes);
    bool sendMessage(const std::vector<std::string>& fields) { return send(frame(fields)); }
    // Waits until the client has read every byte sent so far off its socket
    // (the kernel's queues of the connection, on this host, are empty): the
    // next send reaches it as a read of its own.
    bool waitClientTookAll(std::chrono::milliseconds timeout = test::kEventCeiling) const;
    // Ends the gateway's side of the stream (the client may still write).
    void halfClose();
    // Closes the client connection.
    void closeClient();
    // Stops (true) or resumes taking the client's bytes: its writes then pile up.
    void pauseReading(bool paused);

    // ---- records
    std::string received() const;
    std::vector<Message> messages() const;
    // Messages with this code.
    std::vector<Message> messagesWithCode(int code) const;
    int connectionsAccepted() const;
    // The client's address of the latest connection ("" before one).
    std::string peerAddress() const;
    // True when the client closed (or reset) the current connection.
    bool clientClosed() const;

    // Waits until `pred` holds (checked after every change) or the time-out passes.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = test::kEventCeiling) const;
    // Waits for `count` messages with this code.
    bool waitForCode(int code, std::size_t count = 1, std::chrono::milliseconds timeout = test::kEventCeiling) const;

private:
    void run();
    void onBytes(const char* data, std::size_t size);

    std::string address_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    int clientFd_ = -1;
    int connections_ = 0;
    bool clientClosed_ = false;
    std::string peer_;
    bool answerKeepAlive_ = true;
    std::atomic<bool> paused_{false};
    std::map<int, std::string> replies_;
    std::map<int, std::function<std::string(const Message&)>> answerers_;
    // Answering as a gateway does (guarded by m_).
    std::string gatewayAnswer(const Message& m);
    bool likeGateway_ = false;
    uint16_t viewerPort_ = 0;
    int input_ = 1;
    int playSeconds_ = 0;
    std::map<int, bool> withheld_;
    std::map<int, std::vector<std::string>> held_;
    std::map<int, std::chrono::milliseconds> delays_;
    // Delayed answers: when each is due, and its bytes.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> due_;
    void sendDue();
    std::string received_;
    std::string pending_;
    std::vector<Message> messages_;
};

}  // namespace zev::test

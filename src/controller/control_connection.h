// The TCP control connection to a gateway: connecting, whole-message writes
// shared by several threads, and the reassembly of received bytes into
// messages. The session's reader thread drives the reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zev::controller {

// Collects received bytes and cuts them into complete messages (the bytes
// before each end mark). A message that does not end within the buffer is
// dropped up to the next end mark, so one bad message never stalls the stream.
class MessageAssembler {
public:
    static constexpr std::size_t kCapacity = 8192;

    // Appends `size` bytes and returns the bodies of every message completed, in order.
    std::vector<std::string> feed(const char* data, std::size_t size);
    // Bytes of an incomplete message held for the next read.
    std::size_t pending() const { return buf_.size(); }
    // How many over-long messages were dropped so far.
    std::size_t dropped() const { return dropped_; }

private:
    std::string buf_;
    bool discarding_ = false;  // inside an over-long message: skip up to its end mark
    std::size_t dropped_ = 0;
};

// One control connection. Writes go through a queue to the connection's own
// writer thread, so no caller (the user interface above all) ever waits on a
// gateway that stops reading; a write that gives up (the send time-out, or
// more than kMaxQueuedBytes waiting) ends the connection, which wakes the
// reader. Other threads call shutdown() to end the session and wake the
// reader. Each connection carries the reader's keep-alive state, so a stale
// reader never touches the next session's.
class ControlConnection {
public:
    enum class Wait { Readable, Timeout, Interrupted, Failed };
    enum class Read { Data, EndOfStream, Interrupted, Failed };

    // Bytes that may wait for the writer before the connection gives up.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

    // Ends the connection and joins the writer thread, which ends at once:
    // after the end it only sends what the socket takes without waiting.
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Connects to address:port (bound to `bindAddr` when not empty) within
    // `timeoutMs`, which also bounds each write. On failure returns null and
    // puts the system's error text in `error`.
    static std::shared_ptr<ControlConnection> connect(const std::string& address, int port, const std::string& bindAddr,
                                                      int timeoutMs, std::string& error);

    // Queues the whole message for the writer and returns at once; false when
    // the connection is ended (or ends now because too much is waiting).
    bool send(std::string_view message);
    // Waits up to `timeoutMs` for data (or the end of the stream).
    Wait waitReadable(int timeoutMs);
    // Reads up to `size` bytes into `buf`; `got` is the number read.
    Read read(char* buf, std::size_t size, std::size_t& got);
    // Ends the connection (wakes a waiting reader at once). Messages already
    // queued still go out when the gateway takes them without waiting.
    void shutdown();
    // True after shutdown().
    bool isShut() const;
    // True when a write gave up because the peer stopped reading.
    bool writeTimedOut() const;
    // The socket's own address, dotted decimal.
    const std::string& localAddress() const { return localAddr_; }
    const std::string& remoteAddress() const { return remoteAddr_; }
    // The socket's descriptor number; it stays open (and the number taken)
    // as long as this object lives.
    int socket() const;

    // Reader state of this connection.
    std::atomic<bool> echoFlag{true};   // no keep-alive answer awaited
    std::atomic<bool> resend998{true};  // next end of stream is answered with one more 998
    std::atomic<bool> retired{false};   // a newer login replaced it: its reader's end steps do nothing
    // The reader has handed a keep-alive step to the main thread, which has not run it yet.
    std::atomic<bool> keepAlivePending{false};
    // When the last keep-alive (998) was queued for the gateway.
    std::atomic<std::chrono::steady_clock::time_point> keepAliveSentAt{};

    struct Channel;  // the socket and the write queue, shared with the writer thread

private:
    explicit ControlConnection(std::shared_ptr<Channel> channel);

    std::shared_ptr<Channel> channel_;
    std::thread writer_;
    std::string localAddr_, remoteAddr_;
};

}  // namespace zev::controller

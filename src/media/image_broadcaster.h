// The image broadcast over UDP: one run announces the image to its targets,
// sends its chunks, resends the chunks a target asks for and collects the
// targets' completion replies; the release exchange asks the targets to take
// the image down and collects their confirmations.
//
// One run at a time, and it owns its chunks: starting a run or a release ends
// a run still waiting for replies first. Replies count only from the targets'
// addresses, each target once; a release confirmation (125) only when the name
// it carries is that target's too.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/broadcast_protocol.h"

namespace zev::media {

// Where the datagrams go and the waits the gateways expect.
struct BroadcastTimings {
    std::string broadcastAddr = "255.255.255.255";
    uint16_t port = 65001;
    std::string bindAddr;          // local address of the socket ("" = any)
    int chunkSpacingMs = 5;        // pause after each chunk sent
    int replyPauseMs = 300;        // pause after each target's reply that does not end the run
    int runWindowSeconds = 10;     // replies are awaited for targets + this many seconds
    int releaseWindowSeconds = 2;  // the release window (it always runs out)
    // The values of the process settings.
    static BroadcastTimings fromSettings();
};

struct BroadcastRunResult {
    uint32_t session = 0;
    bool finished = false;              // the run has ended
    bool allDone = false;               // every target confirmed with 124
    bool failed = false;                // no socket, or a send failed
    std::vector<BroadcastTarget> done;  // targets that sent 124, in order of their replies
    int chunksSent = 0;                 // chunk datagrams, resent ones included
    int chunksResent = 0;
    std::chrono::steady_clock::duration elapsed{};  // announcement to the run's last reply or end
};

struct BroadcastReleaseResult {
    bool failed = false;                     // no socket or the send failed
    int datagrams = 0;                       // replies received in the window
    std::vector<BroadcastTarget> confirmed;  // targets that sent 125, in target order
    std::vector<BroadcastTarget> missing;    // targets that did not, in target order
};

class ImageBroadcaster {
public:
    using Log = std::function<void(const std::string& line)>;
    // `busy` is told true while a run or release is in progress (the control
    // connection holds its keep-alive meanwhile).
    explicit ImageBroadcaster(BroadcastTimings timings, Log log = {}, std::function<void(bool)> busy = {});
    ~ImageBroadcaster();
    ImageBroadcaster(const ImageBroadcaster&) = delete;
    ImageBroadcaster& operator=(const ImageBroadcaster&) = delete;

    // Starts a run of these chunks to these targets on a thread of its own.
    void start(std::vector<BroadcastChunk> chunks, std::vector<BroadcastTarget> targets);
    // Waits until the current run (if any) has ended; false on time-out.
    bool waitForRun(std::chrono::milliseconds timeout) const;
    // The last run's outcome (finished false while it runs).
    BroadcastRunResult lastRun() const;
    // True while a run is in progress.
    bool running() const;
    // The release exchange for `targets` with the session number of the last
    // run, on the caller's thread (blocks for the release window).
    BroadcastReleaseResult release(const std::vector<BroadcastTarget>& targets);
    // Ends a run still in progress and waits for its thread.
    void stopRun();
    // Called on the run's thread when a run has ended (set before the first run).
    void onRunEnded(std::function<void()> f) { runEnded_ = std::move(f); }

private:
    void run(std::vector<BroadcastChunk> chunks, std::vector<BroadcastTarget> targets, uint32_t session);
    // Opens the socket of one exchange; -1 on failure.
    int openSocket();
    bool sendTo(int fd, const std::string& datagram, const std::string& addr, uint16_t port);
    // Sleeps `ms` unless the run is stopped meanwhile; false when stopped.
    bool pause(int ms);
    // Waits up to `ms` for `fd` to be readable; 1 readable, 0 nothing, -1 stopped or failed.
    int waitReadable(int fd, int ms);
    // Reads one reply (at most kReplyLimit bytes) into `buf`, ends it with a
    // NUL and logs it; -1 (logged) when the read fails.
    ssize_t receiveReply(int fd, char* buf, sockaddr_in& from);
    void log(const std::string& line) const;
    void setBusy(bool on);

    BroadcastTimings t_;
    Log log_;
    std::function<void(bool)> busy_;
    std::function<void()> runEnded_;
    int wakeFd_ = -1;  // eventfd that ends a run's waits
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    BroadcastRunResult result_;
    uint32_t lastSession_ = 0;
    std::mutex exchange_;  // one run or release at a time
};

}  // namespace zev::media

#include "media/image_broadcaster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::media {
namespace {

using Clock = std::chrono::steady_clock;

std::string dotted(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return buf;
}

// The target whose address sent the reply, or -1.
int targetFrom(const std::vector<BroadcastTarget>& targets, const std::string& address) {
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].address == address) return int(i);
    return -1;
}

// Printable form of a reply for the log (binary bytes as '.').
std::string printable(const char* buf, std::size_t n) {
    std::string s(buf, n);
    for (char& c : s)
        if ((unsigned char)c < 0x20 && c != '\n') c = '.';
    return s;
}

}  // namespace

BroadcastTimings BroadcastTimings::fromSettings() {
    const Settings& s = settings();
    BroadcastTimings t;
    t.broadcastAddr = s.broadcastAddr;
    t.port = s.discoveryPort;
    t.bindAddr = s.bindAddr;
    t.chunkSpacingMs = s.broadcastChunkSpacingMs;
    t.replyPauseMs = s.broadcastReplyPauseMs;
    t.runWindowSeconds = s.broadcastWindowSeconds;
    t.releaseWindowSeconds = s.broadcastReleaseSeconds;
    return t;
}

ImageBroadcaster::ImageBroadcaster(BroadcastTimings timings, Log log, std::function<void(bool)> busy)
    : t_(std::move(timings)), log_(std::move(log)), busy_(std::move(busy)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ImageBroadcaster::~ImageBroadcaster() {
    stopRun();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ImageBroadcaster::log(const std::string& line) const {
    if (log_)
        log_(line);
    else
        systemLog("%s", line.c_str());
}

void ImageBroadcaster::setBusy(bool on) {
    if (busy_) busy_(on);
}

void ImageBroadcaster::stopRun() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    uint64_t drain;
    if (wakeFd_ >= 0) (void)!::read(wakeFd_, &drain, sizeof drain);
    stop_ = false;
}

void ImageBroadcaster::start(std::vector<BroadcastChunk> chunks, std::vector<BroadcastTarget> targets) {
    stopRun();
    const uint32_t session = sessionNumbers().next();
    {
        std::lock_guard lock(m_);
        result_ = BroadcastRunResult{};
        result_.session = session;
        lastSession_ = session;
    }
    running_ = true;
    thread_ = std::thread([this, c = std::move(chunks), t = std::move(targets), session]() mutable {
        run(std::move(c), std::move(t), session);
    });
}

bool ImageBroadcaster::waitForRun(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return !running_; });
}

BroadcastRunResult ImageBroadcaster::lastRun() const {
    std::lock_guard lock(m_);
    return result_;
}

bool ImageBroadcaster::running() const { return running_; }

int ImageBroadcaster::openSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd);
        return -1;
    }
    if (!t_.bindAddr.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, t_.bindAddr.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool ImageBroadcaster::sendTo(int fd, const std::string& datagram, const std::string& addr, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, addr.c_str(), &to.sin_addr) != 1) return false;
    ssize_t n;
    do {
        n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(datagram.size());
}

bool ImageBroadcaster::pause(int ms) {
    if (ms <= 0) return !stop_;
    pollfd p{wakeFd_, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        if (left.count() <= 0) return true;
        timespec ts{time_t(left.count() / 1000000), long(left.count() % 1000000) * 1000};
        ::ppoll(&p, 1, &ts, nullptr);
    }
    return false;
}

int ImageBroadcaster::waitReadable(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(p, 2, ms);
    if (n < 0) {
        if (errno == EINTR) log("select error! errno = " + std::to_string(errno) + "\n");
        return -1;
    }
    if (stop_ || (p[1].revents & POLLIN)) return -1;
    return (p[0].revents & POLLIN) ? 1 : 0;
}

ssize_t ImageBroadcaster::receiveReply(int fd, char* buf, sockaddr_in& from) {
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, kReplyLimit, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
        log("recvfrom error! errno = " + std::to_string(errno) + "\n");
        return -1;
    }
    buf[n] = '\0';
    log("\nrecvfrom = " + printable(buf, std::size_t(n)));
    return n;
}

void ImageBroadcaster::run(std::vector<BroadcastChunk> chunks, std::vector<BroadcastTarget> targets, uint32_t session) {
    std::lock_guard exchange(exchange_);
    // The 5 ms chunk spacing is a wait the gateways expect; keep the kernel's
    // timer slack from lengthening it.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    setBusy(true);
    const Clock::time_point began = Clock::now();
    auto finish = [&](bool failed) {
        {
            std::lock_guard lock(m_);
            result_.failed = failed;
            result_.finished = true;
            result_.allDone = !failed && result_.done.size() == targets.size();
            if (result_.elapsed == Clock::duration{}) result_.elapsed = Clock::now() - began;
        }
        setBusy(false);
        {
            // Under the lock, so that a waiter cannot miss the change.
            std::lock_guard lock(m_);
            running_ = false;
        }
        cv_.notify_all();
        if (runEnded_) runEnded_();
    };
    const int fd = openSocket();
    if (fd < 0) {
        log("image broadcast: no socket: " + std::string(std::strerror(errno)) + "\n");
        finish(true);
        return;
    }
    auto sendChunk = [&](const BroadcastChunk& c, const std::string& addr, uint16_t port) {
        const std::string d = buildChunk(session, c);
        if (!sendTo(fd, d, addr, port)) {
            log("*********print " + std::to_string(errno) + "\n");
            return false;
        }
        std::lock_guard lock(m_);
        ++result_.chunksSent;
        return true;
    };
    bool ok = sendTo(fd, buildAnnounce(session, targets, chunks.empty() ? 0 : chunks.front().total), t_.broadcastAddr,
                     t_.port);
    for (std::size_t i = 0; ok && i < chunks.size(); ++i)
        ok = sendChunk(chunks[i], t_.broadcastAddr, t_.port) && pause(t_.chunkSpacingMs);
    if (!ok) {
        ::close(fd);
        finish(!stop_);
        return;
    }

    std::vector<bool> done(targets.size(), false);
    std::size_t doneCount = 0;
    const auto windowStart = Clock::now();
    // Whole seconds elapsed at most targets + window: the window ends at most one second after that.
    const auto windowEnd = windowStart + std::chrono::seconds(targets.size() + t_.runWindowSeconds + 1);
    log("start time is " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(windowStart.time_since_epoch()).count()) +
        "\n");
    char buf[kReplyLimit + 1];
    while (ok && doneCount < targets.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - Clock::now());
        if (left.count() <= 0) break;
        const int r = waitReadable(fd, int(std::min<long long>(1000, left.count())));
        if (r < 0) break;
        if (r == 0) continue;
        sockaddr_in from{};
        const ssize_t n = receiveReply(fd, buf, from);
        if (n < 0) continue;
        const std::string sender = dotted(from);
        const int who = targetFrom(targets, sender);
        const BroadcastReply reply = readReply(get_args(buf, std::size_t(n) + 1));
        if (who < 0) {
            if (reply.kind != BroadcastReply::Kind::Ignored) log("reply from " + sender + ", not a target\n");
        } else if (reply.kind == BroadcastReply::Kind::Done) {
            if (!done[std::size_t(who)]) {
                done[std::size_t(who)] = true;
                ++doneCount;
                std::lock_guard lock(m_);
                result_.done.push_back(targets[std::size_t(who)]);
                result_.elapsed = Clock::now() - began;
            }
        } else if (reply.kind == BroadcastReply::Kind::Resend) {
            std::vector<const BroadcastChunk*> resend;
            for (int32_t idx : reply.indexes) {
                log("img index " + std::to_string(idx) + "\n");
                if (idx >= 1 && std::size_t(idx) <= chunks.size()) resend.push_back(&chunks[std::size_t(idx) - 1]);
            }
            if (!resend.empty()) {
                log("*****resend*****\n");
                for (const BroadcastChunk* c : resend) {
                    ok = sendChunk(*c, t_.broadcastAddr, ntohs(from.sin_port)) && pause(t_.chunkSpacingMs);
                    if (!ok) break;
                    std::lock_guard lock(m_);
                    ++result_.chunksResent;
                }
            }
        }
        if (doneCount == targets.size()) break;
        // The pause paces the answers to the targets; a datagram from anyone
        // else gets no answer, and so no pause that would let a stranger's
        // flood push the targets' replies out of the window.
        if (ok && who >= 0) ok = pause(t_.replyPauseMs);
    }
    log("end time is " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count()) +
        "\n");
    for (const auto& t : targets) log("bc_ip is " + t.entry() + "\n");
    ::close(fd);
    finish(!ok && !stop_);
}

BroadcastReleaseResult ImageBroadcaster::release(const std::vector<BroadcastTarget>& targets) {
    stopRun();
    std::lock_guard exchange(exchange_);
    BroadcastReleaseResult out;
    uint32_t session;
    {
        std::lock_guard lock(m_);
        session = lastSession_;
    }
    setBusy(true);
    const int fd = openSocket();
    if (fd < 0 || !sendTo(fd, buildRelease(session, targets), t_.broadcastAddr, t_.port)) {
        if (fd >= 0) ::close(fd);
        setBusy(false);
        out.failed = true;
        out.missing = targets;
        return out;
    }
    std::vector<bool> confirmed(targets.size(), false);
    const auto windowEnd = Clock::now() + std::chrono::seconds(t_.releaseWindowSeconds + 1);
    char buf[kReplyLimit + 1];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<long long>(1000, left.count())));
        if (r < 0) {
            log("select error! errno = " + std::to_string(errno) + "\n");
            break;
        }
        if (r == 0) continue;
        sockaddr_in from{};
        const ssize_t n = receiveReply(fd, buf, from);
        if (n < 0) continue;
        ++out.datagrams;
        const BroadcastReply reply = readReply(get_args(buf, std::size_t(n) + 1));
        // A confirmation names the gateway that sends it: another's name from
        // a target's address confirms neither.
        const std::string sender = dotted(from);
        for (std::size_t i = 0; reply.kind == BroadcastReply::Kind::Released && i < targets.size(); ++i)
            if (targets[i].address == sender && targets[i].name == reply.name) confirmed[i] = true;
    }
    ::close(fd);
    log("recv num " + std::to_string(out.datagrams) + "\n");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        (confirmed[i] ? out.confirmed : out.missing).push_back(targets[i]);
        if (confirmed[i]) log("release_ip is " + targets[i].entry() + "\n");
    }
    setBusy(false);
    return out;
}

}  // namespace zev::media

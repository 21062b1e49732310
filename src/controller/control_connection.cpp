#include "controller/control_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <system_error>
#include <thread>

#include "controller/control_message.h"

namespace zev::controller {

std::vector<std::string> MessageAssembler::feed(const char* data, std::size_t size) {
    std::vector<std::string> out;
    buf_.append(data, size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t mark = buf_.find(kEndMark, start);
        if (mark == std::string::npos) break;
        if (discarding_) {
            discarding_ = false;  // the end of the dropped message
        } else {
            out.emplace_back(buf_, start, mark - start);
        }
        start = mark + kEndMark.size();
    }
    buf_.erase(0, start);
    if (buf_.size() >= kCapacity) {
        // No end mark within the buffer: drop what we hold, skip to the next end mark.
        // Keep a trailing 0x1A, which may begin an end mark split over two reads.
        const bool keepSub = !buf_.empty() && buf_.back() == kEndMark[0];
        buf_.clear();
        if (keepSub) buf_.push_back(kEndMark[0]);
        if (!discarding_) ++dropped_;
        discarding_ = true;
    }
    return out;
}

struct ControlConnection::Channel {
    Channel(int f, int timeout) : fd(f), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), timeoutMs(timeout) {}
    ~Channel() {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }
    // Ends both directions: wakes the reader and a writer waiting to send.
    void giveUp() {
        std::lock_guard lock(m);
        writeTimedOut = true;
        shut = true;
        ::shutdown(fd, SHUT_RDWR);
        wakeWriter();
        cv.notify_all();
    }
    // A writer waiting for room on the socket looks at `shut` again.
    void wakeWriter() const {
        const uint64_t one = 1;
        if (wake >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        }
    }

    const int fd;
    const int wake;       // eventfd: ends a writer's wait for room
    const int timeoutMs;  // a write that finds no room for this long gives up
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> queue;  // guarded by m
    std::size_t queuedBytes = 0;    // guarded by m
    std::atomic<bool> shut{false};
    std::atomic<bool> writeTimedOut{false};
};

namespace {

// Writes one whole message; false when the send time-out or an error ended
// it, or when the connection ended before the socket took it all (from then
// on only what the socket takes at once goes out).
bool writeAll(ControlConnection::Channel& c, const std::string& message) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.timeoutMs);
    std::size_t done = 0;
    while (done < message.size()) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE, not a signal.
        const ssize_t n = ::send(c.fd, message.data() + done, message.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (c.shut) return false;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p[2] = {{c.fd, POLLOUT, 0}, {c.wake, POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(left)) > 0 && (p[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(c.wake, &count, sizeof count);
        }
    }
    return true;
}

// The writer thread: sends the queued messages in order. After shutdown it
// sends what is left only as far as the socket takes it at once, then ends
// the stream; a write that gives up ends the whole connection.
void writerLoop(std::shared_ptr<ControlConnection::Channel> c) {
    std::unique_lock lock(c->m);
    for (;;) {
        c->cv.wait(lock, [&] { return !c->queue.empty() || c->shut; });
        if (c->queue.empty()) break;  // shut and nothing left
        std::string message = std::move(c->queue.front());
        c->queue.pop_front();
        c->queuedBytes -= message.size();
        lock.unlock();
        const bool ok = writeAll(*c, message);
        if (!ok && !c->shut) {
            c->giveUp();
            lock.lock();
            break;
        }
        lock.lock();
        if (!ok) break;
    }
    c->queue.clear();
    c->queuedBytes = 0;
    lock.unlock();
    ::shutdown(c->fd, SHUT_WR);
}

}  // namespace

ControlConnection::ControlConnection(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

ControlConnection::~ControlConnection() {
    shutdown();
    // Never the writer's own thread: it holds the channel, not this object.
    if (writer_.joinable()) writer_.join();
}

bool ControlConnection::isShut() const { return channel_->shut; }

bool ControlConnection::writeTimedOut() const { return channel_->writeTimedOut; }

int ControlConnection::socket() const { return channel_->fd; }

namespace {

std::string addressText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

std::shared_ptr<ControlConnection> ControlConnection::connect(const std::string& address, int port,
                                                              const std::string& bindAddr, int timeoutMs,
                                                              std::string& error) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        error = std::strerror(EINVAL);
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto channel = std::make_shared<Channel>(fd, timeoutMs);
    std::shared_ptr<ControlConnection> conn(new ControlConnection(channel));
    if (!bindAddr.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, bindAddr.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            error = std::strerror(errno ? errno : EINVAL);
            return nullptr;
        }
    }
    // Connect without blocking, so a silent address gives up after the time-out.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            return nullptr;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            error = std::strerror(ETIMEDOUT);
            return nullptr;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            error = std::strerror(r < 0 ? errno : soError);
            return nullptr;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // A peer that stops reading makes a write give up instead of hanging its thread.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_in own{};
    socklen_t len = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0) conn->localAddr_ = addressText(own);
    conn->remoteAddr_ = address;
    try {
        // Joined by the connection's end; it ends at once after shutdown.
        conn->writer_ = std::thread(writerLoop, channel);
    } catch (const std::system_error& e) {
        error = e.what();
        return nullptr;
    }
    return conn;
}

bool ControlConnection::send(std::string_view message) {
    Channel& c = *channel_;
    {
        std::lock_guard lock(c.m);
        if (c.shut) return false;
        if (c.queuedBytes + message.size() <= kMaxQueuedBytes) {
            c.queue.emplace_back(message);
            c.queuedBytes += message.size();
            c.cv.notify_all();
            return true;
        }
    }
    // The gateway has not taken what waits already: it stopped reading.
    c.giveUp();
    return false;
}

ControlConnection::Wait ControlConnection::waitReadable(int timeoutMs) {
    if (isShut()) return Wait::Failed;
    pollfd p{channel_->fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? Wait::Interrupted : Wait::Failed;
    if (r == 0) return Wait::Timeout;
    if (isShut()) return Wait::Failed;
    return Wait::Readable;
}

ControlConnection::Read ControlConnection::read(char* buf, std::size_t size, std::size_t& got) {
    got = 0;
    const ssize_t n = ::recv(channel_->fd, buf, size, 0);
    if (n < 0) return errno == EINTR ? Read::Interrupted : Read::Failed;
    if (n == 0) return Read::EndOfStream;
    got = static_cast<std::size_t>(n);
    return Read::Data;
}

void ControlConnection::shutdown() {
    Channel& c = *channel_;
    std::lock_guard lock(c.m);
    if (c.shut.exchange(true)) return;
    // The reader wakes now; the writer sends what it can and ends the stream.
    ::shutdown(c.fd, SHUT_RD);
    c.wakeWriter();
    c.cv.notify_all();
}

}  // namespace zev::controller

#include "controller/control_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

ControlConnection::~ControlConnection() {
    if (fd_ >= 0) ::close(fd_);
}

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
    std::shared_ptr<ControlConnection> conn(new ControlConnection(fd));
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
    return conn;
}

bool ControlConnection::send(std::string_view message) {
    std::lock_guard lock(writeMutex_);
    if (shut_) return false;
    std::size_t done = 0;
    while (done < message.size()) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE, not a signal.
        const ssize_t n = ::send(fd_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) writeTimedOut_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ControlConnection::Wait ControlConnection::waitReadable(int timeoutMs) {
    if (shut_) return Wait::Failed;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? Wait::Interrupted : Wait::Failed;
    if (r == 0) return Wait::Timeout;
    if (shut_) return Wait::Failed;
    return Wait::Readable;
}

ControlConnection::Read ControlConnection::read(char* buf, std::size_t size, std::size_t& got) {
    got = 0;
    const ssize_t n = ::recv(fd_, buf, size, 0);
    if (n < 0) return errno == EINTR ? Read::Interrupted : Read::Failed;
    if (n == 0) return Read::EndOfStream;
    got = static_cast<std::size_t>(n);
    return Read::Data;
}

void ControlConnection::shutdown() {
    shut_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace zev::controller

#include "gateway/http_player.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zev::test {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

std::string HttpPlayer::Response::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

HttpPlayer::HttpPlayer(std::string localAddress, std::string serverAddress, uint16_t port)
    : local_(std::move(localAddress)), server_(std::move(serverAddress)), port_(port) {}

HttpPlayer::~HttpPlayer() { close(); }

bool HttpPlayer::connect() {
    if (fd_ >= 0) return true;
    buffer_.clear();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, local_.c_str(), &me.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    ::inet_pton(AF_INET, server_.c_str(), &to.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close();
        return false;
    }
    ++connections_;
    return true;
}

void HttpPlayer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

bool HttpPlayer::sendRaw(const std::string& bytes) {
    if (!connect()) return false;
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool HttpPlayer::readMore(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0) return false;
    for (;;) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
}

std::optional<HttpPlayer::Response> HttpPlayer::readResponse(bool head, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(until)) return std::nullopt;
    Response r;
    const std::string headText = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t pos = headText.find("\r\n");
    r.statusLine = headText.substr(0, pos);
    const size_t sp = r.statusLine.find(' ');
    if (sp != std::string::npos) r.status = std::atoi(r.statusLine.c_str() + sp + 1);
    while (pos != std::string::npos) {
        const size_t next = headText.find("\r\n", pos + 2);
        const std::string line =
                headText.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) r.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        pos = next;
    }
    if (head || r.status == 304 || r.status / 100 == 1) return r;
    const std::string len = r.header("content-length");
    if (!len.empty()) {
        const size_t n = std::strtoull(len.c_str(), nullptr, 10);
        while (buffer_.size() < n)
            if (!readMore(until)) return std::nullopt;
        r.body = buffer_.substr(0, n);
        buffer_.erase(0, n);
    } else {
        // No length: the body ends with the connection.
        while (readMore(until)) {}
        r.body.swap(buffer_);
        close();
    }
    return r;
}

bool HttpPlayer::waitForHead(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (buffer_.find("\r\n\r\n") == std::string::npos)
        if (!readMore(until)) return false;
    return true;
}

bool HttpPlayer::serverClosed(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            close();
            return true;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<HttpPlayer::Response> HttpPlayer::request(const std::string& method, const std::string& path,
                                                        const std::string& version, const std::string& headers) {
    std::string req = method + " " + path + " HTTP/" + version + "\r\nHost: " + server_ + "\r\n" + headers + "\r\n";
    if (!sendRaw(req)) return std::nullopt;
    return readResponse(method == "HEAD");
}

std::optional<std::string> HttpPlayer::fetchAll(size_t chunk, const std::string& version) {
    const std::string keep = version == "1.0" ? "Connection: keep-alive\r\n" : "";
    std::string out;
    unsigned long long total = 0;
    bool knowTotal = false;
    while (!knowTotal || out.size() < total) {
        const unsigned long long first = out.size();
        const std::string range =
                "Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + chunk - 1) + "\r\n" + keep;
        auto r = request("GET", "/video", version, range);
        if (!r) {
            // The server may close an idle kept-alive connection: one retry on a new one.
            close();
            r = request("GET", "/video", version, range);
        }
        if (!r || r->status != 206) return std::nullopt;
        const std::string cr = r->header("content-range");  // bytes a-b/total
        const size_t slash = cr.find('/');
        if (cr.rfind("bytes ", 0) != 0 || slash == std::string::npos) return std::nullopt;
        const unsigned long long a = std::strtoull(cr.c_str() + 6, nullptr, 10);
        total = std::strtoull(cr.c_str() + slash + 1, nullptr, 10);
        knowTotal = true;
        if (a != first || r->body.empty()) return std::nullopt;
        out += r->body;
        if (r->header("connection") == "close") close();
    }
    return out;
}

PendingConnection::PendingConnection(const std::string& localAddress, const std::string& serverAddress, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, localAddress.c_str(), &me.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, serverAddress.c_str(), &to.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd_);
        fd_ = -1;
    }
}

PendingConnection::~PendingConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool PendingConnection::made() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace zev::test

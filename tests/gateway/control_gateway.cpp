#include "gateway/control_gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace zev::test {
namespace {

int leadingNumber(const std::string& s) {
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 1000000000) break;
    }
    return static_cast<int>(v);
}

std::vector<std::string> splitFields(const std::string& body) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < body.size()) {
        auto nl = body.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(body.substr(start));
            break;
        }
        out.push_back(body.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace

int ControlGateway::Message::code() const { return fields.empty() ? 0 : leadingNumber(fields[0]); }

std::string ControlGateway::frame(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) out += f + "\n";
    out += "\x1A\n";
    return out;
}

ControlGateway::ControlGateway(const std::string& address, uint16_t port) : address_(address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("control gateway: cannot listen on " + address);
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("control gateway: pipe");
    thread_ = std::thread([this] { run(); });
}

ControlGateway::~ControlGateway() {
    stop_ = true;
    const char b = 0;
    (void)!::write(wakeFds_[1], &b, 1);
    thread_.join();
    if (clientFd_ >= 0) ::close(clientFd_);
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

void ControlGateway::answerKeepAlive(bool on) {
    std::lock_guard l(m_);
    answerKeepAlive_ = on;
}

void ControlGateway::replyTo(int code, std::string bytes) {
    std::lock_guard l(m_);
    replies_[code] = std::move(bytes);
}

void ControlGateway::clearReply(int code) {
    std::lock_guard l(m_);
    replies_.erase(code);
    answerers_.erase(code);
}

void ControlGateway::replyWith(int code, std::function<std::string(const Message&)> answer) {
    std::lock_guard l(m_);
    replies_.erase(code);
    answerers_[code] = std::move(answer);
}

void ControlGateway::answerLikeGateway(uint16_t viewerPort) {
    std::lock_guard l(m_);
    likeGateway_ = true;
    viewerPort_ = viewerPort;
}

void ControlGateway::setViewerPort(uint16_t port) {
    std::lock_guard l(m_);
    viewerPort_ = port;
}

void ControlGateway::withhold(int code, bool on) {
    std::lock_guard l(m_);
    withheld_[code] = on;
}

void ControlGateway::delayAnswers(int code, std::chrono::milliseconds delay) {
    std::lock_guard l(m_);
    delays_[code] = delay;
}

std::size_t ControlGateway::releaseHeld(int code) {
    std::vector<std::string> answers;
    {
        std::lock_guard l(m_);
        answers.swap(held_[code]);
    }
    for (const auto& a : answers) send(a);
    return answers.size();
}

std::size_t ControlGateway::heldCount(int code) const {
    std::lock_guard l(m_);
    const auto it = held_.find(code);
    return it == held_.end() ? 0 : it->second.size();
}

std::string ControlGateway::gatewayAnswer(const Message& m) {
    const auto field = [&m](std::size_t i) { return i < m.fields.size() ? m.fields[i] : std::string(); };
    switch (m.code()) {
    case 100:
        if (field(6) == "V") return frame({"200", "OK"});
        return frame({"200", "OK", "", "", std::to_string(viewerPort_)});
    case 131:
        playSeconds_ = 0;
        return frame({"230", "000"});
    case 101:
        return frame({"220", "PAUSED"});
    case 102:
        return frame({"220"});
    case 111: {
        const int request = leadingNumber(field(1));
        if (request == 1 || request == 2) input_ = request;
        if (request == 3) input_ = 3 - input_;
        return frame({"112", std::to_string(input_)});
    }
    case 250:
        return frame({"260", std::to_string(playSeconds_++)});
    default:
        return "";
    }
}

void ControlGateway::sendDue() {
    std::vector<std::string> now;
    {
        std::lock_guard l(m_);
        const auto t = std::chrono::steady_clock::now();
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->first <= t) {
                now.push_back(std::move(it->second));
                it = due_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& a : now) send(a);
}

bool ControlGateway::send(const std::string& bytes) {
    std::lock_guard l(m_);
    if (clientFd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// The unread bytes in the receive queue of the loopback connection from
// `local` to `remote`, as the kernel lists it; -1 when it lists none.
long receiveQueueOf(const sockaddr_in& local, const sockaddr_in& remote) {
    char want[64];
    std::snprintf(want, sizeof want, "%08X:%04X %08X:%04X", unsigned(local.sin_addr.s_addr),
                  unsigned(ntohs(local.sin_port)), unsigned(remote.sin_addr.s_addr), unsigned(ntohs(remote.sin_port)));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        const std::size_t at = line.find(want);
        if (at == std::string::npos) continue;
        unsigned long tx = 0, rx = 0;
        // After the two addresses: the state, then tx_queue:rx_queue.
        if (std::sscanf(line.c_str() + at + std::string_view(want).size(), " %*x %lx:%lx", &tx, &rx) != 2) return -1;
        return long(rx);
    }
    return -1;
}

}  // namespace

bool ControlGateway::waitClientTookAll(std::chrono::milliseconds timeout) const {
    sockaddr_in own{}, peer{};
    {
        std::lock_guard l(m_);
        socklen_t a = sizeof own, b = sizeof peer;
        if (clientFd_ < 0 || ::getsockname(clientFd_, reinterpret_cast<sockaddr*>(&own), &a) != 0 ||
            ::getpeername(clientFd_, reinterpret_cast<sockaddr*>(&peer), &b) != 0)
            return false;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int unsent = -1;
        {
            std::lock_guard l(m_);
            if (clientFd_ < 0 || ::ioctl(clientFd_, SIOCOUTQ, &unsent) != 0) return false;
        }
        if (unsent == 0 && receiveQueueOf(peer, own) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling: no event tells of a read
    }
    return false;
}

void ControlGateway::pauseReading(bool paused) {
    paused_ = paused;  // the poll picks the change up within its 200 ms
}

void ControlGateway::halfClose() {
    std::lock_guard l(m_);
    if (clientFd_ >= 0) ::shutdown(clientFd_, SHUT_WR);
}

void ControlGateway::closeClient() {
    std::lock_guard l(m_);
    if (clientFd_ >= 0) ::shutdown(clientFd_, SHUT_RDWR);
}

std::string ControlGateway::received() const {
    std::lock_guard l(m_);
    return received_;
}

std::vector<ControlGateway::Message> ControlGateway::messages() const {
    std::lock_guard l(m_);
    return messages_;
}

std::vector<ControlGateway::Message> ControlGateway::messagesWithCode(int code) const {
    std::vector<Message> out;
    for (auto& m : messages())
        if (m.code() == code) out.push_back(m);
    return out;
}

int ControlGateway::connectionsAccepted() const {
    std::lock_guard l(m_);
    return connections_;
}

std::string ControlGateway::peerAddress() const {
    std::lock_guard l(m_);
    return peer_;
}

bool ControlGateway::clientClosed() const {
    std::lock_guard l(m_);
    return clientClosed_;
}

bool ControlGateway::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock l(m_);
    while (true) {
        l.unlock();
        if (pred()) return true;
        // The session's main-thread work runs while a test waits there.
        zev::test::pumpWhileWaiting();
        if (pred()) return true;
        l.lock();
        if (cv_.wait_until(l, std::min(until, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(zev::test::hasWaitPump() ? 1 : 20))) ==
                    std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until) {
            l.unlock();
            return pred();
        }
    }
}

bool ControlGateway::waitForCode(int code, std::size_t count, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return messagesWithCode(code).size() >= count; }, timeout);
}

// Cuts received bytes into messages: each ends with 0x1A "\n", except 131,
// which ends after its third field.
void ControlGateway::onBytes(const char* data, std::size_t size) {
    std::vector<std::string> answers;
    {
        std::lock_guard l(m_);
        received_.append(data, size);
        pending_.append(data, size);
        for (;;) {
            std::size_t end = std::string::npos, bodyEnd = 0;
            if (pending_.rfind("131\n", 0) == 0) {
                std::size_t pos = 0;
                int nl = 0;
                while (nl < 3 && (pos = pending_.find('\n', pos)) != std::string::npos) {
                    ++nl;
                    ++pos;
                }
                if (nl == 3) end = bodyEnd = pos;
            } else {
                const auto mark = pending_.find("\x1A\n");
                if (mark != std::string::npos) {
                    bodyEnd = mark;
                    end = mark + 2;
                }
            }
            if (end == std::string::npos) break;
            Message m;
            m.connection = connections_;
            m.raw = pending_.substr(0, end);
            m.fields = splitFields(pending_.substr(0, bodyEnd));
            pending_.erase(0, end);
            const int code = m.code();
            if (code == 998 && answerKeepAlive_) answers.push_back(frame({"999"}));
            std::vector<std::string> mine;
            auto it = replies_.find(code);
            if (it != replies_.end()) mine.push_back(it->second);
            auto made = answerers_.find(code);
            if (made != answerers_.end())
                if (std::string a = made->second(m); !a.empty()) mine.push_back(std::move(a));
            if (mine.empty() && likeGateway_)
                if (std::string a = gatewayAnswer(m); !a.empty()) mine.push_back(std::move(a));
            const auto delay = delays_.find(code);
            for (auto& a : mine) {
                if (withheld_[code])
                    held_[code].push_back(std::move(a));
                else if (delay != delays_.end() && delay->second.count() > 0)
                    due_.emplace_back(std::chrono::steady_clock::now() + delay->second, std::move(a));
                else
                    answers.push_back(std::move(a));
            }
            messages_.push_back(std::move(m));
        }
    }
    cv_.notify_all();
    for (const auto& a : answers) send(a);
}

void ControlGateway::run() {
    char buf[4096];
    while (!stop_) {
        int client;
        {
            std::lock_guard l(m_);
            client = clientFd_;
        }
        pollfd p[3] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {client, POLLIN, 0}};
        int waitMs = 200;
        {
            // A delayed answer due sooner shortens the wait.
            std::lock_guard l(m_);
            const auto t = std::chrono::steady_clock::now();
            for (const auto& d : due_)
                waitMs = std::min<int>(
                        waitMs,
                        std::max<long long>(
                                0, std::chrono::duration_cast<std::chrono::milliseconds>(d.first - t).count() + 1));
        }
        const int n = ::poll(p, client >= 0 && !paused_ ? 3 : 2, waitMs);
        sendDue();
        if (n <= 0) continue;
        if (p[0].revents) break;
        if (p[1].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
            if (fd >= 0) {
                char text[INET_ADDRSTRLEN] = {};
                std::lock_guard l(m_);
                peer_ = inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) ? text : "";
                if (clientFd_ >= 0) ::close(clientFd_);
                clientFd_ = fd;
                ++connections_;
                clientClosed_ = false;
                pending_.clear();
            }
            cv_.notify_all();
            continue;
        }
        if (client >= 0 && p[2].revents) {
            const ssize_t got = ::recv(client, buf, sizeof buf, 0);
            if (got > 0) {
                onBytes(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                std::lock_guard l(m_);
                if (clientFd_ == client) {
                    ::close(clientFd_);
                    clientFd_ = -1;
                    clientClosed_ = true;
                }
                cv_.notify_all();
            }
        }
    }
}

}  // namespace zev::test

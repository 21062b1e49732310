#include "gateway/image_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zev::gateway {
namespace {

// The "\n"-ended text fields of a client datagram (its closing NUL dropped).
std::vector<std::string> textFields(const std::string& d) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d[i] == '\n') {
            out.push_back(d.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

bool parseNumber(const std::string& s, long long& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

std::string md5Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// Is this gateway's entry (name immediately followed by address) among the
// target entries of fields[4..]? Returns the index after the list, or 0 when
// the list is malformed.
std::size_t targetListEnd(const std::vector<std::string>& f, const std::string& entry, bool& named) {
    long long n = 0;
    named = false;
    if (f.size() < 5 || !parseNumber(f[4], n) || n < 0 || std::size_t(n) > f.size() - 5) return 0;
    for (long long i = 0; i < n; ++i)
        if (f[5 + std::size_t(i)] == entry) named = true;
    return 5 + std::size_t(n);
}

}  // namespace

ImageGateway::ImageGateway(Config config)
    : config_(std::move(config)), udp_("ImageGateway", config_.broadcastAddr, config_.address, config_.port) {
    thread_ = std::thread([this] { serve(); });
}

ImageGateway::~ImageGateway() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ImageGateway::serve() {
    std::string buf(65536, '\0');
    while (!stop_) {
        pollfd p{udp_.recvFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(udp_.recvFd(), buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) onDatagram(buf.substr(0, std::size_t(n)), from);
        }
        checkProgress();
    }
}

void ImageGateway::reply(const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = clientAddr_;
    to.sin_port = clientPort_;
    ::sendto(udp_.sendFd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool ImageGateway::sendToClient(const std::string& datagram) {
    std::lock_guard lock(m_);
    if (clientPort_ == 0) return false;
    reply(datagram);
    return true;
}

void ImageGateway::onDatagram(const std::string& d, const sockaddr_in& from) {
    std::unique_lock lock(m_);
    const std::string entry = config_.name + config_.address;
    if (d.rfind("129\n", 0) == 0) {
        // 129, session, index, md5, length, then the bytes and a NUL.
        std::size_t pos = 0;
        std::string f[5];
        for (auto& field : f) {
            const std::size_t nl = d.find('\n', pos);
            if (nl == std::string::npos) return;
            field = d.substr(pos, nl - pos);
            pos = nl + 1;
        }
        long long session, index, length;
        if (!parseNumber(f[1], session) || !parseNumber(f[2], index) || !parseNumber(f[4], length)) return;
        ++chunksReceived_;
        if (!receiving_ || uint32_t(session) != session_ || index < 1 || index > total_) return;
        lastChunk_ = std::chrono::steady_clock::now();
        highest_ = std::max(highest_, int(index));
        if (config_.dropOnce.count(int(index)) && !dropped_.count(int(index))) {
            dropped_.insert(int(index));
            return;
        }
        const std::size_t i = std::size_t(index - 1);
        if (have_[i]) return;
        // The bytes must be followed by exactly one NUL and match their MD5.
        if (std::size_t(length) + 1 != d.size() - pos || d.back() != '\0' ||
            md5Hex(d.substr(pos, std::size_t(length))) != f[3]) {
            ++badChunks_;
            return;
        }
        chunks_[i] = d.substr(pos, std::size_t(length));
        have_[i] = true;
        return;
    }
    const auto fields = textFields(d);
    if (fields.empty()) return;
    bool named = false;
    long long session = 0;
    if (fields[0] == "120" || fields[0] == "121") {
        clientAddr_ = from.sin_addr.s_addr;
        clientPort_ = from.sin_port;
        const std::string& forged = fields[0] == "120" ? config_.onAnnounce : config_.onRelease;
        if (!forged.empty()) reply(forged);
    }
    if (fields[0] == "120") {
        announcements_.push_back(d);
        cv_.notify_all();
        const std::size_t end = targetListEnd(fields, entry, named);
        long long total = 0;
        if (!end || fields.size() <= end || !parseNumber(fields[1], session) || !parseNumber(fields[end], total) ||
            total < 0 || total > 100000 || !named)
            return;
        receiving_ = true;
        session_ = uint32_t(session);
        total_ = int(total);
        chunks_.assign(std::size_t(total), {});
        have_.assign(std::size_t(total), false);
        dropped_.clear();
        highest_ = 0;
        asked_ = false;
        lastChunk_ = std::chrono::steady_clock::now();
    } else if (fields[0] == "121") {
        if (!targetListEnd(fields, entry, named) || !named || !parseNumber(fields[1], session)) return;
        releases_.push_back(uint32_t(session));
        showing_ = false;
        for (int i = 0; i < config_.releaseAnswers; ++i) reply("125\n" + config_.name + "\n");
        cv_.notify_all();
    }
}

void ImageGateway::checkProgress() {
    std::lock_guard lock(m_);
    if (!receiving_) return;
    bool complete = true;
    // Chunks come in order over loopback: one missing below the highest index
    // seen was lost (or damaged); those past it are still on their way.
    std::vector<int> missing;
    for (int i = 0; i < total_; ++i)
        if (!have_[std::size_t(i)]) {
            complete = false;
            if (i < highest_) missing.push_back(i + 1);
        }
    if (complete) {
        std::string image;
        for (const auto& c : chunks_) image += c;
        images_.push_back(std::move(image));
        showing_ = true;
        receiving_ = false;
        if (config_.answerDone) reply("124\n" + config_.name + "\n");
        cv_.notify_all();
        return;
    }
    if (missing.empty()) return;
    // Ask at once when the last chunk has come, or for the gaps so far when
    // the chunks stop coming; again after a further quiet spell. A sender that
    // is only slow is never asked for chunks it has not sent yet.
    const bool lastSeen = highest_ == total_;
    if ((asked_ || !lastSeen) &&
        std::chrono::steady_clock::now() - lastChunk_ < (asked_ ? config_.reask : config_.quiet))
        return;
    asked_ = true;
    if (missing.size() > 200) missing.resize(200);  // stays inside one reply datagram
    std::string text = "123\n" + std::to_string(missing.size()) + "\n";
    for (int i : missing) {
        text += std::to_string(i) + "\n";
        requested_.push_back(i);
    }
    reply(text);
    lastChunk_ = std::chrono::steady_clock::now();
}

std::vector<std::string> ImageGateway::images() const {
    std::lock_guard lock(m_);
    return images_;
}

bool ImageGateway::waitForImages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return images_.size() >= count; });
}

std::vector<int> ImageGateway::requested() const {
    std::lock_guard lock(m_);
    return requested_;
}

int ImageGateway::badChunks() const {
    std::lock_guard lock(m_);
    return badChunks_;
}

int ImageGateway::chunksReceived() const {
    std::lock_guard lock(m_);
    return chunksReceived_;
}

std::vector<std::string> ImageGateway::announcements() const {
    std::lock_guard lock(m_);
    return announcements_;
}

std::vector<uint32_t> ImageGateway::releases() const {
    std::lock_guard lock(m_);
    return releases_;
}

bool ImageGateway::waitForReleases(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return releases_.size() >= count; });
}

bool ImageGateway::showing() const {
    std::lock_guard lock(m_);
    return showing_;
}

}  // namespace zev::gateway

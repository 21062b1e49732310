#include "gateway/rfb_viewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zev::gateway {
namespace {

// Big-endian appends.
void put16(std::vector<uint8_t>& v, unsigned x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

}  // namespace

bool RfbViewer::waitServing(std::unique_lock<std::mutex>& lock, int timeoutMs, const std::function<bool()>& done) {
    if (!test::hasWaitPump()) return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    // The session lives on the main thread: a test waiting there lets it run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        lock.unlock();
        test::pumpWhileWaiting();
        lock.lock();
        if (!done()) cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

RfbViewer::RfbViewer(const std::string& address, uint16_t port) : address_(address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listenFd_ = fd;
}

RfbViewer::~RfbViewer() {
    close();
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool RfbViewer::doAccept(int timeoutMs, bool stalled) {
    {
        std::lock_guard<std::mutex> life(lifeMutex_);
        if (listenFd_ < 0 || fd_ >= 0 || stop_) return false;
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (!test::hasWaitPump()) {
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
    } else {
        // The session asks for this viewer from the main thread: let it run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            test::pumpWhileWaiting();
            if (::poll(&p, 1, 1) > 0) break;
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
    if (fd < 0) return false;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) peer_ = text;
    // A close() on another thread meanwhile wins: the connection is not taken.
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (stop_) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    paused_ = stalled;
    reader_ = std::thread(&RfbViewer::readerLoop, this);
    return true;
}

bool RfbViewer::accept(int timeoutMs) { return doAccept(timeoutMs, false); }
bool RfbViewer::acceptStalled(int timeoutMs) { return doAccept(timeoutMs, true); }

bool RfbViewer::setReceiveBuffer(int bytes) {
    // An accepted connection takes the listening socket's buffer size.
    return listenFd_ >= 0 && setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

void RfbViewer::resumeReading() { paused_ = false; }

void RfbViewer::pauseReading() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    readerPaused_ = false;
    // Returns once the reader has seen it: a read under way (which may take
    // up to 64 KB) has ended, and nothing more leaves the socket.
    if (reader_.joinable()) cv_.wait_for(lock, test::kEventCeiling, [&] { return readerPaused_ || closed_; });
}

// Takes every received byte into the record until stopped or closed.
void RfbViewer::readerLoop() {
    uint8_t buf[65536];
    while (!stop_) {
        bool full = false, paused = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (const size_t cap = maxBacklog_; cap)
                full = !toTheEnd_ && data_.size() - taken_ >= std::max(cap, wanted_.load());
            paused = paused_;
            readerPaused_ = paused;
            if (paused) cv_.notify_all();
        }
        if (paused || full) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc <= 0) continue;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
            closed_ = true;
            cv_.notify_all();
            return;
        }
        data_.insert(data_.end(), buf, buf + n);
        cv_.notify_all();
    }
}

bool RfbViewer::send(const std::vector<uint8_t>& bytes) {
    if (fd_ < 0) return false;
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool RfbViewer::send(const std::string& text) { return send(std::vector<uint8_t>(text.begin(), text.end())); }

bool RfbViewer::read(size_t n, std::vector<uint8_t>& out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = n;
    bool got = waitServing(lock, timeoutMs, [&] { return data_.size() - taken_ >= n || closed_; });
    wanted_ = 0;
    if (!got || data_.size() - taken_ < n) return false;
    out.assign(data_.begin() + static_cast<long>(taken_), data_.begin() + static_cast<long>(taken_ + n));
    taken_ += n;
    return true;
}

std::string RfbViewer::readText(size_t n, int timeoutMs) {
    std::vector<uint8_t> v;
    if (!read(n, v, timeoutMs)) return "";
    return std::string(v.begin(), v.end());
}

bool RfbViewer::readU8(uint8_t& v, int timeoutMs) {
    std::vector<uint8_t> b;
    if (!read(1, b, timeoutMs)) return false;
    v = b[0];
    return true;
}

bool RfbViewer::readU16(uint16_t& v, int timeoutMs) {
    std::vector<uint8_t> b;
    if (!read(2, b, timeoutMs)) return false;
    v = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool RfbViewer::readU32(uint32_t& v, int timeoutMs) {
    std::vector<uint8_t> b;
    if (!read(4, b, timeoutMs)) return false;
    v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
    return true;
}

std::vector<uint8_t> RfbViewer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

void RfbViewer::forgetTaken() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only once the taken part is the larger one: the bytes moved stay fewer
    // than those dropped, however long the backlog.
    if (taken_ < data_.size() - taken_) return;
    data_.erase(data_.begin(), data_.begin() + static_cast<long>(taken_));
    forgotten_ += taken_;
    taken_ = 0;
}

size_t RfbViewer::totalReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return forgotten_ + data_.size();
}

size_t RfbViewer::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.size() - taken_;
}

bool RfbViewer::waitClosed(int timeoutMs) {
    toTheEnd_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    return waitServing(lock, timeoutMs, [&] { return closed_.load(); });
}

void RfbViewer::close() {
    // May run beside an accept() on another thread (a gateway's thread that
    // serves the viewer): the connection and its reader change hands under
    // lifeMutex_.
    std::thread reader;
    {
        std::lock_guard<std::mutex> life(lifeMutex_);
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        reader = std::move(reader_);
    }
    if (reader.joinable()) reader.join();
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // The reader may have stopped before it saw the end (its backlog full):
    // the connection is over all the same.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

bool RfbViewer::handshake(ServerInit& init, int minor, int timeoutMs) {
    if (readText(12, timeoutMs) != "RFB 003.008\n") return false;
    char version[13];
    std::snprintf(version, sizeof version, "RFB 003.%03d\n", minor);
    if (!send(std::string(version))) return false;
    std::vector<uint8_t> types;
    if (!read(2, types, timeoutMs) || types[0] != 1 || types[1] != 1) return false;
    if (!send(std::vector<uint8_t>{1})) return false;
    if (minor >= 8) {
        uint32_t result = 1;
        if (!readU32(result, timeoutMs) || result != 0) return false;
    }
    if (!send(std::vector<uint8_t>{1})) return false;  // shared
    std::vector<uint8_t> pf;
    uint32_t nameLen = 0;
    if (!readU16(init.width, timeoutMs) || !readU16(init.height, timeoutMs) || !read(16, pf, timeoutMs) ||
        !readU32(nameLen, timeoutMs) || nameLen > 4096)
        return false;
    std::memcpy(init.pixelFormat, pf.data(), 16);
    init.name = nameLen ? readText(nameLen, timeoutMs) : "";
    return init.name.size() == nameLen;
}

std::vector<uint8_t> RfbViewer::setPixelFormat(uint8_t bpp, uint8_t depth, bool bigEndian, bool trueColour,
                                               uint16_t rMax, uint16_t gMax, uint16_t bMax, uint8_t rShift,
                                               uint8_t gShift, uint8_t bShift) {
    std::vector<uint8_t> m = {
            0, 0, 0, 0, bpp, depth, static_cast<uint8_t>(bigEndian), static_cast<uint8_t>(trueColour)};
    put16(m, rMax);
    put16(m, gMax);
    put16(m, bMax);
    m.insert(m.end(), {rShift, gShift, bShift, 0, 0, 0});
    return m;
}

std::vector<uint8_t> RfbViewer::fixColourMapEntries(uint16_t first, uint16_t count) {
    std::vector<uint8_t> m = {1, 0};
    put16(m, first);
    put16(m, count);
    return m;
}

std::vector<uint8_t> RfbViewer::setEncodings(const std::vector<int32_t>& encodings) {
    std::vector<uint8_t> m = {2, 0};
    put16(m, static_cast<unsigned>(encodings.size()));
    for (int32_t e : encodings) put32(m, static_cast<uint32_t>(e));
    return m;
}

std::vector<uint8_t> RfbViewer::framebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t w,
                                                         uint16_t h) {
    std::vector<uint8_t> m = {3, static_cast<uint8_t>(incremental)};
    put16(m, x);
    put16(m, y);
    put16(m, w);
    put16(m, h);
    return m;
}

std::vector<uint8_t> RfbViewer::keyEvent(bool down, uint32_t keySym) {
    std::vector<uint8_t> m = {4, static_cast<uint8_t>(down), 0, 0};
    put32(m, keySym);
    return m;
}

std::vector<uint8_t> RfbViewer::pointerEvent(uint8_t mask, uint16_t x, uint16_t y) {
    std::vector<uint8_t> m = {5, mask};
    put16(m, x);
    put16(m, y);
    return m;
}

std::vector<uint8_t> RfbViewer::clientCutText(const std::string& text) {
    std::vector<uint8_t> m = {6, 0, 0, 0};
    put32(m, static_cast<uint32_t>(text.size()));
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

std::vector<uint8_t> RfbViewer::scaleRequest(uint8_t type, uint8_t scale) { return {type, scale, 0, 0}; }

bool RfbViewer::readUpdate(std::vector<Rect>& rects, int bytesPerPixel, int timeoutMs) {
    uint8_t type = 0xFF;
    if (!readU8(type, timeoutMs) || type != 0) return false;
    return readUpdateBody(rects, bytesPerPixel, timeoutMs);
}

bool RfbViewer::readSoundBody(uint8_t type, int timeoutMs) {
    auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sound_.error.empty()) sound_.error = why;
        return false;
    };
    if (!isSoundMessage(type)) return fail("not a sound message: type " + std::to_string(type));
    if (type != 99) {
        std::lock_guard<std::mutex> lock(mutex_);
        sound_.types.push_back(type);
        sound_.on = type == 98;
        return true;
    }
    std::vector<uint8_t> padding;
    uint32_t length = 0, blocks = 0;
    if (!read(3, padding, timeoutMs) || !readU32(length, timeoutMs) || !readU32(blocks, timeoutMs))
        return fail("short sound-data header");
    if (padding[0] != 0 || padding[1] != 0 || padding[2] != 0) return fail("sound-data padding is not zero");
    if (length > kMaxSoundBytes || static_cast<uint64_t>(blocks) * 2048 != length)
        return fail("sound-data length " + std::to_string(length) + " for " + std::to_string(blocks) + " blocks");
    std::vector<uint8_t> data;
    if (!read(length, data, timeoutMs)) return fail("short sound data");
    std::lock_guard<std::mutex> lock(mutex_);
    sound_.types.push_back(type);
    if (!sound_.on) {
        if (sound_.error.empty()) sound_.error = "sound data while the sound is off";
        return false;
    }
    sound_.blocks.push_back(blocks);
    sound_.pcm.insert(sound_.pcm.end(), data.begin(), data.end());
    return true;
}

bool RfbViewer::readSoundMessage(uint8_t& type, int timeoutMs) {
    if (!readU8(type, timeoutMs)) return false;
    return readSoundBody(type, timeoutMs);
}

RfbViewer::SoundLog RfbViewer::sound() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sound_;
}

void RfbViewer::clearSoundPcm() {
    std::lock_guard<std::mutex> lock(mutex_);
    sound_.pcm.clear();
}

bool RfbViewer::readTypeSkippingUpdates(uint8_t& type, int bytesPerPixel, int timeoutMs) {
    std::vector<Rect> rects;
    while (readU8(type, timeoutMs)) {
        if (type != 0) return true;
        if (!readUpdateBody(rects, bytesPerPixel, timeoutMs)) return false;
    }
    return false;
}

bool RfbViewer::readUpdateBody(std::vector<Rect>& rects, int bytesPerPixel, int timeoutMs) {
    rects.clear();
    std::vector<uint8_t> head;
    if (!read(3, head, timeoutMs)) return false;
    const unsigned count = static_cast<unsigned>(head[1] << 8 | head[2]);
    for (unsigned i = 0; i < count; ++i) {
        Rect r{};
        uint32_t enc = 0;
        if (!readU16(r.x, timeoutMs) || !readU16(r.y, timeoutMs) || !readU16(r.w, timeoutMs) ||
            !readU16(r.h, timeoutMs) || !readU32(enc, timeoutMs))
            return false;
        r.encoding = static_cast<int32_t>(enc);
        if (r.encoding == 0) {
            std::vector<uint8_t> payload;
            if (!read(static_cast<size_t>(r.w) * r.h * bytesPerPixel, payload, timeoutMs)) return false;
        } else if (r.encoding != -223 && r.encoding != -224) {
            return false;
        }
        rects.push_back(r);
    }
    return true;
}

}  // namespace zev::gateway

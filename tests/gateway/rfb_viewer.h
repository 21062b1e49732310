// The gateway's RFB viewer for tests: listens on its own 127.0.0.N address,
// accepts the client's reverse connection, speaks any protocol version (also
// malformed ones), sends every viewer message, and records every byte it
// receives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/event_wait.h"

namespace zev::gateway {

class RfbViewer {
public:
    // Listens on address:port (port 0: any free port). Check ok().
    explicit RfbViewer(const std::string& address = "127.0.0.2", uint16_t port = 0);
    ~RfbViewer();
    RfbViewer(const RfbViewer&) = delete;
    RfbViewer& operator=(const RfbViewer&) = delete;

    bool ok() const { return listenFd_ >= 0; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

    // Waits for the reverse connection; false on time-out.
    bool accept(int timeoutMs = test::kEventCeilingMs);
    // Accepts but does not read until resumeReading(): the server's writes
    // pile up (a gateway stalled from the start).
    bool acceptStalled(int timeoutMs = test::kEventCeilingMs);
    // The client's address of the accepted connection ("" before one).
    std::string peerAddress() const { return peer_; }
    // Starts (again) taking the bytes of a stalled connection.
    void resumeReading();
    // Stops taking bytes: the server's writes pile up in the buffers. Returns
    // once the reader has stopped.
    void pauseReading();
    // Takes no more bytes while `bytes` wait to be read (0: no limit), as a
    // viewer that decodes at its own pace does: the server's writes then wait.
    // A read of more than that, and waitClosed(), still get their bytes.
    void setMaxBacklog(size_t bytes) { maxBacklog_ = bytes; }
    // Fixes the kernel's receive buffer of the connection to come at about
    // `bytes` (it no longer grows), so that while the viewer does not read
    // only that much more can leave the server's socket. Before accept().
    bool setReceiveBuffer(int bytes);

    // Sends raw bytes; false when the connection is gone.
    bool send(const std::vector<uint8_t>& bytes);
    bool send(const std::string& text);

    // Takes the next n received bytes; false on time-out or when the
    // connection closed before they came.
    bool read(size_t n, std::vector<uint8_t>& out, int timeoutMs = test::kEventCeilingMs);
    // The next n received bytes as text ("" on failure).
    std::string readText(size_t n, int timeoutMs = test::kEventCeilingMs);
    // Big-endian helpers over read().
    bool readU8(uint8_t& v, int timeoutMs = test::kEventCeilingMs);
    bool readU16(uint16_t& v, int timeoutMs = test::kEventCeilingMs);
    bool readU32(uint32_t& v, int timeoutMs = test::kEventCeilingMs);
    // Every byte received so far, in order (including those already taken).
    std::vector<uint8_t> received() const;
    // Bytes received but not yet taken.
    size_t pending() const;
    // Every byte received so far, counted (forgotten ones too).
    size_t totalReceived() const;
    // Drops the bytes already taken (once they are the larger part of what
    // is held), so that a long picture stream does not pile up; received()
    // then starts later.
    void forgetTaken();
    // True once the server closed the connection (end of stream or error).
    bool waitClosed(int timeoutMs = test::kEventCeilingMs);
    bool closed() const { return closed_; }

    // Closes the viewer side.
    void close();

    // --- the handshake ---
    struct ServerInit {
        uint16_t width = 0, height = 0;
        uint8_t pixelFormat[16] = {};
        std::string name;
    };
    // Reads the greeting, answers "RFB 003.00<minor>\n", picks None and sends
    // ClientInit; reads ServerInit. minor 7 or 8.
    bool handshake(ServerInit& init, int minor = 8, int timeoutMs = test::kEventCeilingMs);

    // --- viewer messages (RFC 6143 and the server's own types) ---
    static std::vector<uint8_t> setPixelFormat(uint8_t bpp, uint8_t depth, bool bigEndian, bool trueColour,
                                               uint16_t rMax, uint16_t gMax, uint16_t bMax, uint8_t rShift,
                                               uint8_t gShift, uint8_t bShift);
    static std::vector<uint8_t> fixColourMapEntries(uint16_t first, uint16_t count);
    static std::vector<uint8_t> setEncodings(const std::vector<int32_t>& encodings);
    static std::vector<uint8_t> framebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t w,
                                                         uint16_t h);
    static std::vector<uint8_t> keyEvent(bool down, uint32_t keySym);
    static std::vector<uint8_t> pointerEvent(uint8_t mask, uint16_t x, uint16_t y);
    static std::vector<uint8_t> clientCutText(const std::string& text);
    static std::vector<uint8_t> scaleRequest(uint8_t type, uint8_t scale);  // type 8 or 15

    // Reads one FramebufferUpdate whose rectangles are Raw (payload skipped,
    // bytesPerPixel each) or NewFBSize/LastRect; returns the rectangles.
    struct Rect {
        uint16_t x, y, w, h;
        int32_t encoding;
    };
    bool readUpdate(std::vector<Rect>& rects, int bytesPerPixel = 4, int timeoutMs = test::kEventCeilingMs);
    // Reads the type of the next message that is not a FramebufferUpdate,
    // skipping whole updates (Raw at bytesPerPixel); false on time-out.
    bool readTypeSkippingUpdates(uint8_t& type, int bytesPerPixel = 4, int timeoutMs = test::kEventCeilingMs);

    // --- the server's sound messages: on (98), off (97), data (99) ---
    static bool isSoundMessage(uint8_t type) { return type == 97 || type == 98 || type == 99; }
    // Most sound bytes one data message may carry (about six seconds): more
    // is a broken stream, not sound.
    static constexpr uint32_t kMaxSoundBytes = 1u << 20;
    // Reads the rest of the sound message whose type byte was just read, as a
    // gateway does: 98 and 97 are the type alone; 99 has three zero bytes of
    // padding, U32 length, U32 block count (length = 2048 x count) and the
    // data, which is kept while the sound is on. False (with soundError())
    // when the message is short or malformed, or data comes while the sound is off.
    bool readSoundBody(uint8_t type, int timeoutMs = test::kEventCeilingMs);
    // Reads the next message, which must be a sound message.
    bool readSoundMessage(uint8_t& type, int timeoutMs = test::kEventCeilingMs);
    struct SoundLog {
        std::vector<uint8_t> types;    // every sound message's type, in order
        std::vector<uint32_t> blocks;  // block count of each data message
        std::vector<uint8_t> pcm;      // the data of every data message, in order
        bool on = false;               // between a 98 and a 97
        std::string error;             // the first malformed message
    };
    SoundLog sound() const;
    // Drops the PCM kept so far (long runs).
    void clearSoundPcm();

private:
    // Waits on cv_ (with `lock` held) until `done`, at most `timeoutMs`; on a
    // thread with a wait pump it runs the pump meanwhile.
    bool waitServing(std::unique_lock<std::mutex>& lock, int timeoutMs, const std::function<bool()>& done);

    void readerLoop();
    bool readUpdateBody(std::vector<Rect>& rects, int bytesPerPixel, int timeoutMs);
    bool doAccept(int timeoutMs, bool stalled);

    std::string address_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int fd_ = -1;
    std::string peer_;
    std::thread reader_;
    std::mutex lifeMutex_;  // the connection and its reader, set up and closed
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint8_t> data_;
    size_t taken_ = 0;
    size_t forgotten_ = 0;  // bytes dropped by forgetTaken()
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    bool readerPaused_ = false;  // the reader saw paused_ (guarded by mutex_)
    std::atomic<size_t> maxBacklog_{0};
    std::atomic<size_t> wanted_{0};      // bytes a read waits for: always let in
    std::atomic<bool> toTheEnd_{false};  // waiting for the close: take everything
    SoundLog sound_;                     // guarded by mutex_
};

}  // namespace zev::gateway

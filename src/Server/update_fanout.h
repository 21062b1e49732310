// The update fan-out: the one FramebufferUpdate in flight, built once in a
// buffer the fan-out owns (sized for a whole frame, whatever the number of
// viewers), and written piece by piece to the viewers it is for. Whoever
// begins an update holds the channel until it ends it; every viewer of the
// update receives all of its pieces and no other message in between.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Server/encoder.h"

namespace zev::server {

class rfbClientRec;

// Room an update buffer keeps beyond its pixels: the update's 4-byte header
// and a few 12-byte rectangle headers (NewFBSize, LastRect), so that even a
// 1x1 frame's buffer holds a whole size-change message.
constexpr size_t kUpdateHeaderRoom = 4 + 4 * 12;
// Bytes of the update buffer of a width x height frame (32-bit pixels).
size_t rfbUpdateBufferBytes(int width, int height);

class UpdateFanout {
public:
    UpdateFanout() = default;
    UpdateFanout(const UpdateFanout&) = delete;
    UpdateFanout& operator=(const UpdateFanout&) = delete;

    // Grows the buffer to rfbUpdateBufferBytes(width, height) (never shrinks
    // it), after the update in flight unless this thread began it. False
    // when there is no memory.
    bool reserve(int width, int height);
    // Bytes the buffer holds at most (any thread), and holds now (the
    // thread that began the update).
    size_t capacity() const { return grown_.load(); }
    size_t fill() const { return static_cast<size_t>(fill_); }

    // The viewers an update is for, picked once the channel is taken.
    using PickViewers = std::function<std::vector<std::shared_ptr<rfbClientRec>>()>;
    // Takes the channel: the update goes to the viewers `pick` gives (each
    // kept until the update ends), which take no other message until end().
    void begin(const PickViewers& pick);
    // True when this thread began the update in flight.
    bool owns() const { return owner_.load() == std::this_thread::get_id(); }
    // Empties the buffer and puts a FramebufferUpdate header announcing
    // `count` rectangles at its front. False when the buffer has no room.
    bool startUpdate(unsigned count);
    // The update being built, for the encoders: each flush sends what the
    // buffer holds. headerInBuffer: the update's header is at its front.
    UpdateBuffer builder(bool headerInBuffer);
    // Appends bytes built by hand; false (nothing appended) when they do not fit.
    bool append(const uint8_t* data, size_t n);
    // Writes what the buffer holds to the update's viewers and empties it. A
    // viewer whose write fails is closed and misses the rest of the update.
    void send();
    // Drops the rest of the update (an encoder failed): a viewer that already
    // received a piece of it would misread whatever follows, so every such
    // viewer is closed; when nothing went out yet, nobody is.
    void abandon();
    // Narrows the update to one of its viewers (null: all of them again):
    // send() writes only to it and abandon() closes only it.
    void only(rfbClientRec* viewer);
    // The viewers of the update in flight (empty unless this thread began it).
    std::vector<rfbClientRec*> viewers() const;
    // Ends the update: its viewers take other messages again.
    void end();

    // The raw buffer, for tests and benchmarks that look at what was built.
    const uint8_t* data() const { return buffer_.data(); }

private:
    std::vector<uint8_t> buffer_;
    std::atomic<size_t> grown_{0};  // buffer_'s size, for a look without the channel
    int fill_ = 0;
    std::mutex channel_;
    std::atomic<std::thread::id> owner_{};
    std::vector<std::shared_ptr<rfbClientRec>> viewers_;
    bool pieceSent_ = false;
    rfbClientRec* only_ = nullptr;
};

}  // namespace zev::server

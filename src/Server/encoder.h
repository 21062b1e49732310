// The one encoder interface: an encoder appends one rectangle of the frame to
// the update being built, in the viewer's pixel format and at the session's
// quality, taking its pixels from the pixel source. Raw, RRE, CoRRE, Zlib and
// Tight implement it; further encodings plug in by implementing it and
// registering a factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Server/image_view.h"
#include "Server/pixel_format.h"
#include "Server/wire.h"

namespace zev::server {

struct PixelTranslation;
struct ViewerStats;

// A rectangle of the output frame (x, y from its top left).
struct EncodeRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The update being built: a block of capacity() bytes filled from the front,
// sent to the update's viewers by flush() when an encoder needs room. The
// update's own 4-byte header sits at the front until the first flush.
class UpdateBuffer {
public:
    using FlushFn = std::function<void()>;
    // Works on the caller's buffer and fill; `flush` writes buffer[0, fill) out
    // and sets fill to 0. headerInBuffer: the update's header is at the front.
    UpdateBuffer(std::vector<uint8_t>& buffer, int& fill, FlushFn flush, bool headerInBuffer)
        : buffer_(buffer), fill_(fill), flush_(std::move(flush)), headerInBuffer_(headerInBuffer) {}

    size_t capacity() const { return buffer_.size(); }
    size_t fill() const { return static_cast<size_t>(fill_); }
    size_t room() const { return fill() < capacity() ? capacity() - fill() : 0; }
    uint8_t* tail() { return buffer_.data() + fill_; }
    // Counts n bytes written at tail(); false (nothing counted) beyond room().
    bool advance(size_t n) {
        if (n > room()) return false;
        fill_ += static_cast<int>(n);
        return true;
    }
    // Sends what the buffer holds to the update's viewers.
    void flush();
    // Makes n bytes of room, flushing when needed; false when n exceeds the capacity.
    bool ensure(size_t n);
    // A rectangle header, flushing first when it would not fit.
    bool rectHeader(int x, int y, int w, int h, int32_t encoding);
    // Appends bytes in portions of the room, flushing as the buffer fills.
    bool append(const uint8_t* data, size_t n);
    // Reserves n bytes at the tail through the checked writer (flushing first
    // when they would not fit) for the caller to fill; null when n exceeds the capacity.
    uint8_t* reserve(size_t n);
    // Appends a big-endian U32 (a count or a length), flushing first when needed.
    bool u32(uint32_t v);
    // Adds n rectangles to the count in the update's header; false when the
    // header already went out or the count would reach 65535 (the LastRect mark).
    bool addRects(unsigned n);

private:
    std::vector<uint8_t>& buffer_;
    int& fill_;
    FlushFn flush_;
    bool headerInBuffer_;
};

// Where encoders take their pixels: any rectangle of the published frame.
// A read that fails (no frame, the rectangle outside it, a geometry change
// under way) fills the destination with black and returns false: never old
// or uninitialised bytes.
class PixelSource {
public:
    virtual ~PixelSource() = default;
    // w x h pixels in the viewer's format, top row first, packed.
    virtual bool readPixels(uint8_t* dst, int x, int y, int w, int h) = 0;
    // w x h pixels in the frame's own format (32 bits, BGRX in memory on a
    // little-endian host), top row first, rows w * 4 bytes apart.
    virtual bool readFramePixels(uint8_t* dst, int x, int y, int w, int h) = 0;
    // How frame pixels become the viewer's format (for encoders that hold
    // frame pixels already); null when the viewer's format is not usable.
    virtual const PixelTranslation* translation() const = 0;
    // The frame itself, rows top-down, for encoders that take frame pixels in
    // place instead of copying them out; empty when the source has none to
    // lend (they then read through readFramePixels).
    virtual ImageView frame() const { return {}; }
};

// Where an encoder writes why it gave a rectangle up or fell back to Raw
// (the server log); one line of text, newline included.
using EncodeLog = std::function<void(const char* text)>;

// What an encoder is given besides the rectangle and the buffer.
struct EncodeParams {
    const PixelFormat& format;  // the viewer's pixel format
    int quality;                // JPEG quality, 1-100 (QualityValue)
    PixelSource& pixels;
    ViewerStats& stats;
    EncodeLog log = {};  // empty: nothing is written
};

// Formats a line and gives it to the encoder's log, when it has one.
void encodeLog(const EncodeParams& params, const char* format, ...) __attribute__((format(printf, 2, 3)));

class Encoder {
public:
    virtual ~Encoder() = default;
    // The RFB encoding number it writes.
    virtual int32_t encoding() const = 0;
    // Rectangles it announces in the update's header for one w x h rectangle.
    virtual long rectCount(int w, int h) const {
        (void)w;
        (void)h;
        return 1;
    }
    // True when the encoder keeps state the viewer's decoder mirrors (a
    // compression stream): each viewer then gets an update encoded by its own
    // encoder instead of the shared bytes.
    virtual bool perViewer() const { return false; }
    // A viewer joins an update stream already under way: the encoder's next
    // compressed rectangle restarts its streams and tells every decoder so,
    // since the newcomer's decoder starts empty.
    virtual void resetStreams() {}
    // Appends rectangle r to the update (flushing as it needs) and counts it
    // in the statistics. False abandons the update.
    virtual bool writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params) = 0;
};

// Raw (encoding 0): the pixels in the viewer's format, row after row.
class RawEncoder : public Encoder {
public:
    int32_t encoding() const override { return 0; }
    bool writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params) override;
};

// Makes an encoder for one viewer record (each record keeps its own state).
using EncoderFactory = std::function<std::unique_ptr<Encoder>()>;

}  // namespace zev::server

// The Tight encoder (RFB encoding 7): one rectangle of server-format pixels in,
// Tight rectangle(s) appended to the update buffer out. No sockets, no locks;
// the output thread calls it with the first viewer's state under its update lock.
//
// Wire form of each rectangle it appends (big-endian integers, written through
// the checked writer of wire.h):
//   x u16, y u16, w u16, h u16, encoding 7 s32,
//   0x90, compact length, one baseline JPEG               (the usual form), or
//   0x00, data                      when the data is under 12 bytes, or
//   0x00, compact length, deflate output of stream 0 ending in a sync flush.
//
// Use on the output thread, per rectangle of an update:
//   uint8_t* p = state.inputBuffer(w, h);            // nullptr: fail the update
//   pixel source fills p with w x h pixels, rows w * 4 bytes apart;
//   TightResult r = encodeRectTight(state, {p, w * 4u, x, y, w, h}, QualityValue,
//                                   format, update);
//   r.ok false: abandon the update; else count r.rects rectangles in its header
//   and r.bytes in the statistics of encoding 7.
// Flushing the update buffer to the viewers is the caller's: the encoder only
// appends, so the caller can still fix the rectangle count before sending.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zev::server {

inline constexpr int32_t kEncodingTight = 7;
// The most a Tight compact length can carry (22 bits).
inline constexpr uint32_t kTightMaxCompactLength = 4194303;

// Writes the 1 to 3 byte compact length of len (at most kTightMaxCompactLength)
// into out; returns the number of bytes written.
size_t writeTightCompactLength(uint32_t len, uint8_t out[3]);

struct PixelTranslation;

// What the encoder needs of the viewer's pixel format: whether full-colour
// pixels may be packed to three bytes (depth 24, all maxima 255). Packed pixels
// are red, green, blue whatever the viewer's shifts and byte order, which is how
// Tight viewers read them. Other full-colour pixels go out in the viewer's own
// format through `translation` (frame pixels as they are when it is null).
struct TightViewerFormat {
    int depth = 24;
    int redMax = 255;
    int greenMax = 255;
    int blueMax = 255;
    const PixelTranslation* translation = nullptr;
};

// One rectangle of the published frame as the pixel source delivers it:
// 32-bit pixels, red in bits 16-23, green 8-15, blue 0-7, in host byte order
// (bytes B, G, R, X on little-endian hosts), rows top-down, `stride` bytes apart.
// x and y are the rectangle's place in the frame (they go into the header).
struct TightPixels {
    const uint8_t* data = nullptr;
    size_t stride = 0;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// A working buffer that grows to the largest size asked for and never shrinks.
// When growing fails it keeps its memory and its recorded size.
class TightBuffer {
public:
    using ReallocFn = void* (*)(void*, size_t);
    TightBuffer() = default;
    ~TightBuffer();
    TightBuffer(const TightBuffer&) = delete;
    TightBuffer& operator=(const TightBuffer&) = delete;

    // Grows to at least n bytes through realloc; false when the memory was not obtained.
    bool reserve(size_t n, ReallocFn reallocFn);
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The per-viewer state of the encoder, part of the viewer record: working
// buffers, the deflate stream of the full-colour form, the reused JPEG
// compressor. Released with the record.
class TightEncoderState {
public:
    TightEncoderState();
    ~TightEncoderState();
    TightEncoderState(const TightEncoderState&) = delete;
    TightEncoderState& operator=(const TightEncoderState&) = delete;

    // Grows the input buffer to w x h x 4 bytes and returns it for the pixel
    // source to fill; nullptr when it cannot be grown.
    uint8_t* inputBuffer(int w, int h);

    // The viewer's Tight compression level (row of the settings table): the zlib
    // level of the full-colour form. 5, never changed by the protocol.
    int levelIndex = 5;

    // Allocation used for the working buffers (tests inject failures here).
    TightBuffer::ReallocFn reallocFn = std::realloc;
    // Largest Tight data length sent in one rectangle; a larger JPEG is split
    // into bands. Tests lower it to exercise splitting on small frames.
    uint32_t maxDataLength = kTightMaxCompactLength;

    TightBuffer input;   // pixels from the pixel source
    TightBuffer output;  // JPEG or deflate output of the rectangle under way
    TightBuffer row;     // one packed row of the full-colour form

    // Deflate stream 0 (the only one used); continued across rectangles and
    // restarted only when resetPending asks (a viewer joined the stream).
    z_stream stream{};
    bool streamActive = false;
    int streamLevel = -1;
    // The next deflated rectangle restarts stream 0 and sets its reset bit.
    bool resetPending = false;

    // Working allocations of the JPEG library that could not be served from the
    // compressor's own arena (each image's first use of a larger size); a warm
    // encoder adds none.
    size_t jpegHeapAllocations() const;

    // The JPEG compressor, created once and reused for every rectangle.
    struct Jpeg;
    std::unique_ptr<Jpeg> jpeg;
};

// Where encodeRectTight appends the rectangles it makes.
class TightSink {
public:
    virtual ~TightSink() = default;
    // Appends n bytes; false when they cannot be taken.
    virtual bool put(const uint8_t* data, size_t n) = 0;
    // Lends room at the end to build up to `want` bytes in place (making room
    // first when mayFlush and it can); *got says how many. Null: nothing is
    // lent, the encoder builds in its own buffer and put()s the result.
    virtual uint8_t* lend(size_t want, bool mayFlush, size_t* got) {
        (void)want;
        (void)mayFlush;
        *got = 0;
        return nullptr;
    }
    // Takes the first n bytes built in the room lent last; false when they
    // run past it (nothing is taken).
    virtual bool take(size_t n) {
        (void)n;
        return true;
    }
    // Counts a further band of the rectangle under way as its own rectangle
    // (a JPEG too long for one); false when it can no longer be counted. A
    // sink that leaves the count to its caller (TightResult::rects) says true.
    virtual bool addBand() { return true; }
};

// What one call produced.
struct TightResult {
    bool ok = false;   // false: nothing was appended (the update must be abandoned)
    int rects = 0;     // Tight rectangles appended: 1, more when a JPEG was split
    size_t bytes = 0;  // bytes appended (headers included), for the statistics
};

// Encodes one rectangle as Tight and appends it to update. quality is the JPEG
// quality (QualityValue, 1-100). A JPEG longer than maxDataLength is never sent
// with a cut length: the rectangle is split into bands of whole rows, each its
// own Tight rectangle, and result.rects says how many the caller must count in
// the update's header. On failure update is left as it was.
TightResult encodeRectTight(TightEncoderState& state, const TightPixels& pixels, int quality,
                            const TightViewerFormat& format, std::vector<uint8_t>& update);

// The same into a sink. A sink that lends room gets each JPEG compressed in
// place (no copy); the output buffer is then grown only for the full-colour
// form. On failure what the sink took stays (the update must be abandoned).
TightResult encodeRectTight(TightEncoderState& state, const TightPixels& pixels, int quality,
                            const TightViewerFormat& format, TightSink& out);

}  // namespace zev::server

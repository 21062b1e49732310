// Big-endian fields of the RFB wire: one writer that checks room before every
// field (into a fixed block, or appending to a growing vector), one reader of
// a byte buffer that checks length before every field, and the 12-byte
// rectangle header every encoder starts a rectangle with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Server/pixel_format.h"

namespace zev::server {

// Stores and loads of big-endian integers at a known-good address.
inline void store16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline unsigned load16(const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
inline uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Size of a rectangle header: x, y, w, h (U16 each) and the encoding (S32).
inline constexpr size_t kRectHeaderSize = 12;
// Size of a FramebufferUpdate's own header: type 0, padding, U16 count.
inline constexpr size_t kUpdateHeaderSize = 4;

// Writes big-endian fields. A field that does not fit is not written at all
// (nothing partial), the call returns false and the writer stays failed, so a
// run of writes can be checked once at its end with ok().
class WireWriter {
public:
    // Writes into data[fill, capacity).
    WireWriter(uint8_t* data, size_t capacity, size_t fill = 0) : data_(data), capacity_(capacity), fill_(fill) {}
    // Appends to `out`, which grows as needed.
    explicit WireWriter(std::vector<uint8_t>& out) : grow_(&out), fill_(out.size()) {}

    // True when n more bytes fit.
    bool room(size_t n) const { return grow_ || (fill_ <= capacity_ && capacity_ - fill_ >= n); }
    bool u8(unsigned v) {
        uint8_t b = static_cast<uint8_t>(v);
        return bytes(&b, 1);
    }
    bool u16(unsigned v) {
        uint8_t b[2];
        store16(b, v);
        return bytes(b, 2);
    }
    bool u32(uint32_t v) {
        uint8_t b[4];
        store32(b, v);
        return bytes(b, 4);
    }
    bool s32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    bool bytes(const void* p, size_t n) {
        uint8_t* at = reserve(n);
        if (at && n) std::memcpy(at, p, n);
        return at != nullptr;
    }
    bool zeros(size_t n) {
        uint8_t* at = reserve(n);
        if (at && n) std::memset(at, 0, n);
        return at != nullptr;
    }
    // The 16 bytes of a pixel format.
    bool pixelFormat(const PixelFormat& pf) {
        uint8_t* at = reserve(16);
        if (at) pixelFormatToWire(pf, at);
        return at != nullptr;
    }
    // A rectangle header: all 12 bytes or none.
    bool rectHeader(int x, int y, int w, int h, int32_t encoding) {
        uint8_t* at = reserve(kRectHeaderSize);
        if (!at) return false;
        store16(at, static_cast<unsigned>(x));
        store16(at + 2, static_cast<unsigned>(y));
        store16(at + 4, static_cast<unsigned>(w));
        store16(at + 6, static_cast<unsigned>(h));
        store32(at + 8, static_cast<uint32_t>(encoding));
        return true;
    }
    // Takes n bytes for the caller to fill; null (and failed) when they do not fit.
    uint8_t* reserve(size_t n) {
        if (failed_ || !room(n)) {
            failed_ = true;
            return nullptr;
        }
        uint8_t* at;
        if (grow_) {
            grow_->resize(fill_ + n);
            at = grow_->data() + fill_;
        } else {
            at = data_ + fill_;
        }
        fill_ += n;
        return at;
    }
    // Bytes written so far, counting those before the writer started.
    size_t fill() const { return fill_; }
    // False once a write did not fit.
    bool ok() const { return !failed_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    std::vector<uint8_t>* grow_ = nullptr;
    size_t fill_ = 0;
    bool failed_ = false;
};

// Reads big-endian fields from a byte buffer. A field beyond the end is not
// read: the call returns false and the reader stays short, so a message can be
// parsed whole and checked once with ok().
class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t left() const { return size_ - at_; }
    size_t used() const { return at_; }
    bool ok() const { return !short_; }
    bool has(size_t n) const { return !short_ && left() >= n; }
    uint8_t u8() {
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    unsigned u16() {
        const uint8_t* p = take(2);
        return p ? load16(p) : 0;
    }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return p ? load32(p) : 0;
    }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    void skip(size_t n) { take(n); }
    // The next n bytes, or null when fewer are left.
    const uint8_t* take(size_t n) {
        if (short_ || left() < n) {
            short_ = true;
            return nullptr;
        }
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool short_ = false;
};

}  // namespace zev::server

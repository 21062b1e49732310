#include "Server/encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Server/viewer_stats.h"

namespace zev::server {

void UpdateBuffer::flush() {
    if (flush_) flush_();
    fill_ = 0;
    headerInBuffer_ = false;
}

bool UpdateBuffer::ensure(size_t n) {
    if (n > capacity()) return false;
    if (room() < n) flush();
    return room() >= n;
}

bool UpdateBuffer::rectHeader(int x, int y, int w, int h, int32_t encoding) {
    if (!ensure(kRectHeaderSize)) return false;
    WireWriter out(buffer_.data(), capacity(), fill());
    if (!out.rectHeader(x, y, w, h, encoding)) return false;
    advance(kRectHeaderSize);
    return true;
}

bool UpdateBuffer::append(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (room() == 0) {
            flush();
            if (room() == 0) return false;
        }
        const size_t part = std::min(room(), n);
        WireWriter out(buffer_.data(), capacity(), fill());
        if (!out.bytes(data, part)) return false;
        advance(part);
        data += part;
        n -= part;
    }
    return true;
}

uint8_t* UpdateBuffer::reserve(size_t n) {
    if (!ensure(n)) return nullptr;
    WireWriter out(buffer_.data(), capacity(), fill());
    uint8_t* at = out.reserve(n);
    if (at) advance(n);
    return at;
}

bool UpdateBuffer::u32(uint32_t v) {
    if (!ensure(4)) return false;
    WireWriter out(buffer_.data(), capacity(), fill());
    if (!out.u32(v)) return false;
    advance(4);
    return true;
}

bool UpdateBuffer::addRects(unsigned n) {
    if (!headerInBuffer_ || capacity() < kUpdateHeaderSize) return false;
    const unsigned count = load16(buffer_.data() + 2) + n;
    if (count >= 65535) return false;
    store16(buffer_.data() + 2, count);
    return true;
}

void encodeLog(const EncodeParams& params, const char* format, ...) {
    if (!params.log) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    params.log(text);
}

bool RawEncoder::writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    const int B = p.format.bitsPerPixel / 8 * r.w;
    if (!update.rectHeader(r.x, r.y, r.w, r.h, 0)) return false;
    ++p.stats.rectsByEncoding[0];
    p.stats.bytesByEncoding[0] += 12 + int64_t(B) * r.h;
    if (r.w <= 0 || B <= 0) return false;
    int y = r.y, h = r.h;
    while (h > 0) {
        int n = std::min(static_cast<int>(update.room() / size_t(B)), h);
        if (n <= 0) {
            update.flush();
            n = std::min(static_cast<int>(update.room() / size_t(B)), h);
            if (n <= 0) {
                encodeLog(p, "rfbSendRectEncodingRaw: send buffer too small for %d bytes per line\n", B);
                return false;
            }
        }
        uint8_t* rows = update.reserve(size_t(B) * n);
        if (rows == nullptr) return false;
        p.pixels.readPixels(rows, r.x, y, r.w, n);
        y += n;
        h -= n;
    }
    return true;
}

}  // namespace zev::server

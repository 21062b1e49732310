#include "Server/zlib_encoder.h"

#include <algorithm>

#include "Server/viewer_stats.h"
#include "Server/wire.h"

namespace zev::server {

namespace {
constexpr int kDeflateLevel = 5;
}

int zlibStripRows(int w) {
    if (w <= 0) return 1;
    const int budget = 2 * w <= 32767 ? 32768 : 2 * w;
    return budget / w;
}

int ZlibEncoder::defaultInit(z_stream* stream, int level) {
    return deflateInit2(stream, level, Z_DEFLATED, MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
}

ZlibEncoder::~ZlibEncoder() {
    if (started_) deflateEnd(&stream_);
}

long ZlibEncoder::rectCount(int w, int h) const {
    if (h <= 0) return 1;
    return (h - 1) / zlibStripRows(w) + 1;
}

bool ZlibEncoder::writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    if (r.w <= 0 || r.h <= 0) return false;
    const int lines = zlibStripRows(r.w);
    for (int y = r.y, left = r.h; left > 0;) {
        const int n = std::min(lines, left);
        if (!writeStrip({r.x, y, r.w, n}, update, p)) return false;
        // Whole strips go out as they are made: the viewer inflates while we deflate.
        if (n == lines && update.fill() > 0) update.flush();
        y += n;
        left -= n;
    }
    return true;
}

bool ZlibEncoder::writeStrip(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    const int B = p.format.bitsPerPixel / 8;
    if (B != 1 && B != 2 && B != 4) return false;
    // A few pixels are not worth the deflate overhead.
    if (size_t(r.w) * size_t(r.h) <= 4) {
        if (B > 1 && update.fill() % size_t(B) != 0) update.flush();
        return RawEncoder().writeRect(r, update, p);
    }
    // Sized by what the pixel source writes in the viewer's format; the output
    // has room for incompressible data plus the stream's block overhead.
    const size_t n = size_t(r.w) * size_t(r.h) * size_t(B);
    const size_t bound = n + (n + 99) / 100 + 64;
    if (!input.reserve(n, reallocFn) || !output.reserve(bound, reallocFn)) {
        encodeLog(p, "rfbSendRectEncodingZlib: no memory for a %dx%d strip\n", r.w, r.h);
        return false;
    }
    // Black when the frame cannot be read: never an earlier strip's bytes.
    p.pixels.readPixels(input.data(), r.x, r.y, r.w, r.h);
    if (!started_) {
        stream_ = z_stream{};
        const int ret = initFn(&stream_, kDeflateLevel);
        if (ret != Z_OK) {
            // Tried again at the next strip; until then the strips go as Raw.
            if (!initFailureLogged_) {
                encodeLog(p, "rfbSendRectEncodingZlib: deflate set-up failed (%d): sending Raw\n", ret);
                initFailureLogged_ = true;
            }
            stream_ = z_stream{};
            return RawEncoder().writeRect(r, update, p);
        }
        started_ = true;
    }
    stream_.next_in = input.data();
    stream_.avail_in = static_cast<uInt>(n);
    stream_.next_out = output.data();
    stream_.avail_out = static_cast<uInt>(output.size());
    const uLong before = stream_.total_out;
    int ret = deflateFn(&stream_, Z_SYNC_FLUSH);
    // A full output may hold only part of the flush: make room and finish it.
    while (ret == Z_OK && stream_.avail_out == 0) {
        const size_t used = size_t(stream_.total_out - before);
        if (!output.reserve(std::max(used * 2, output.size() + 1), reallocFn)) {
            ret = Z_MEM_ERROR;
            break;
        }
        stream_.next_out = output.data() + used;
        stream_.avail_out = static_cast<uInt>(output.size() - used);
        ret = deflateFn(&stream_, Z_SYNC_FLUSH);
    }
    if (ret != Z_OK || stream_.avail_in != 0) {
        encodeLog(p, "zlib deflation error: %s\n", stream_.msg ? stream_.msg : "");
        // The viewer's inflater holds this stream's history: it cannot follow
        // a new one. Sending what is buffered makes the abandoned update close it.
        deflateEnd(&stream_);
        stream_ = z_stream{};
        started_ = false;
        if (sentAny_) update.flush();
        return false;
    }
    const size_t len = size_t(stream_.total_out - before);
    ++p.stats.rectsByEncoding[kEncodingZlib];
    p.stats.bytesByEncoding[kEncodingZlib] += int64_t(kRectHeaderSize + 4 + len);
    sentAny_ = true;
    if (!update.rectHeader(r.x, r.y, r.w, r.h, kEncodingZlib) || !update.u32(static_cast<uint32_t>(len))) return false;
    return update.append(output.data(), len);
}

}  // namespace zev::server

// Zlib (encoding 6): a rectangle cut into horizontal strips of at most 32768
// pixels, each deflated on the encoder's one stream (level 5) with a sync
// flush and sent with its compressed length. The stream carries on across
// strips, rectangles and updates, so each viewer has an encoder of its own:
// a viewer that joins later starts its own stream and can inflate it.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "Server/encode_buffer.h"
#include "Server/encoder.h"

namespace zev::server {

inline constexpr int32_t kEncodingZlib = 6;

// Rows of one strip of a w pixels wide rectangle (2 for the widest).
int zlibStripRows(int w);

class ZlibEncoder : public Encoder {
public:
    using InitFn = int (*)(z_stream* stream, int level);
    using DeflateFn = int (*)(z_stream* stream, int flush);
    ZlibEncoder() = default;
    ~ZlibEncoder() override;
    ZlibEncoder(const ZlibEncoder&) = delete;
    ZlibEncoder& operator=(const ZlibEncoder&) = delete;

    int32_t encoding() const override { return kEncodingZlib; }
    long rectCount(int w, int h) const override;
    bool perViewer() const override { return true; }
    bool writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params) override;

    // One strip's pixels and its deflate output, sized per strip for the
    // viewer's bytes per pixel and reused: nothing is allocated once warm.
    EncodeBuffer input, output;
    EncodeBuffer::ReallocFn reallocFn = std::realloc;
    // Sets the stream up (deflateInit2 at `level`, window 15, memory level 9).
    InitFn initFn = defaultInit;
    // Deflates (zlib's deflate; a test can stand in for it).
    DeflateFn deflateFn = ::deflate;
    bool streamStarted() const { return started_; }

    static int defaultInit(z_stream* stream, int level);

private:
    bool writeStrip(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params);

    z_stream stream_{};
    bool started_ = false;
    bool initFailureLogged_ = false;
    bool sentAny_ = false;  // the viewer has seen this stream's output
};

}  // namespace zev::server

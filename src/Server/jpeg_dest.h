// A libjpeg destination that writes into a caller's buffer of fixed size and
// notes when the JPEG did not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace zev::server {

// The destination record; `pub` comes first so that the library's
// cinfo->dest pointer leads back to it.
struct JpegBufferDestination {
    jpeg_destination_mgr pub{};
    uint8_t* buffer = nullptr;  // where the JPEG goes
    size_t capacity = 0;        // bytes available at buffer
    size_t length = 0;          // bytes of the finished JPEG
    bool overflow = false;      // the JPEG ran past capacity; its bytes are garbage
};

// Installs dest as the compressor's destination (once per compressor).
void jpegUseBufferDestination(j_compress_ptr cinfo, JpegBufferDestination* dest);

// Points the destination at a buffer before the next jpeg_start_compress.
void jpegSetDestinationBuffer(JpegBufferDestination* dest, uint8_t* buffer, size_t capacity);

}  // namespace zev::server

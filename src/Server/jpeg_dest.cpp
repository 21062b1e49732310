#include "Server/jpeg_dest.h"

namespace zev::server {
namespace {

// Recovers our record from the compressor's destination pointer.
JpegBufferDestination* destOf(j_compress_ptr cinfo) { return reinterpret_cast<JpegBufferDestination*>(cinfo->dest); }

// Starts a JPEG at the beginning of the buffer.
void initDestination(j_compress_ptr cinfo) {
    JpegBufferDestination* d = destOf(cinfo);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
    d->overflow = false;
    d->length = 0;
}

// The buffer is full: note the overflow and let the library write on over the
// same buffer (that output is discarded), so it never suspends.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    JpegBufferDestination* d = destOf(cinfo);
    d->overflow = true;
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
    return TRUE;
}

// Records the length of the finished JPEG.
void termDestination(j_compress_ptr cinfo) {
    JpegBufferDestination* d = destOf(cinfo);
    d->length = d->overflow ? 0 : d->capacity - d->pub.free_in_buffer;
}

}  // namespace

void jpegUseBufferDestination(j_compress_ptr cinfo, JpegBufferDestination* dest) {
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    cinfo->dest = &dest->pub;
}

void jpegSetDestinationBuffer(JpegBufferDestination* dest, uint8_t* buffer, size_t capacity) {
    dest->buffer = buffer;
    dest->capacity = capacity;
}

}  // namespace zev::server

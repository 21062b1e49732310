#include "Server/tight_encoder.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

#include "Server/jpeg_dest.h"
#include "Server/pixel_translate.h"
#include "Server/wire.h"

namespace zev::server {

// The reused JPEG compressor with an error manager that returns to us instead
// of ending the process, our buffer destination, and an arena from which the
// library's per-image working memory is served, so that a warm encoder does not
// go to the heap for every frame.
struct TightEncoderState::Jpeg {
    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    struct Arena {
        jpeg_memory_mgr library{};  // the library's own methods, for everything else
        TightBuffer memory;         // grows to the most one image needed, never shrinks
        size_t used = 0;            // bytes handed out for the image under way
        size_t demand = 0;          // bytes the image under way asked for
        size_t misses = 0;          // image allocations that went to the heap instead
    };
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    JpegBufferDestination dest;
    Arena arena;
    bool created = false;
};

namespace {

constexpr uint8_t kControlJpeg = 0x90;
constexpr uint8_t kControlFullColour = 0x00;       // stream 0, no reset, no filter
constexpr uint8_t kControlFullColourReset = 0x01;  // stream 0 restarted first
constexpr size_t kRawLimit = 12;                   // full-colour data under this is sent as is
constexpr int kRowsPerBatch = 16;
// Room kept in the output buffer for the smallest possible JPEG (markers, tables).
constexpr size_t kMinJpegBuffer = 64;

// Leaves the library's error path by jumping back into compressJpeg.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TightEncoderState::Jpeg::ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Library warnings are not worth a line: the JPEG is still produced.
void jpegOutputMessage(j_common_ptr) {}

using Arena = TightEncoderState::Jpeg::Arena;
constexpr size_t kArenaAlign = 64;       // beyond what the library's SIMD code needs
constexpr size_t kSampleRowRound = 128;  // rows padded as the library pads its own

size_t roundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

// The arena of the compressor that owns cinfo.
Arena& arenaOf(j_common_ptr cinfo) { return *static_cast<Arena*>(cinfo->client_data); }

// Takes n bytes for the image under way from the arena; nullptr when it lacks room.
void* arenaTake(Arena& a, size_t n) {
    a.demand = roundUp(a.demand, kArenaAlign) + n;
    size_t off = roundUp(a.used, kArenaAlign);
    if (off + n > a.memory.size()) {
        ++a.misses;
        return nullptr;
    }
    a.used = off + n;
    return a.memory.data() + off;
}

// Small and large objects of the image pool come from the arena when it has room.
void* arenaAllocSmall(j_common_ptr cinfo, int pool, size_t n) {
    Arena& a = arenaOf(cinfo);
    if (pool == JPOOL_IMAGE)
        if (void* p = arenaTake(a, n)) return p;
    return a.library.alloc_small(cinfo, pool, n);
}
void* arenaAllocLarge(j_common_ptr cinfo, int pool, size_t n) {
    Arena& a = arenaOf(cinfo);
    if (pool == JPOOL_IMAGE)
        if (void* p = arenaTake(a, n)) return p;
    return a.library.alloc_large(cinfo, pool, n);
}

// Sample arrays of the image pool: row pointers and padded, aligned rows in one piece.
JSAMPARRAY arenaAllocSarray(j_common_ptr cinfo, int pool, JDIMENSION samplesPerRow, JDIMENSION rows) {
    Arena& a = arenaOf(cinfo);
    if (pool == JPOOL_IMAGE) {
        const size_t rowBytes = roundUp(samplesPerRow, kSampleRowRound) * sizeof(JSAMPLE);
        const size_t pointers = roundUp(rows * sizeof(JSAMPROW), kArenaAlign);
        if (auto* p = static_cast<uint8_t*>(arenaTake(a, pointers + rowBytes * rows))) {
            auto* array = reinterpret_cast<JSAMPARRAY>(p);
            for (JDIMENSION r = 0; r < rows; ++r) array[r] = p + pointers + r * rowBytes;
            return array;
        }
    }
    return a.library.alloc_sarray(cinfo, pool, samplesPerRow, rows);
}

// Ending the image pool gives the whole arena back.
void arenaFreePool(j_common_ptr cinfo, int pool) {
    Arena& a = arenaOf(cinfo);
    a.library.free_pool(cinfo, pool);
    if (pool == JPOOL_IMAGE) a.used = 0;
}

// Before an image: grow the arena to what the last one needed (no image memory
// is in use now), and start counting afresh. A failed growth only means heap use.
void arenaPrepare(TightEncoderState& st, Arena& a) {
    if (a.demand > a.memory.size()) a.memory.reserve(a.demand, st.reallocFn);
    a.used = 0;
    a.demand = 0;
}

// Creates the compressor on first use; false when the library could not.
bool ensureCompressor(TightEncoderState::Jpeg& j) {
    if (j.created) return true;
    j.cinfo.err = jpeg_std_error(&j.err.pub);
    j.err.pub.error_exit = jpegErrorExit;
    j.err.pub.output_message = jpegOutputMessage;
    if (setjmp(j.err.jump)) {
        jpeg_destroy_compress(&j.cinfo);
        return false;
    }
    jpeg_create_compress(&j.cinfo);
    jpegUseBufferDestination(&j.cinfo, &j.dest);
    j.cinfo.client_data = &j.arena;
    j.arena.library = *j.cinfo.mem;
    j.cinfo.mem->alloc_small = arenaAllocSmall;
    j.cinfo.mem->alloc_large = arenaAllocLarge;
    j.cinfo.mem->alloc_sarray = arenaAllocSarray;
    j.cinfo.mem->free_pool = arenaFreePool;
    j.created = true;
    return true;
}

enum class JpegOutcome { Done, Overflow, Failed };

// Compresses w x h server-format pixels straight from their rows into the
// output buffer as one baseline JPEG. Kept free of C++ objects with
// destructors because a library error longjmps back into it.
JpegOutcome compressJpeg(TightEncoderState::Jpeg& j, uint8_t* out, size_t outSize, const uint8_t* rows, size_t stride,
                         int w, int h, int quality, size_t* length) {
    jpeg_compress_struct* c = &j.cinfo;
    jpegSetDestinationBuffer(&j.dest, out, outSize);
    if (setjmp(j.err.jump)) {
        jpeg_abort_compress(c);
        return JpegOutcome::Failed;
    }
    c->image_width = static_cast<JDIMENSION>(w);
    c->image_height = static_cast<JDIMENSION>(h);
    c->input_components = 4;
    c->in_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);  // baseline quantisation values
    c->dct_method = JDCT_ISLOW;          // accurate integer DCT (SIMD in libjpeg-turbo)
    jpeg_start_compress(c, TRUE);
    JSAMPROW batch[kRowsPerBatch];
    while (c->next_scanline < c->image_height && !j.dest.overflow) {
        JDIMENSION n = c->image_height - c->next_scanline;
        if (n > kRowsPerBatch) n = kRowsPerBatch;
        for (JDIMENSION i = 0; i < n; ++i) batch[i] = const_cast<JSAMPROW>(rows + (c->next_scanline + i) * stride);
        jpeg_write_scanlines(c, batch, n);
    }
    if (!j.dest.overflow) jpeg_finish_compress(c);
    if (j.dest.overflow) {
        jpeg_abort_compress(c);
        return JpegOutcome::Overflow;
    }
    *length = j.dest.length;
    return JpegOutcome::Done;
}

// Conservative size of a deflate output for len input bytes with a sync flush.
size_t deflateWorstCase(size_t len) { return len + (len >> 12) + (len >> 14) + 64; }

// Bytes before the data of a Tight rectangle at most: header, control, a
// three-byte compact length.
constexpr size_t kTightPrefix = kRectHeaderSize + 1 + 3;

// One rectangle's encoding run: the band encoders and the bytes they append.
class RectEncoder {
public:
    RectEncoder(TightEncoderState& st, const TightPixels& px, int quality, bool packTo24,
                const PixelTranslation* translation, size_t outputBound, TightSink& out)
        : st_(st),
          px_(px),
          quality_(quality),
          packTo24_(packTo24),
          translation_(translation),
          outputBound_(outputBound),
          out_(out) {}

    // Bytes appended so far.
    size_t bytes() const { return bytes_; }

    // Encodes rows y0..y0+bh-1 of the rectangle; returns the number of Tight
    // rectangles appended, or -1 on failure.
    int band(int y0, int bh, bool jpegAllowed) {
        if (jpegAllowed && ensureCompressor(*st_.jpeg)) {
            size_t got = 0;
            // Within a split nothing is flushed: the bands are still to be counted in the header.
            const size_t bandBytes = static_cast<size_t>(px_.w) * static_cast<size_t>(bh) * 4;
            uint8_t* room = out_.lend(kTightPrefix + bandBytes + bandBytes / 100 + 12, splitDepth_ == 0, &got);
            if (room != nullptr && got >= kTightPrefix + kMinJpegBuffer) {
                // In place, after room for the prefix; as much as the output
                // buffer would take, so the choice of form stays the same.
                const size_t cap = std::min(got - kTightPrefix, outputBound_);
                arenaPrepare(st_, st_.jpeg->arena);
                size_t len = 0;
                const JpegOutcome r = compressJpeg(*st_.jpeg, room + kTightPrefix, cap, rows(y0), px_.stride, px_.w, bh,
                                                   quality_, &len);
                if (r == JpegOutcome::Done) {
                    if (len <= st_.maxDataLength) {
                        uint8_t prefix[kTightPrefix];
                        const size_t n = jpegPrefix(prefix, y0, bh, len);
                        // A short compact length: the data moves up to meet it (under 16 KB).
                        if (n < kTightPrefix) std::memmove(room + n, room + kTightPrefix, len);
                        std::memcpy(room, prefix, n);
                        if (!out_.take(n + len)) return -1;
                        bytes_ += n + len;
                        return 1;
                    }
                    if (bh > 1) return split(y0, bh, len, true);
                }
                // A library error, or a JPEG too long even for the output buffer: full colour.
                if (r != JpegOutcome::Overflow || cap >= outputBound_) return fullColour(y0, bh);
            }
            // The room lent was too small: built in the output buffer instead,
            // as when nothing is lent.
            if (room != nullptr) st_.output.reserve(outputBound_, st_.reallocFn);
            if (st_.output.size() >= kMinJpegBuffer) {
                arenaPrepare(st_, st_.jpeg->arena);
                size_t len = 0;
                JpegOutcome r = compressJpeg(*st_.jpeg, st_.output.data(), st_.output.size(), rows(y0), px_.stride,
                                             px_.w, bh, quality_, &len);
                if (r == JpegOutcome::Done) {
                    if (len <= st_.maxDataLength) {
                        uint8_t prefix[kTightPrefix];
                        const size_t n = jpegPrefix(prefix, y0, bh, len);
                        if (!put(prefix, n) || !put(st_.output.data(), len)) return -1;
                        return 1;
                    }
                    if (bh > 1) return split(y0, bh, len, true);
                    // A single row whose JPEG is still too long: send it in full colour.
                }
                // Overflow of the output buffer or a library error: full colour.
            }
        }
        return fullColour(y0, bh);
    }

private:
    const uint8_t* rows(int y0) const { return px_.data + static_cast<size_t>(y0) * px_.stride; }

    // Writes the header, JPEG control byte and compact length of a band whose
    // JPEG is len bytes; returns their size.
    size_t jpegPrefix(uint8_t* prefix, int y0, int bh, size_t len) {
        WireWriter w(prefix, kTightPrefix);
        w.rectHeader(px_.x, px_.y + y0, px_.w, bh, kEncodingTight);
        w.u8(kControlJpeg);
        uint8_t cl[3];
        w.bytes(cl, writeTightCompactLength(static_cast<uint32_t>(len), cl));
        return w.fill();
    }

    bool put(const uint8_t* data, size_t n) {
        if (!out_.put(data, n)) return false;
        bytes_ += n;
        return true;
    }

    // Splits rows y0..y0+bh-1 into bands whose data should fit maxDataLength,
    // judging from the length len the whole run produced; a band that still does
    // not fit is split again.
    int split(int y0, int bh, size_t len, bool jpegAllowed) {
        size_t limit = st_.maxDataLength;
        size_t bands = (len + len / 8) / limit + 1;  // aim 1/8 below the limit
        if (bands < 2) bands = 2;
        int step = static_cast<int>((static_cast<size_t>(bh) + bands - 1) / bands);
        if (step >= 16) step -= step % 16;  // whole JPEG block rows where possible
        if (step < 1) step = 1;
        int total = 0;
        ++splitDepth_;
        for (int y = 0; y < bh; y += step) {
            // Every band after the rectangle's first is a rectangle of its own.
            if (total > 0 && !out_.addBand()) return -1;
            int n = band(y0 + y, step < bh - y ? step : bh - y, jpegAllowed);
            if (n < 0) return -1;
            total += n;
        }
        --splitDepth_;
        return total;
    }

    // Bytes of one full-colour pixel: 3 packed, else the viewer's pixel size.
    size_t pixelBytes() const {
        if (packTo24_) return 3;
        return translation_ ? static_cast<size_t>(translation_->bytesPerPixel()) : 4;
    }
    // Whether rows must be rewritten before they go out (packed or translated).
    bool rewritesRows() const { return packTo24_ || translation_ != nullptr; }

    // The full-colour form of a band: pixels (packed to 3 bytes when the viewer
    // allows, else in its format), sent raw under 12 bytes, else deflated on stream 0.
    int fullColour(int y0, int bh) {
        const size_t bpp = pixelBytes();
        const size_t rowLen = static_cast<size_t>(px_.w) * bpp;
        const size_t len = rowLen * static_cast<size_t>(bh);
        if (len >= kRawLimit && deflateWorstCase(len) > st_.maxDataLength) {
            if (bh == 1) return -1;
            return split(y0, bh, deflateWorstCase(len), false);
        }
        if (rewritesRows() && !st_.row.reserve(rowLen, st_.reallocFn)) return -1;
        uint8_t prefix[kTightPrefix];
        WireWriter w(prefix, sizeof prefix);
        w.rectHeader(px_.x, px_.y + y0, px_.w, bh, kEncodingTight);
        if (len < kRawLimit) {
            w.u8(kControlFullColour);
            if (!put(prefix, w.fill())) return -1;
            for (int y = 0; y < bh; ++y)
                if (!put(rowBytes(y0 + y), rowLen)) return -1;
            return 1;
        }
        // The deflate output goes to the output buffer (grown here when JPEGs
        // were compressed in place).
        if (!st_.output.reserve(outputBound_, st_.reallocFn)) return -1;
        size_t produced = 0;
        bool reset = false;
        if (!deflateRows(y0, bh, rowLen, &produced, &reset)) return -1;
        w.u8(reset ? kControlFullColourReset : kControlFullColour);
        uint8_t cl[3];
        w.bytes(cl, writeTightCompactLength(static_cast<uint32_t>(produced), cl));
        if (!put(prefix, w.fill()) || !put(st_.output.data(), produced)) return -1;
        return 1;
    }

    // Row y of the band in full-colour byte form (packed or translated into the
    // row buffer when needed).
    const uint8_t* rowBytes(int y) {
        const uint8_t* src = rows(y);
        if (!rewritesRows()) return src;
        if (!packTo24_) {
            const PixelTranslation& t = *translation_;
            t.translate(&t.tables, t.input, t.output, src, st_.row.data(), static_cast<ptrdiff_t>(px_.stride), px_.w,
                        1);
            return st_.row.data();
        }
        // Three bytes red, green, blue: the order every Tight viewer reads a packed pixel in.
        uint8_t* dst = st_.row.data();
        for (int x = 0; x < px_.w; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            dst[3 * x] = static_cast<uint8_t>(v >> 16);
            dst[3 * x + 1] = static_cast<uint8_t>(v >> 8);
            dst[3 * x + 2] = static_cast<uint8_t>(v);
        }
        return dst;
    }

    // Deflates the band's rows on stream 0 into the output buffer, ending with a
    // sync flush; false on any zlib failure or a full output buffer. *reset says
    // the stream was restarted first (a pending reset), which the control byte
    // must announce.
    bool deflateRows(int y0, int bh, size_t rowLen, size_t* produced, bool* reset) {
        z_stream& zs = st_.stream;
        const int level = st_.levelIndex < 0 ? 0 : (st_.levelIndex > 9 ? 9 : st_.levelIndex);
        zs.next_out = st_.output.data();
        zs.avail_out = static_cast<uInt>(st_.output.size());
        if (!st_.streamActive) {
            zs.zalloc = Z_NULL;
            zs.zfree = Z_NULL;
            zs.opaque = Z_NULL;
            if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            st_.streamActive = true;
            st_.streamLevel = level;
        } else if (st_.resetPending) {
            // The stream starts again for every decoder; a stream never started needs no reset.
            if (deflateReset(&zs) != Z_OK) return false;
            *reset = true;
        }
        if (st_.streamLevel != level) {
            if (deflateParams(&zs, level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            st_.streamLevel = level;
        }
        for (int y = 0; y < bh; ++y) {
            zs.next_in = const_cast<Bytef*>(rowBytes(y0 + y));
            zs.avail_in = static_cast<uInt>(rowLen);
            int rc = deflate(&zs, y + 1 == bh ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            if (rc != Z_OK || zs.avail_in != 0 || zs.avail_out == 0) return false;
        }
        *produced = st_.output.size() - zs.avail_out;
        st_.resetPending = false;
        return true;
    }

    TightEncoderState& st_;
    const TightPixels& px_;
    int quality_;
    bool packTo24_;
    const PixelTranslation* translation_;
    size_t outputBound_;  // the output buffer's size for this rectangle
    TightSink& out_;
    size_t bytes_ = 0;
    int splitDepth_ = 0;  // splits under way
};

// Appends to a vector; a failed rectangle leaves it as it was.
class VectorSink : public TightSink {
public:
    explicit VectorSink(std::vector<uint8_t>& v) : v_(v) {}
    bool put(const uint8_t* data, size_t n) override {
        v_.insert(v_.end(), data, data + n);
        return true;
    }

private:
    std::vector<uint8_t>& v_;
};

}  // namespace

size_t writeTightCompactLength(uint32_t len, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(len & 0x7F);
    if (len <= 0x7F) return 1;
    out[0] |= 0x80;
    out[1] = static_cast<uint8_t>((len >> 7) & 0x7F);
    if (len <= 0x3FFF) return 2;
    out[1] |= 0x80;
    out[2] = static_cast<uint8_t>((len >> 14) & 0xFF);
    return 3;
}

TightBuffer::~TightBuffer() { std::free(data_); }

bool TightBuffer::reserve(size_t n, ReallocFn reallocFn) {
    if (n <= size_) return true;
    void* p = reallocFn(data_, n);
    if (p == nullptr) return false;  // the old memory and size stay as they were
    data_ = static_cast<uint8_t*>(p);
    // The grown part starts black: nothing unwritten can ever be sent.
    std::memset(data_ + size_, 0, n - size_);
    size_ = n;
    return true;
}

TightEncoderState::TightEncoderState() : jpeg(std::make_unique<Jpeg>()) {}

TightEncoderState::~TightEncoderState() {
    if (streamActive) deflateEnd(&stream);
    if (jpeg->created) jpeg_destroy_compress(&jpeg->cinfo);
}

size_t TightEncoderState::jpegHeapAllocations() const { return jpeg->arena.misses; }

uint8_t* TightEncoderState::inputBuffer(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    if (!input.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, reallocFn)) return nullptr;
    return input.data();
}

namespace {

// The output buffer's size for a rectangle: its deflate output in the worst
// case, and any JPEG of it that is worth sending.
size_t outputBoundOf(const TightPixels& pixels) {
    const size_t n = static_cast<size_t>(pixels.w) * static_cast<size_t>(pixels.h) * 4;
    return n + (n + 99) / 100 + 12;
}

bool describable(const TightPixels& pixels) {
    return pixels.data != nullptr && pixels.w > 0 && pixels.h > 0 && pixels.w <= 0xFFFF && pixels.h <= 0xFFFF &&
           pixels.stride >= static_cast<size_t>(pixels.w) * 4;
}

// Encodes with the output buffer sized (or not) by the caller.
TightResult encodeInto(TightEncoderState& state, const TightPixels& pixels, int quality,
                       const TightViewerFormat& format, TightSink& out) {
    TightResult result;
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    const bool packTo24 = format.depth == 24 && format.redMax == 255 && format.greenMax == 255 && format.blueMax == 255;
    int rects = -1;
    size_t bytes = 0;
    try {
        // Frame pixels that are already in the viewer's format go out as they are.
        const PixelTranslation* t = format.translation;
        if (packTo24 || (t != nullptr && t->translate == rfbTranslateNone)) t = nullptr;
        RectEncoder enc(state, pixels, quality, packTo24, t, outputBoundOf(pixels), out);
        rects = enc.band(0, pixels.h, true);
        bytes = enc.bytes();
    } catch (const std::bad_alloc&) {
        rects = -1;
    }
    if (rects < 0) return result;
    result.ok = true;
    result.rects = rects;
    result.bytes = bytes;
    return result;
}

}  // namespace

TightResult encodeRectTight(TightEncoderState& state, const TightPixels& pixels, int quality,
                            const TightViewerFormat& format, std::vector<uint8_t>& update) {
    if (!describable(pixels)) return {};
    if (!state.output.reserve(outputBoundOf(pixels), state.reallocFn)) return {};
    const size_t start = update.size();
    VectorSink sink(update);
    const TightResult result = encodeInto(state, pixels, quality, format, sink);
    if (!result.ok) update.resize(start);
    return result;
}

TightResult encodeRectTight(TightEncoderState& state, const TightPixels& pixels, int quality,
                            const TightViewerFormat& format, TightSink& out) {
    if (!describable(pixels)) return {};
    return encodeInto(state, pixels, quality, format, out);
}

}  // namespace zev::server

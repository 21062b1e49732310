#include "gateway/tight_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace zev::gateway {
namespace {

constexpr size_t kMinToCompress = 12;  // basic-form data under this comes uncompressed

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Leaves libjpeg's error path by jumping back to the decoder with the message kept.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are ignored, as viewers do.
void jpegSilent(j_common_ptr) {}

// Decompresses one JPEG into rgb (w x h x 3); returns nullptr or the error text.
// Free of C++ objects with destructors because errors longjmp into it.
const char* decompressJpeg(const uint8_t* data, size_t size, int w, int h, uint8_t* rgb, JpegErrorManager* err,
                           uint16_t* lumaQuant) {
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = jpegErrorExit;
    err->pub.output_message = jpegSilent;
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&d);
        return err->message;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    // The luminance table as the picture carries it (natural order).
    for (int i = 0; i < 64; ++i) lumaQuant[i] = d.quant_tbl_ptrs[0] ? d.quant_tbl_ptrs[0]->quantval[i] : 0;
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    if (d.output_width != static_cast<JDIMENSION>(w) || d.output_height != static_cast<JDIMENSION>(h) ||
        d.output_components != 3) {
        jpeg_destroy_decompress(&d);
        return "JPEG size differs from the rectangle";
    }
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb + static_cast<size_t>(d.output_scanline) * w * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return nullptr;
}

// Scales a component value of 0..max to 0..255.
uint8_t scaleTo8(uint32_t v, int max) {
    if (max <= 0) return 0;
    if (max == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((v * 255 + static_cast<uint32_t>(max) / 2) / static_cast<uint32_t>(max));
}

}  // namespace

bool MemorySource::readExact(uint8_t* dst, size_t n) {
    if (n > size_ - pos_) return false;
    if (n) std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
}

bool readTightCompactLength(ByteSource& in, uint32_t& length) {
    uint8_t b;
    if (!in.readExact(&b, 1)) return false;
    length = b & 0x7F;
    if (!(b & 0x80)) return true;
    if (!in.readExact(&b, 1)) return false;
    length |= static_cast<uint32_t>(b & 0x7F) << 7;
    if (!(b & 0x80)) return true;
    if (!in.readExact(&b, 1)) return false;
    length |= static_cast<uint32_t>(b) << 14;
    return true;
}

TightDecoder::TightDecoder(const TightPixelFormat& format) : format_(format) {}

TightDecoder::~TightDecoder() {
    for (int i = 0; i < 4; ++i)
        if (active_[i]) inflateEnd(&streams_[i]);
}

bool TightDecoder::fail(const std::string& why) {
    error_ = why;
    return false;
}

size_t TightDecoder::tpixelSize() const {
    // The three-byte TPIXEL applies to 32-bit true colour of depth 24 with 8-bit components.
    if (format_.bitsPerPixel == 32 && format_.depth == 24 && format_.redMax == 255 && format_.greenMax == 255 &&
        format_.blueMax == 255)
        return 3;
    return static_cast<size_t>(format_.bitsPerPixel / 8);
}

void TightDecoder::tpixelToRgb(const uint8_t* p, uint8_t rgb[3]) const {
    size_t n = tpixelSize();
    if (n == 3) {  // red, green, blue
        rgb[0] = p[0];
        rgb[1] = p[1];
        rgb[2] = p[2];
        return;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * (format_.bigEndian ? n - 1 - i : i));
    rgb[0] = scaleTo8((v >> format_.redShift) & format_.redMax, format_.redMax);
    rgb[1] = scaleTo8((v >> format_.greenShift) & format_.greenMax, format_.greenMax);
    rgb[2] = scaleTo8((v >> format_.blueShift) & format_.blueMax, format_.blueMax);
}

bool TightDecoder::readData(ByteSource& in, int stream, size_t size, std::vector<uint8_t>& out) {
    out.resize(size);
    if (size < kMinToCompress) {
        if (!in.readExact(out.data(), size)) return fail("short uncompressed data");
        return true;
    }
    uint32_t clen;
    if (!readTightCompactLength(in, clen)) return fail("short compact length");
    compressed_.resize(clen);
    if (!in.readExact(compressed_.data(), clen)) return fail("short compressed data");
    z_stream& zs = streams_[stream];
    if (!active_[stream]) {
        zs = z_stream{};
        if (inflateInit(&zs) != Z_OK) return fail("inflateInit failed");
        active_[stream] = true;
    }
    // One spare byte of room lets inflate consume the whole block, sync marker
    // included, and shows data running past the expected size.
    out.resize(size + 1);
    zs.next_in = compressed_.data();
    zs.avail_in = clen;
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && clen == 0))
        return fail("inflate error " + std::to_string(rc));
    size_t produced = out.size() - zs.avail_out;
    if (produced != size || zs.avail_in != 0)
        return fail("zlib data gives " + std::to_string(produced) + " bytes, expected " + std::to_string(size));
    out.resize(size);
    return true;
}

bool TightDecoder::decodeJpeg(ByteSource& in, int w, int h, std::vector<uint8_t>& rgb) {
    uint32_t len;
    if (!readTightCompactLength(in, len)) return fail("short JPEG length");
    compressed_.resize(len);
    if (!in.readExact(compressed_.data(), len)) return fail("short JPEG data");
    JpegErrorManager err{};
    if (const char* e = decompressJpeg(compressed_.data(), len, w, h, rgb.data(), &err, lastLumaQuant_.data()))
        return fail(std::string("JPEG: ") + e);
    return true;
}

bool TightDecoder::decodeRect(ByteSource& in, int w, int h, std::vector<uint8_t>& rgb) {
    error_.clear();
    lastForm_ = Form::None;
    lastStream_ = -1;
    if (w <= 0 || h <= 0) return fail("empty rectangle");
    if (format_.bitsPerPixel != 8 && format_.bitsPerPixel != 16 && format_.bitsPerPixel != 32)
        return fail("unsupported bits per pixel");
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    rgb.assign(pixels * 3, 0);
    uint8_t ctl;
    if (!in.readExact(&ctl, 1)) return fail("no control byte");
    for (int i = 0; i < 4; ++i) {
        if ((ctl >> i) & 1 && active_[i]) {
            inflateEnd(&streams_[i]);
            active_[i] = false;
        }
    }
    const int type = ctl >> 4;
    const size_t tp = tpixelSize();
    if (type == 0x08) {  // fill
        uint8_t px[4], c[3];
        if (!in.readExact(px, tp)) return fail("short fill colour");
        tpixelToRgb(px, c);
        for (size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[3 * i], c, 3);
        lastForm_ = Form::Fill;
        return true;
    }
    if (type == 0x09) {
        lastForm_ = Form::Jpeg;
        return decodeJpeg(in, w, h, rgb);
    }
    if (type & 0x08) return fail("bad compression control " + std::to_string(ctl));

    // Basic form: stream in bits 4-5, filter id present when bit 6 is set.
    const int stream = type & 0x03;
    uint8_t filter = 0;
    if ((type & 0x04) && !in.readExact(&filter, 1)) return fail("no filter id");
    lastStream_ = stream;
    if (filter == 0) {  // copy
        if (!readData(in, stream, pixels * tp, data_)) return false;
        for (size_t i = 0; i < pixels; ++i) tpixelToRgb(&data_[i * tp], &rgb[3 * i]);
        lastForm_ = Form::Copy;
        return true;
    }
    if (filter == 1) {  // palette
        uint8_t n1;
        if (!in.readExact(&n1, 1)) return fail("no palette size");
        const size_t colours = static_cast<size_t>(n1) + 1;
        if (colours < 2) return fail("palette of one colour");
        std::vector<uint8_t> pal(colours * tp);
        if (!in.readExact(pal.data(), pal.size())) return fail("short palette");
        std::vector<uint8_t> palRgb(colours * 3);
        for (size_t i = 0; i < colours; ++i) tpixelToRgb(&pal[i * tp], &palRgb[3 * i]);
        const size_t rowBytes = colours == 2 ? (static_cast<size_t>(w) + 7) / 8 : w;
        if (!readData(in, stream, rowBytes * h, data_)) return false;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                size_t idx = colours == 2 ? (data_[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 : data_[y * rowBytes + x];
                if (idx >= colours) return fail("palette index out of range");
                std::memcpy(&rgb[3 * (static_cast<size_t>(y) * w + x)], &palRgb[3 * idx], 3);
            }
        }
        lastForm_ = Form::Palette;
        return true;
    }
    if (filter == 2) {  // gradient: each component predicted from left, above and above-left
        if (!readData(in, stream, pixels * tp, data_)) return false;
        int max[3], shift[3];
        if (tp == 3) {
            for (int c = 0; c < 3; ++c) max[c] = 255;
        } else {
            max[0] = format_.redMax;
            max[1] = format_.greenMax;
            max[2] = format_.blueMax;
            shift[0] = format_.redShift;
            shift[1] = format_.greenShift;
            shift[2] = format_.blueShift;
        }
        std::vector<int> prev(static_cast<size_t>(w) * 3, 0), cur(static_cast<size_t>(w) * 3, 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &data_[(static_cast<size_t>(y) * w + x) * tp];
                uint32_t v = 0;
                if (tp != 3)
                    for (size_t i = 0; i < tp; ++i)
                        v |= static_cast<uint32_t>(p[i]) << (8 * (format_.bigEndian ? tp - 1 - i : i));
                for (int c = 0; c < 3; ++c) {
                    int left = x ? cur[(x - 1) * 3 + c] : 0;
                    int up = prev[x * 3 + c];
                    int upLeft = x ? prev[(x - 1) * 3 + c] : 0;
                    int est = left + up - upLeft;
                    est = est < 0 ? 0 : (est > max[c] ? max[c] : est);
                    int diff = tp == 3 ? p[c] : static_cast<int>((v >> shift[c]) & max[c]);
                    cur[x * 3 + c] = (est + diff) & max[c];
                    rgb[3 * (static_cast<size_t>(y) * w + x) + c] =
                            scaleTo8(static_cast<uint32_t>(cur[x * 3 + c]), max[c]);
                }
            }
            prev.swap(cur);
        }
        lastForm_ = Form::Gradient;
        return true;
    }
    return fail("unknown filter " + std::to_string(filter));
}

}  // namespace zev::gateway

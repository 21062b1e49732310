#include "gateway/rfb_framebuffer.h"

#include <algorithm>
#include <chrono>

#include "gateway/tight_decoder.h"

#include <zlib.h>

namespace zev::gateway {

// The inflater of the Zlib encoding: one stream for the whole connection.
struct ZlibInflater {
    ZlibInflater() { ok = inflateInit(&stream) == Z_OK; }
    ~ZlibInflater() {
        if (ok) inflateEnd(&stream);
    }
    z_stream stream{};
    bool ok = false;
};

// A format of `bits` bits a pixel: the maxima and shifts of red, green and blue.
static ViewerPixelFormat trueColour(int bits, int rMax, int gMax, int bMax, int rShift, int gShift, int bShift) {
    return {.bitsPerPixel = bits,
            .redMax = rMax,
            .greenMax = gMax,
            .blueMax = bMax,
            .redShift = rShift,
            .greenShift = gShift,
            .blueShift = bShift};
}

ViewerPixelFormat ViewerPixelFormat::bgr233() { return trueColour(8, 7, 7, 3, 0, 3, 6); }

ViewerPixelFormat ViewerPixelFormat::rgb565() { return trueColour(16, 31, 63, 31, 11, 5, 0); }

namespace {

// Reads a Tight rectangle's bytes straight from the viewer's connection.
class ViewerSource : public ByteSource {
public:
    ViewerSource(RfbViewer& viewer, int timeoutMs) : viewer_(viewer), timeoutMs_(timeoutMs) {}
    bool readExact(uint8_t* dst, size_t n) override {
        std::vector<uint8_t> bytes;
        if (!viewer_.read(n, bytes, timeoutMs_)) return false;
        std::copy(bytes.begin(), bytes.end(), dst);
        return true;
    }

private:
    RfbViewer& viewer_;
    int timeoutMs_;
};

}  // namespace

RfbFramebuffer::RfbFramebuffer(int width, int height, ViewerPixelFormat format)
    : width_(width),
      height_(height),
      format_(format),
      pixels_(size_t(width) * height, 0),
      tight_(std::make_unique<TightDecoder>()),
      zlib_(std::make_unique<ZlibInflater>()) {
    setFormat(format);
}

RfbFramebuffer::~RfbFramebuffer() = default;

void RfbFramebuffer::setFormat(const ViewerPixelFormat& format) {
    format_ = format;
    TightPixelFormat t;
    t.bitsPerPixel = format.bitsPerPixel;
    t.depth = format.bitsPerPixel == 32 ? 24 : format.bitsPerPixel;
    t.bigEndian = format.bigEndian;
    t.redMax = format.redMax;
    t.greenMax = format.greenMax;
    t.blueMax = format.blueMax;
    t.redShift = format.redShift;
    t.greenShift = format.greenShift;
    t.blueShift = format.blueShift;
    tight_->setFormat(t);
}

uint32_t RfbFramebuffer::decodePixel(const uint8_t* p) const {
    const int n = format_.bitsPerPixel / 8;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int shift = format_.bigEndian ? (n - 1 - i) * 8 : i * 8;
        v |= uint32_t(p[i]) << shift;
    }
    auto component = [v](int shift, int max) { return max ? ((v >> shift) & uint32_t(max)) * 255 / uint32_t(max) : 0; };
    return component(format_.redShift, format_.redMax) << 16 | component(format_.greenShift, format_.greenMax) << 8 |
           component(format_.blueShift, format_.blueMax);
}

bool RfbFramebuffer::readUpdate(RfbViewer& viewer, std::vector<Rect>& rects, int timeoutMs) {
    rects.clear();
    viewer.forgetTaken();
    uint8_t type = 0xFF;
    // Sound messages may come between updates: the viewer takes them in.
    for (;;) {
        if (!viewer.readU8(type, timeoutMs)) {
            why_ = "no update";
            return false;
        }
        if (!RfbViewer::isSoundMessage(type)) break;
        if (!viewer.readSoundBody(type, timeoutMs)) {
            why_ = "sound message: " + viewer.sound().error;
            return false;
        }
    }
    if (type != 0) {
        why_ = "message type " + std::to_string(type);
        return false;
    }
    std::vector<uint8_t> head;
    if (!viewer.read(3, head, timeoutMs)) {
        why_ = "short header";
        return false;
    }
    const unsigned count = unsigned(head[1] << 8 | head[2]);
    for (unsigned i = 0; i < count; ++i) {
        uint16_t x, y, w, h;
        uint32_t enc;
        if (!viewer.readU16(x, timeoutMs) || !viewer.readU16(y, timeoutMs) || !viewer.readU16(w, timeoutMs) ||
            !viewer.readU16(h, timeoutMs) || !viewer.readU32(enc, timeoutMs)) {
            why_ = "short rectangle header";
            return false;
        }
        const Rect r{x, y, w, h, int32_t(enc)};
        rects.push_back(r);
        if (r.encoding == -224) return true;  // LastRect: the update ends here
        if (r.encoding == -223) {
            width_ = r.w;
            height_ = r.h;
            pixels_.assign(size_t(width_) * height_, 0);
            ++sizeChanges_;
            continue;
        }
        if (r.encoding == 7) {
            if (r.x + r.w > width_ || r.y + r.h > height_) {
                why_ = "Tight rectangle outside the frame";
                return false;
            }
            ViewerSource in(viewer, timeoutMs);
            std::vector<uint8_t> rgb;
            if (!tight_->decodeRect(in, r.w, r.h, rgb)) {
                why_ = "Tight: " + tight_->error();
                return false;
            }
            ++tightRects_;
            if (tight_->lastForm() == TightDecoder::Form::Jpeg) ++jpegRects_;
            const uint8_t* p = rgb.data();
            for (int row = 0; row < r.h; ++row)
                for (int col = 0; col < r.w; ++col, p += 3)
                    pixels_[size_t(r.y + row) * width_ + r.x + col] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            continue;
        }
        if (r.encoding == 2 || r.encoding == 4 || r.encoding == 6) {
            if (r.x + r.w > width_ || r.y + r.h > height_) {
                why_ = "rectangle of encoding " + std::to_string(r.encoding) + " outside the frame";
                return false;
            }
            if (r.encoding == 4 && (r.w > 255 || r.h > 255)) {
                why_ = "CoRRE rectangle wider or higher than 255";
                return false;
            }
            if (!(r.encoding == 6 ? readZlib(viewer, r, timeoutMs) : readRre(viewer, r, timeoutMs))) return false;
            ++counts_[r.encoding];
            continue;
        }
        if (r.encoding != 0) {
            why_ = "encoding " + std::to_string(r.encoding);
            return false;
        }
        if (r.x + r.w > width_ || r.y + r.h > height_) {
            why_ = "Raw rectangle outside the " + std::to_string(width_) + "x" + std::to_string(height_) + " frame";
            return false;
        }
        const int bpp = format_.bitsPerPixel / 8;
        std::vector<uint8_t> payload;
        if (!viewer.read(size_t(r.w) * r.h * bpp, payload, timeoutMs)) {
            why_ = "short Raw payload";
            return false;
        }
        const uint8_t* p = payload.data();
        for (int row = 0; row < r.h; ++row)
            for (int col = 0; col < r.w; ++col, p += bpp)
                pixels_[size_t(r.y + row) * width_ + r.x + col] = decodePixel(p);
        ++counts_[0];
    }
    return true;
}

void RfbFramebuffer::fill(int x, int y, int w, int h, uint32_t rgb) {
    for (int row = y; row < y + h; ++row)
        std::fill_n(pixels_.begin() + std::ptrdiff_t(size_t(row) * width_ + x), w, rgb);
}

bool RfbFramebuffer::readRre(RfbViewer& viewer, const Rect& r, int timeoutMs) {
    const int bpp = format_.bitsPerPixel / 8;
    const bool compact = r.encoding == 4;
    uint32_t n = 0;
    std::vector<uint8_t> bg;
    if (!viewer.readU32(n, timeoutMs) || !viewer.read(size_t(bpp), bg, timeoutMs)) {
        why_ = "short RRE header";
        return false;
    }
    // More subrectangles than pixels cannot be a sound encoding.
    if (n > uint32_t(r.w) * uint32_t(r.h)) {
        why_ = "RRE count " + std::to_string(n) + " beyond the rectangle's pixels";
        return false;
    }
    fill(r.x, r.y, r.w, r.h, decodePixel(bg.data()));
    const size_t entry = size_t(bpp) + (compact ? 4 : 8);
    std::vector<uint8_t> subs;
    if (!viewer.read(entry * n, subs, timeoutMs)) {
        why_ = "short RRE subrectangles";
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = subs.data() + entry * i;
        const uint8_t* c = e + bpp;
        const int sx = compact ? c[0] : c[0] << 8 | c[1];
        const int sy = compact ? c[1] : c[2] << 8 | c[3];
        const int sw = compact ? c[2] : c[4] << 8 | c[5];
        const int sh = compact ? c[3] : c[6] << 8 | c[7];
        if (sx + sw > r.w || sy + sh > r.h) {
            why_ = "RRE subrectangle outside its rectangle";
            return false;
        }
        fill(r.x + sx, r.y + sy, sw, sh, decodePixel(e));
    }
    return true;
}

bool RfbFramebuffer::readZlib(RfbViewer& viewer, const Rect& r, int timeoutMs) {
    const int bpp = format_.bitsPerPixel / 8;
    uint32_t len = 0;
    if (!viewer.readU32(len, timeoutMs)) {
        why_ = "short Zlib length";
        return false;
    }
    const size_t raw = size_t(r.w) * r.h * bpp;
    if (len > raw + raw / 10 + 4096) {
        why_ = "Zlib length " + std::to_string(len) + " far beyond the pixels";
        return false;
    }
    std::vector<uint8_t> in;
    if (!viewer.read(len, in, timeoutMs)) {
        why_ = "short Zlib data";
        return false;
    }
    if (!zlib_->ok) {
        why_ = "no inflater";
        return false;
    }
    std::vector<uint8_t> out(raw + 1);  // one spare byte: more output than pixels is an error
    z_stream& z = zlib_->stream;
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int ret = inflate(&z, Z_SYNC_FLUSH);
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || z.avail_in != 0 || out.size() - z.avail_out != raw) {
        why_ = "Zlib: inflate gave " + std::to_string(out.size() - z.avail_out) + " of " + std::to_string(raw) +
               " bytes (" + std::to_string(ret) + (z.msg ? std::string(" ") + z.msg : std::string()) + ")";
        return false;
    }
    const uint8_t* p = out.data();
    for (int row = 0; row < r.h; ++row)
        for (int col = 0; col < r.w; ++col, p += bpp) pixels_[size_t(r.y + row) * width_ + r.x + col] = decodePixel(p);
    return true;
}

bool RfbFramebuffer::readWholeFrame(RfbViewer& viewer, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<Rect> rects;
    while (std::chrono::steady_clock::now() < end) {
        if (!readUpdate(viewer, rects, timeoutMs)) return false;
        for (const Rect& r : rects)
            if ((r.encoding == 0 || r.encoding == 7) && r.x == 0 && r.y == 0 && r.w == width_ && r.h == height_)
                return true;
        // The pieces of an update do not overlap: their areas add up to the frame's.
        int64_t area = 0;
        bool pieces = false;
        for (const Rect& r : rects) {
            if (r.encoding == 2 || r.encoding == 4 || r.encoding == 6) pieces = true;
            if (r.encoding == 0 || r.encoding == 2 || r.encoding == 4 || r.encoding == 6) area += int64_t(r.w) * r.h;
        }
        if (pieces && area == int64_t(width_) * height_) return true;
    }
    why_ = "no whole frame in time";
    return false;
}

}  // namespace zev::gateway

namespace zev::gateway {

std::array<uint16_t, 64> RfbFramebuffer::lastJpegQuant() const { return tight_->lastLumaQuant(); }

}  // namespace zev::gateway

#include "Server/rre_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Server/viewer_stats.h"
#include "Server/wire.h"

namespace zev::server {
namespace {

template <typename Pixel>
Pixel pixelAt(const uint8_t* p) {
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Finds the subrectangles of the w x h pixels (painting each one over with
// bg once taken) and appends pixel and coordinates of each to `out`, which
// already holds the background. False as soon as the description would grow
// beyond `limit` bytes: the caller then sends the pixels as Raw.
template <typename Pixel>
bool findSubrects(uint8_t* data, int w, int h, bool compact, uint8_t* out, size_t limit, size_t& len, uint32_t& count) {
    constexpr size_t B = sizeof(Pixel);
    const size_t entry = B + (compact ? 4 : 8);
    Pixel bg;
    std::memcpy(&bg, out, B);
    auto at = [&](int x, int y) { return data + (size_t(y) * w + x) * B; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Pixel c = pixelAt<Pixel>(at(x, y));
            if (c == bg) continue;
            // The runs of c from column x down the rows that start with c.
            int hx = x, hy = y, vx = w - 1, vy = y;
            bool unbroken = true;
            for (int j = y; j < h && pixelAt<Pixel>(at(x, j)) == c; ++j) {
                int i = x;
                while (i + 1 < w && pixelAt<Pixel>(at(i + 1, j)) == c) ++i;
                if (j == y) {
                    hx = i;
                } else if (unbroken && i >= hx) {
                    hy = j;
                } else {
                    unbroken = false;
                }
                vx = std::min(vx, i);
                vy = j;
            }
            // The wider (H) or the taller (V) candidate; V on a tie.
            const long areaH = long(hx - x + 1) * (hy - y + 1);
            const long areaV = long(vx - x + 1) * (vy - y + 1);
            const int sw = areaH > areaV ? hx - x + 1 : vx - x + 1;
            const int sh = areaH > areaV ? hy - y + 1 : vy - y + 1;
            WireWriter e(out, limit, len);
            if (!e.room(entry)) return false;
            e.bytes(&c, B);
            if (compact) {
                e.u8(unsigned(x)), e.u8(unsigned(y)), e.u8(unsigned(sw)), e.u8(unsigned(sh));
            } else {
                e.u16(unsigned(x)), e.u16(unsigned(y)), e.u16(unsigned(sw)), e.u16(unsigned(sh));
            }
            len = e.fill();
            ++count;
            for (int j = y; j < y + sh; ++j)
                for (int i = x; i < x + sw; ++i) std::memcpy(at(i, j), &bg, B);
        }
    }
    return true;
}

}  // namespace

uint32_t rreBackground(const uint8_t* pixels, size_t count, int bytesPerPixel) {
    if (count == 0) return 0;
    if (bytesPerPixel == 4) return pixelAt<uint32_t>(pixels);
    if (bytesPerPixel == 2) return pixelAt<uint16_t>(pixels);
    std::array<size_t, 256> counts{};
    size_t best = 0;
    uint8_t value = pixels[0];
    for (size_t i = 0; i < count; ++i) {
        if (++counts[pixels[i]] > best) {
            best = counts[pixels[i]];
            value = pixels[i];
        }
    }
    return value;
}

long RreEncoder::rectCount(int w, int h) const {
    if (!compact_ || w <= 0 || h <= 0) return 1;
    return long((w - 1) / kCorrePieceSize + 1) * ((h - 1) / kCorrePieceSize + 1);
}

bool RreEncoder::writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    if (r.w <= 0 || r.h <= 0) return false;
    if (!compact_) return writePiece(r, update, p);
    // 48-row strips from the top, each cut into 48-column pieces from the left.
    for (int y = r.y; y < r.y + r.h; y += kCorrePieceSize)
        for (int x = r.x; x < r.x + r.w; x += kCorrePieceSize) {
            const EncodeRect piece{x, y, std::min(kCorrePieceSize, r.x + r.w - x),
                                   std::min(kCorrePieceSize, r.y + r.h - y)};
            if (!writePiece(piece, update, p)) return false;
        }
    return true;
}

bool RreEncoder::writePiece(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    const int32_t enc = encoding();
    const char* name = compact_ ? "rfbSendRectEncodingCoRRE" : "rfbSendRectEncodingRRE";
    const int B = p.format.bitsPerPixel / 8;
    if (B != 1 && B != 2 && B != 4) return false;
    // Sized by what the pixel source writes in the viewer's format.
    const size_t rawBytes = size_t(r.w) * size_t(r.h) * size_t(B);
    if (!before.reserve(rawBytes, reallocFn) || !after.reserve(rawBytes, reallocFn)) {
        encodeLog(p, "%s: no memory for a %dx%d rectangle\n", name, r.w, r.h);
        return false;
    }
    // Black when the frame cannot be read: never an earlier rectangle's bytes.
    p.pixels.readPixels(before.data(), r.x, r.y, r.w, r.h);
    const uint32_t bg = rreBackground(before.data(), size_t(r.w) * size_t(r.h), B);
    // The background in the viewer's own byte order, as the pixels themselves.
    WireWriter head(after.data(), after.size());
    if (B == 1) {
        head.u8(bg);
    } else if (B == 2) {
        const uint16_t v = uint16_t(bg);
        head.bytes(&v, 2);
    } else {
        head.bytes(&bg, 4);
    }
    if (!head.ok()) return false;
    size_t len = head.fill();
    uint32_t count = 0;
    bool fits = false;
    switch (B) {
    case 1:
        fits = findSubrects<uint8_t>(before.data(), r.w, r.h, compact_, after.data(), rawBytes, len, count);
        break;
    case 2:
        fits = findSubrects<uint16_t>(before.data(), r.w, r.h, compact_, after.data(), rawBytes, len, count);
        break;
    default:
        fits = findSubrects<uint32_t>(before.data(), r.w, r.h, compact_, after.data(), rawBytes, len, count);
        break;
    }
    if (!fits) {
        RawEncoder raw;
        return raw.writeRect(r, update, p);
    }
    ++p.stats.rectsByEncoding[enc];
    p.stats.bytesByEncoding[enc] += int64_t(kRectHeaderSize + 4 + len);
    if (!update.rectHeader(r.x, r.y, r.w, r.h, enc) || !update.u32(count)) return false;
    return update.append(after.data(), len);
}

}  // namespace zev::server

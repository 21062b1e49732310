// RRE (encoding 2) and CoRRE (encoding 4): a rectangle as one background
// pixel plus solid subrectangles, 16-bit coordinates for RRE, 8-bit ones for
// CoRRE, whose rectangles are first cut into pieces of at most 48 x 48. A
// rectangle (or piece) whose description would outgrow its raw pixels goes
// as Raw instead.
#pragma once

#include <cstdint>

#include "Server/encode_buffer.h"
#include "Server/encoder.h"

namespace zev::server {

inline constexpr int32_t kEncodingRRE = 2;
inline constexpr int32_t kEncodingCoRRE = 4;
// Largest CoRRE rectangle side (its coordinates are single bytes).
inline constexpr int kCorrePieceSize = 48;

// The background of `count` pixels of `bytesPerPixel` bytes: the first pixel
// at 16 and 32 bits; at 8 bits the most frequent value, ties going to the
// value that reached the winning count first.
uint32_t rreBackground(const uint8_t* pixels, size_t count, int bytesPerPixel);

// One viewer record's RRE or CoRRE encoder with its working buffers.
class RreEncoder : public Encoder {
public:
    explicit RreEncoder(bool compact) : compact_(compact) {}
    int32_t encoding() const override { return compact_ ? kEncodingCoRRE : kEncodingRRE; }
    long rectCount(int w, int h) const override;
    bool writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params) override;

    // The rectangle's pixels (painted over as subrectangles are taken) and
    // the encoded background and subrectangles; both sized to the bytes the
    // pixel source writes for the largest rectangle so far.
    EncodeBuffer before, after;
    EncodeBuffer::ReallocFn reallocFn = std::realloc;

private:
    bool writePiece(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params);
    bool compact_;
};

}  // namespace zev::server

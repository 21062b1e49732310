// Preparing a still image for the broadcast: fitting it into the 1024 x 768
// frame and compressing the frame to at most 76800 bytes of JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/jpeg_tiff.h"

namespace zev::media {

// Largest JPEG the broadcast sends (keeps an image within 56 chunks).
inline constexpr std::size_t kBroadcastJpegLimit = 76800;

// The 1024 x 768 black frame with the image fitted and centred in it.
std::vector<uint8_t> fitIntoFrame(const Image32& image);

struct CompressedFrame {
    std::vector<uint8_t> jpeg;
    int quality = 0;
};

// Compresses the frame at quality 100, then one step lower while the JPEG is
// larger than `limit`; nothing when even quality 1 is too large.
std::optional<CompressedFrame> compressWithin(const uint8_t* frame, int width, int height,
                                              std::size_t limit = kBroadcastJpegLimit, bool keepOrder = false);

}  // namespace zev::media

#include "media/broadcast_image.h"

namespace zev::media {

std::vector<uint8_t> fitIntoFrame(const Image32& image) {
    std::vector<uint8_t> frame(kFrameBytes, 0);
    if (!image.pixels.empty() && image.pixels.size() >= std::size_t(image.width) * image.height * 4)
        fillblack(image.pixels.data(), image.width, image.height, frame.data());
    return frame;
}

std::optional<CompressedFrame> compressWithin(const uint8_t* frame, int width, int height, std::size_t limit,
                                              bool keepOrder) {
    for (int q = 100; q >= 1; --q) {
        auto jpeg = CompressJpg(frame, width, height, q, keepOrder);
        if (jpeg.empty()) return std::nullopt;
        if (jpeg.size() <= limit) return CompressedFrame{std::move(jpeg), q};
    }
    return std::nullopt;
}

}  // namespace zev::media

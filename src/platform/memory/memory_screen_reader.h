// In-memory screen whose size and pixels tests change between reads.
#pragma once

#include <mutex>
#include <vector>

#include "platform/screen_reader.h"

namespace zev::platform {

class MemoryScreenReader final : public ScreenReader {
public:
    // A black screen of width x height.
    MemoryScreenReader(int width, int height);

    PixelRect screenRect() override;
    PixelRect read(const PixelRect& area, uint8_t* dst, ptrdiff_t dstStride) override;

    // Changes the size; the screen turns black.
    void resize(int width, int height);
    // Sets one pixel (0x00RRGGBB); outside the screen it does nothing.
    void setPixel(int x, int y, uint32_t rgb);
    // Fills a rectangle (clipped to the screen) with one colour (0x00RRGGBB).
    void fill(const PixelRect& rect, uint32_t rgb);

private:
    std::mutex mutex_;
    int width_;
    int height_;
    std::vector<uint32_t> pixels_;
};

}  // namespace zev::platform

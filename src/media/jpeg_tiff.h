// Still-image helpers of the image broadcast: JPEG to and from 32-bit pixel
// buffers, fitting an image into the 1024 x 768 broadcast frame, the TIFF
// preview file and row flipping.
//
// Pixel buffers are 4 bytes a pixel, blue, green, red, unused byte (the
// screen capture's layout), rows top-down, width x 4 bytes a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zev::media {

// The broadcast frame every image is fitted into.
inline constexpr int kFrameWidth = 1024;
inline constexpr int kFrameHeight = 768;
inline constexpr std::size_t kFrameBytes = std::size_t(kFrameWidth) * kFrameHeight * 4;

// A decoded picture: 32-bit pixels as above.
struct Image32 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// Compresses a 32-bit image into a baseline JPEG at `quality` (1..100, fast
// integer DCT). keepOrder: the first three bytes of each pixel are already
// red, green, blue (big-endian hosts); otherwise blue, green, red. The output
// grows as needed; empty on failure (bad size, library error).
std::vector<uint8_t> CompressJpg(const uint8_t* image, int width, int height, int quality, bool keepOrder);

// Pixel size read from a JPEG file's header; false (with a reason) when the
// file cannot be opened or is not a readable JPEG.
bool readJpegSize(const std::string& path, int& width, int& height, std::string* error = nullptr);

// Decodes the JPEG file at `path` into `out` at the file's own size. keepOrder
// stores red, green, blue in the first three bytes of each pixel, else blue,
// green, red; the fourth byte is filler. A damaged or non-JPEG file gives false
// and a reason; it never ends the process.
bool DeCompressFile(const std::string& path, Image32& out, bool keepOrder, std::string* error = nullptr);
// The same for JPEG bytes in memory.
bool decompressJpeg(const uint8_t* data, std::size_t length, Image32& out, bool keepOrder,
                    std::string* error = nullptr);

// Where fillblack draws an image of width x height inside the frame.
struct FramePlacement {
    int x = 0, y = 0, width = 0, height = 0;
};
FramePlacement framePlacement(int width, int height);

// Draws a width x height 32-bit image into the 1024 x 768 frame (kFrameBytes,
// supplied black), fitted and centred, scaled down linearly when larger,
// never enlarged. Returns where it went (empty for an empty image).
FramePlacement fillblack(const uint8_t* image, int width, int height, uint8_t* frame);

// Writes a 32-bit (memory order blue, green, red, skipped byte) or 16-bit
// (little-endian 5-5-5, top bit skipped) image as an RGB TIFF file at `path`,
// replacing it: the file is written beside it under a temporary name and
// renamed, so an existing link at `path` is replaced, never followed. Other
// depths, empty images and write errors give false.
bool createTIFFImageFile(const std::string& path, const uint8_t* buffer, int width, int height, int bitsPerPixel,
                         std::string* error = nullptr);

// Writes `bytes` to `path` the same way (temporary file, then rename).
bool writeFileReplacing(const std::string& path, const uint8_t* bytes, std::size_t length,
                        std::string* error = nullptr);

// Reverses the row order of `buffer` in place.
void flipImageData2(int rowPixels, int rows, int bytesPerPixel, uint8_t* buffer);

}  // namespace zev::media

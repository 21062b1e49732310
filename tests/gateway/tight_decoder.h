// Viewer-side decoding of RFB Tight rectangles (encoding 7), as a viewer reads
// them: fill, JPEG, and the basic form with the copy, palette and gradient
// filters on four zlib streams. Bytes come from a ByteSource, so the same code
// decodes from memory in unit tests and from the socket in the simulated viewer.
#pragma once

#include <zlib.h>

#include <array>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zev::gateway {

// Supplies the bytes of the stream being decoded.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads exactly n bytes into dst; false at the end of the data or on error.
    virtual bool readExact(uint8_t* dst, size_t n) = 0;
};

// A ByteSource over a block of memory.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<uint8_t>& v) : MemorySource(v.data(), v.size()) {}
    bool readExact(uint8_t* dst, size_t n) override;
    size_t remaining() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The viewer's pixel format (RFB PIXEL_FORMAT) as far as Tight decoding needs it.
struct TightPixelFormat {
    int bitsPerPixel = 32;
    int depth = 24;
    bool bigEndian = false;
    int redMax = 255, greenMax = 255, blueMax = 255;
    int redShift = 16, greenShift = 8, blueShift = 0;
};

// Reads a Tight compact length (1 to 3 bytes).
bool readTightCompactLength(ByteSource& in, uint32_t& length);

class TightDecoder {
public:
    // How the last rectangle was sent.
    enum class Form { None, Fill, Jpeg, Copy, Palette, Gradient };

    explicit TightDecoder(const TightPixelFormat& format = {});
    ~TightDecoder();
    TightDecoder(const TightDecoder&) = delete;
    TightDecoder& operator=(const TightDecoder&) = delete;

    // Sets the pixel format the viewer asked the server for.
    void setFormat(const TightPixelFormat& format) { format_ = format; }

    // Decodes the payload of one w x h Tight rectangle (what follows its 12-byte
    // header) into rgb: w x h x 3 bytes, rows top-down. The caller has checked
    // the rectangle against its framebuffer. False on malformed data, with
    // error() saying why; zlib streams stay as the data left them.
    bool decodeRect(ByteSource& in, int w, int h, std::vector<uint8_t>& rgb);

    const std::string& error() const { return error_; }
    Form lastForm() const { return lastForm_; }
    int lastStream() const { return lastStream_; }
    // The luminance quantisation table (natural order) of the last JPEG decoded.
    const std::array<uint16_t, 64>& lastLumaQuant() const { return lastLumaQuant_; }

private:
    bool fail(const std::string& why);
    size_t tpixelSize() const;
    void tpixelToRgb(const uint8_t* p, uint8_t rgb[3]) const;
    bool readData(ByteSource& in, int stream, size_t size, std::vector<uint8_t>& out);
    bool decodeJpeg(ByteSource& in, int w, int h, std::vector<uint8_t>& rgb);

    TightPixelFormat format_;
    z_stream streams_[4]{};
    bool active_[4]{};
    std::string error_;
    Form lastForm_ = Form::None;
    int lastStream_ = -1;
    std::array<uint16_t, 64> lastLumaQuant_{};
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> data_;
};

}  // namespace zev::gateway

// The viewer's picture of the server's framebuffer: FramebufferUpdates with
// Raw, RRE, CoRRE and Zlib rectangles (in the pixel format the viewer asked
// for), Tight, NewFBSize and LastRect, decoded the way an RFB viewer does, into 0x00RRGGBB pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gateway/rfb_viewer.h"
#include "support/event_wait.h"

namespace zev::gateway {

class TightDecoder;
struct ZlibInflater;

// A pixel format as sent in SetPixelFormat (true colour; a colour-mapped
// 8-bit viewer is served BGR233, which is described here as true colour).
struct ViewerPixelFormat {
    int bitsPerPixel = 32;
    bool bigEndian = false;
    int redMax = 255, greenMax = 255, blueMax = 255;
    int redShift = 16, greenShift = 8, blueShift = 0;
    // 8 bits: maxima 7, 7, 3 and shifts 0, 3, 6.
    static ViewerPixelFormat bgr233();
    // 16 bits: red 5 bits at 11, green 6 at 5, blue 5 at 0.
    static ViewerPixelFormat rgb565();
};

class RfbFramebuffer {
public:
    RfbFramebuffer(int width, int height, ViewerPixelFormat format = {});
    ~RfbFramebuffer();

    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel at (x, y) as 0x00RRGGBB (each component scaled to 8 bits).
    uint32_t at(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
    // The format the viewer asked for (Raw pixels and Tight's full-colour form).
    void setFormat(const ViewerPixelFormat& format);

    // One rectangle of the last update read.
    struct Rect {
        int x, y, w, h;
        int32_t encoding;
    };
    // Reads one whole FramebufferUpdate from the viewer and applies it. False
    // (with why()) on time-out, another message type, an unknown encoding or a
    // rectangle that does not lie inside the framebuffer.
    bool readUpdate(RfbViewer& viewer, std::vector<Rect>& rects, int timeoutMs = test::kEventCeilingMs);
    // Reads updates until one carries a Raw or Tight rectangle covering the whole
    // framebuffer, or RRE, CoRRE or Zlib rectangles (with their Raw fallbacks)
    // that together cover it (NewFBSize rectangles on the way are applied).
    bool readWholeFrame(RfbViewer& viewer, int timeoutMs = test::kEventCeilingMs);
    const std::string& why() const { return why_; }
    // Number of NewFBSize rectangles seen so far.
    int sizeChanges() const { return sizeChanges_; }
    // Tight rectangles decoded so far, and how many of them were JPEG.
    int tightRects() const { return tightRects_; }
    int jpegRects() const { return jpegRects_; }
    // Rectangles of encoding 0 to 7 decoded so far.
    int rectsOf(int encoding) const { return encoding >= 0 && encoding < 8 ? counts_[encoding] : 0; }
    // The luminance quantisation table (natural order) of the last JPEG
    // rectangle: it tells the quality the picture was compressed at.
    std::array<uint16_t, 64> lastJpegQuant() const;

private:
    uint32_t decodePixel(const uint8_t* p) const;
    bool readRre(RfbViewer& viewer, const Rect& r, int timeoutMs);
    bool readZlib(RfbViewer& viewer, const Rect& r, int timeoutMs);
    void fill(int x, int y, int w, int h, uint32_t rgb);

    int width_, height_;
    ViewerPixelFormat format_;
    std::vector<uint32_t> pixels_;
    std::string why_;
    int sizeChanges_ = 0;
    int tightRects_ = 0, jpegRects_ = 0;
    std::unique_ptr<TightDecoder> tight_;  // one per connection: its zlib streams persist
    std::unique_ptr<ZlibInflater> zlib_;   // the Zlib encoding's one stream, likewise
    std::array<int, 8> counts_{};
};

}  // namespace zev::gateway

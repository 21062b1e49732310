#include "Server/pixel_source.h"

#include <bit>
#include <cstring>
#include <mutex>

#include "Server/capture_side.h"
#include "Server/image_view.h"
#include "Server/pixel_translate.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"

namespace zev::server {

PixelFormat rfbFrameFormat() {
    PixelFormat pf;
    pf.bigEndian = std::endian::native == std::endian::big ? 1 : 0;
    return pf;
}

namespace {

// Rectangle (x, y, w, h) of `frame` in `format` (the viewer's: what dst is
// sized for) through `translation` (null: not usable); black and false when
// it cannot be delivered whole, never what dst held before.
bool readInFormat(const ImageView& frame, const PixelTranslation* translation, const PixelFormat& format, uint8_t* dst,
                  int x, int y, int w, int h) {
    const size_t need = size_t(format.bitsPerPixel / 8) * size_t(w) * size_t(h);
    // A translation into another pixel size than the viewer's would overrun dst.
    if (frame.top == nullptr || translation == nullptr || translation->output.bitsPerPixel != format.bitsPerPixel) {
        std::memset(dst, 0, need);
        return false;
    }
    return readFrameRect(frame, x, y, w, h, *translation, dst, need);
}

}  // namespace

bool readViewerPixels(rfbClientRec* viewer, const ImageView& frame, uint8_t* dst, int x, int y, int width, int height) {
    if (dst == nullptr || width <= 0 || height <= 0) return false;
    // Without a viewer its format, and so the size of dst, is unknown: write
    // nothing rather than guess a pixel size and run past a smaller buffer.
    if (viewer == nullptr) return false;
    return readInFormat(frame, viewer->pixelReader ? &viewer->translation : nullptr, viewer->viewerFormat, dst, x, y,
                        width, height);
}

void rfbSetPixelReader(rfbClientRec* viewer) {
    const PixelFormat input = rfbFrameFormat();
    if (viewer->pixelReader && viewer->translation.input == input && viewer->translation.output == viewer->viewerFormat)
        return;
    TranslateSetup setup = chooseTranslation(input, viewer->viewerFormat);
    if (!setup.ok) {
        rfbLog(viewer->log, "%s", setup.error.c_str());
        viewer->pixelReader = nullptr;
        rfbCloseClient(viewer);
        return;
    }
    viewer->translation = std::move(setup.translation);
    viewer->pixelReader = readViewerPixels;
}

FrameLease::FrameLease(PublishedFrame& frame, std::mutex& rebuild) : frame_(frame) {
    std::lock_guard<std::mutex> frameLock(frame_.handUpdateMutex);
    std::unique_lock<std::mutex> rebuilding(rebuild, std::try_to_lock);
    ++frame_.readers;
    if (rebuilding.owns_lock() && frame_.main_size != 0 &&
        frame_.main_buff.size() >= size_t(frame_.width) * size_t(frame_.height) * 4)
        view_ = topDownView(frame_.main_buff.data(), frame_.width, frame_.height);
}

FrameLease::~FrameLease() {
    {
        std::lock_guard<std::mutex> frameLock(frame_.handUpdateMutex);
        --frame_.readers;
    }
    frame_.readersGone.notify_all();
}

FramePixelSource::FramePixelSource(const ImageView& frame, rfbClientRec& viewer)
    : frame_(frame),
      viewer_(&viewer),
      translation_(viewer.pixelReader ? &viewer.translation : nullptr),
      format_(viewer.viewerFormat) {}

bool FramePixelSource::readPixels(uint8_t* dst, int x, int y, int w, int h) {
    if (dst == nullptr || w <= 0 || h <= 0) return false;
    // A viewer's pixels come through its pixelReader (black while its format is not usable).
    if (viewer_ != nullptr)
        return (viewer_->pixelReader ? viewer_->pixelReader : readViewerPixels)(viewer_, frame_, dst, x, y, w, h);
    return readInFormat(frame_, translation_, format_, dst, x, y, w, h);
}

bool FramePixelSource::readFramePixels(uint8_t* dst, int x, int y, int w, int h) {
    if (dst == nullptr || w <= 0 || h <= 0) return false;
    const size_t rowBytes = size_t(w) * 4;
    if (frame_.top == nullptr || x < 0 || y < 0 || x + w > frame_.width || y + h > frame_.height) {
        std::memset(dst, 0, rowBytes * h);
        return false;
    }
    for (int row = 0; row < h; ++row) std::memcpy(dst + row * rowBytes, frame_.pixel(x, y + row), rowBytes);
    return true;
}

}  // namespace zev::server

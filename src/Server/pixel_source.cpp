#include "Server/pixel_source.h"

#include <bit>
#include <cstring>
#include <mutex>

#include "Server/capture_state.h"
#include "Server/image_view.h"
#include "Server/pixel_translate.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"

namespace zev::server {

PixelFormat rfbFrameFormat() {
    PixelFormat pf;
    pf.bigEndian = std::endian::native == std::endian::big ? 1 : 0;
    return pf;
}

bool readViewerPixels(rfbClientRec* viewer, uint8_t* dst, int x, int y, int width, int height) {
    if (dst == nullptr || width <= 0 || height <= 0) return false;
    // Without a viewer its format, and so the size of dst, is unknown: write
    // nothing rather than guess a pixel size and run past a smaller buffer.
    if (viewer == nullptr) return false;
    const PixelTranslation& t = viewer->translation;
    const size_t need = t.rectBytes(width, height);
    PublishedFrame& f = srv().capture.frame();
    std::lock_guard<std::mutex> frameLock(f.handUpdateMutex);
    std::unique_lock<std::mutex> rebuild(srv().myReadPixelMutex, std::try_to_lock);
    // A geometry change under way, no frame or no usable format: black, so
    // that no encoder ever sends what its buffer held before.
    if (!rebuild.owns_lock() || f.main_size == 0 || viewer->pixelReader == nullptr) {
        std::memset(dst, 0, need);
        return false;
    }
    const ImageView frame = topDownView(f.main_buff.data(), f.width, f.height);
    return readFrameRect(frame, x, y, width, height, t, dst, need);
}

bool rfbReadFramePixels(uint8_t* dst, int x, int y, int width, int height) {
    if (dst == nullptr || width <= 0 || height <= 0) return false;
    const size_t rowBytes = size_t(width) * 4;
    PublishedFrame& f = srv().capture.frame();
    std::lock_guard<std::mutex> frameLock(f.handUpdateMutex);
    std::unique_lock<std::mutex> rebuild(srv().myReadPixelMutex, std::try_to_lock);
    if (!rebuild.owns_lock() || f.main_size == 0 || x < 0 || y < 0 || x + width > f.width || y + height > f.height ||
        f.main_buff.size() < size_t(f.width) * f.height * 4) {
        std::memset(dst, 0, rowBytes * height);
        return false;
    }
    const ImageView frame = topDownView(f.main_buff.data(), f.width, f.height);
    for (int row = 0; row < height; ++row) std::memcpy(dst + row * rowBytes, frame.pixel(x, y + row), rowBytes);
    return true;
}

void rfbSetPixelReader(rfbClientRec* viewer) {
    const PixelFormat input = rfbFrameFormat();
    if (viewer->pixelReader && viewer->translation.input == input && viewer->translation.output == viewer->viewerFormat)
        return;
    TranslateSetup setup = chooseTranslation(input, viewer->viewerFormat);
    if (!setup.ok) {
        rfbLog("%s", setup.error.c_str());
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

bool FramePixelSource::readPixels(uint8_t* dst, int x, int y, int w, int h) {
    if (dst == nullptr || w <= 0 || h <= 0) return false;
    const size_t need = size_t(format_.bitsPerPixel / 8) * size_t(w) * size_t(h);
    // No frame or no usable format: black, never what dst held before.
    if (frame_.top == nullptr || translation_ == nullptr || translation_->output.bitsPerPixel != format_.bitsPerPixel) {
        std::memset(dst, 0, need);
        return false;
    }
    return readFrameRect(frame_, x, y, w, h, *translation_, dst, need);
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

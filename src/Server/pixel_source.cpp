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

bool myReadPixels_new(rfbClientRec* viewer, uint8_t* dst, int x, int y, int width, int height) {
    if (dst == nullptr || width <= 0 || height <= 0) return false;
    // Without a viewer its format, and so the size of dst, is unknown: write
    // nothing rather than guess a pixel size and run past a smaller buffer.
    if (viewer == nullptr) return false;
    const PixelTranslation& t = viewer->translation;
    const size_t need = t.rectBytes(width, height);
    PublishedFrame& f = publishedFrame();
    std::lock_guard<std::mutex> frameLock(f.handUpdateMutex);
    std::unique_lock<std::mutex> rebuild(srv().myReadPixelMutex, std::try_to_lock);
    // A geometry change under way, no frame or no usable format: black, so
    // that no encoder ever sends what its buffer held before.
    if (!rebuild.owns_lock() || f.main_size == 0 || viewer->pixelReader == nullptr) {
        std::memset(dst, 0, need);
        return false;
    }
    const ImageView frame = bottomUpView(f.main_buff.data(), f.width, f.height);
    return readFrameRect(frame, x, y, width, height, t, dst, need);
}

bool rfbReadFramePixels(uint8_t* dst, int x, int y, int width, int height) {
    if (dst == nullptr || width <= 0 || height <= 0) return false;
    const size_t rowBytes = size_t(width) * 4;
    PublishedFrame& f = publishedFrame();
    std::lock_guard<std::mutex> frameLock(f.handUpdateMutex);
    std::unique_lock<std::mutex> rebuild(srv().myReadPixelMutex, std::try_to_lock);
    if (!rebuild.owns_lock() || f.main_size == 0 || x < 0 || y < 0 || x + width > f.width || y + height > f.height ||
        f.main_buff.size() < size_t(f.width) * f.height * 4) {
        std::memset(dst, 0, rowBytes * height);
        return false;
    }
    const ImageView frame = bottomUpView(f.main_buff.data(), f.width, f.height);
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
    viewer->pixelReader = myReadPixels_new;
}

bool ViewerPixelSource::readPixels(uint8_t* dst, int x, int y, int w, int h) {
    if (viewer_->pixelReader) return viewer_->pixelReader(viewer_, dst, x, y, w, h);
    // No usable format: black, never stale bytes.
    std::memset(dst, 0, size_t(viewer_->viewerFormat.bitsPerPixel / 8) * w * h);
    return false;
}

bool ViewerPixelSource::readFramePixels(uint8_t* dst, int x, int y, int w, int h) {
    return rfbReadFramePixels(dst, x, y, w, h);
}

const PixelTranslation* ViewerPixelSource::translation() const {
    return viewer_->pixelReader ? &viewer_->translation : nullptr;
}

}  // namespace zev::server

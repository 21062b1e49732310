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
    PublishedFrame& f = publishedFrame();
    std::lock_guard<std::mutex> frameLock(f.handUpdateMutex);
    std::unique_lock<std::mutex> geometry(resolutionMutex, std::try_to_lock);
    if (!geometry.owns_lock()) return false;  // a geometry change is under way
    if (viewer == nullptr) {
        std::memset(dst, 0, size_t(width) * height * 4);
        return false;
    }
    const PixelTranslation& t = viewer->translation;
    const size_t need = t.rectBytes(width, height);
    if (f.main_size == 0 || viewer->pixelReader == nullptr) {
        std::memset(dst, 0, need);
        return false;
    }
    const ImageView frame = bottomUpView(f.main_buff.data(), f.width, f.height);
    return readFrameRect(frame, x, y, width, height, t, dst, need);
}

void rfbSetPixelReader(rfbClientRec* viewer) {
    const PixelFormat input = rfbFrameFormat();
    if (viewer->pixelReader && viewer->translation.input == input &&
        viewer->translation.output == viewer->viewerFormat)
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

}  // namespace zev::server

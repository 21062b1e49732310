#include "Server/server_state.h"

namespace zev::server {

bool rfbScreenInit() {
    const int w = output_width, h = output_height;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    std::lock_guard<std::mutex> lock(resolutionMutex);
    rfbScreen.width = w;
    rfbScreen.height = h;
    rfbScreen.bitsPerPixel = 32;
    rfbScreen.depth = 24;
    rfbScreen.paddedWidthInBytes = w * 4;
    if (rfbCurrentScreen.width == 0) rfbCurrentScreen = rfbScreen;
    PixelFormat pf;
    pf.bigEndian = littleEndian ? 0 : 1;
    rfbServerFormat = pf;
    return true;
}

void rfbScreenSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(resolutionMutex);
    width = rfbScreen.width;
    height = rfbScreen.height;
}

}  // namespace zev::server

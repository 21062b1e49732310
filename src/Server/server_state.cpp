#include "Server/server_state.h"

namespace zev::server {

void rfbScreenSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(srv().resolutionMutex);
    width = srv().rfbScreen.width;
    height = srv().rfbScreen.height;
}

void rfbSizeAnnouncedToAll() {
    std::lock_guard<std::mutex> lock(srv().resolutionMutex);
    srv().announcedWidth = srv().rfbScreen.width;
    srv().announcedHeight = srv().rfbScreen.height;
    srv().announcedSizeSerial = srv().capture.frame.sizeSerial.load();
}

}  // namespace zev::server

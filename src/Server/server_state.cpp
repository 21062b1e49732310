#include "Server/server_state.h"

namespace zev::server {

void rfbScreenSize(ServerState& s, int& width, int& height) {
    std::lock_guard<std::mutex> lock(s.resolutionMutex);
    width = s.rfbScreen.width;
    height = s.rfbScreen.height;
}

void rfbSizeAnnouncedToAll(ServerState& s) {
    std::lock_guard<std::mutex> lock(s.resolutionMutex);
    s.announcedWidth = s.rfbScreen.width;
    s.announcedHeight = s.rfbScreen.height;
    s.announcedSizeSerial = s.capture.frame().sizeSerial.load();
}

}  // namespace zev::server

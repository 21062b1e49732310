#include "Server/server_state.h"

namespace zev::server {

void rfbScreenSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(srv().resolutionMutex);
    width = srv().rfbScreen.width;
    height = srv().rfbScreen.height;
}

}  // namespace zev::server

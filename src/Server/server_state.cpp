#include "Server/server_state.h"

namespace zev::server {

void rfbScreenSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(resolutionMutex);
    width = rfbScreen.width;
    height = rfbScreen.height;
}

}  // namespace zev::server

#include "Server/capture_state.h"

#include "Server/server_state.h"

namespace zev::server {

int setOutputResolution(ServerState& s, int width, int height) {
    if (s.output_width == width && s.output_height == height) return 0;
    s.output_width = width;
    s.output_height = height;
    return 1;
}

void setResolutionChange(ServerState& s, int flag) { s.isResolutionChange = flag; }

}  // namespace zev::server

#include "platform/linux/x11_connection.h"

#include "platform/system_log.h"

namespace zev::platform {

X11Connection::X11Connection(const std::string& displayName) {
    int screenNumber = 0;
    conn_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(conn_) != 0) {
        systemLog("cannot open X display %s", displayName.empty() ? "$DISPLAY" : displayName.c_str());
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem > 0) screen_ = it.data;
}

X11Connection::~X11Connection() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
}

bool X11Connection::ok() const {
    return conn_ != nullptr && screen_ != nullptr && xcb_connection_has_error(conn_) == 0;
}

int X11Connection::rootBitsPerPixel() const {
    if (!ok()) return 0;
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen_->root_depth) return it.data->bits_per_pixel;
    }
    return screen_->root_depth > 16 ? 32 : screen_->root_depth;
}

bool X11Connection::hasExtension(xcb_extension_t* extension) const {
    if (!ok()) return false;
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn_, extension);
    return data != nullptr && data->present != 0;
}

}  // namespace zev::platform

// One xcb connection to an X display with its first screen; each X11 backend
// owns its own so that the capture thread and the UI thread never share one.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zev::platform {

class X11Connection {
public:
    // Connects to `displayName` (":N"); empty means $DISPLAY. Failures are
    // logged to the system log and leave ok() false.
    explicit X11Connection(const std::string& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // True while the connection is usable.
    bool ok() const;
    xcb_connection_t* get() const { return conn_; }
    const xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_ ? screen_->root : XCB_NONE; }
    // Bits a pixel of the root depth takes in a ZPixmap image (32 for depth 24).
    int rootBitsPerPixel() const;
    // True when the server offers the extension (asking an absent one would
    // close the connection).
    bool hasExtension(xcb_extension_t* extension) const;

private:
    xcb_connection_t* conn_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
};

// Owns an xcb reply (freed with free()).
template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Wraps a reply pointer so it is freed at scope end.
template <typename T>
XReply<T> xreply(T* reply) {
    return XReply<T>(reply, &std::free);
}

}  // namespace zev::platform

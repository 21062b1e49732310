#include "platform/linux/x11_cursor_source.h"

#include <xcb/xfixes.h>

#include "platform/linux/x11_connection.h"
#include "platform/system_log.h"

namespace zev::platform {

uint32_t unpremultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    if (a == 0) return 0;
    if (a == 255) return argb;
    auto channel = [a](uint32_t c) {
        const uint32_t v = (c * 255 + a / 2) / a;
        return v > 255 ? 255u : v;
    };
    return a << 24 | channel((argb >> 16) & 0xFF) << 16 | channel((argb >> 8) & 0xFF) << 8 | channel(argb & 0xFF);
}

struct X11CursorSource::Impl {
    explicit Impl(const std::string& name) : conn(name) {
        if (!conn.hasExtension(&xcb_xfixes_id)) {
            systemLog("cursor: XFixes is not available");
            return;
        }
        auto version =
                xreply(xcb_xfixes_query_version_reply(conn.get(), xcb_xfixes_query_version(conn.get(), 4, 0), nullptr));
        hasXFixes = version && version->major_version >= 1;
        if (!hasXFixes) systemLog("cursor: XFixes is not available");
    }

    // One GetCursorImage round trip (location, serial and image); none on failure.
    XReply<xcb_xfixes_get_cursor_image_reply_t> fetch() {
        if (!conn.ok() || !hasXFixes) return {nullptr, &std::free};
        return xreply(xcb_xfixes_get_cursor_image_reply(conn.get(), xcb_xfixes_get_cursor_image(conn.get()), nullptr));
    }

    X11Connection conn;
    bool hasXFixes = false;
};

X11CursorSource::X11CursorSource(const std::string& displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11CursorSource::~X11CursorSource() = default;

bool X11CursorSource::ok() const { return impl_->conn.ok() && impl_->hasXFixes; }

std::optional<CursorState> X11CursorSource::state() {
    auto reply = impl_->fetch();
    if (!reply) return std::nullopt;
    return CursorState{{reply->x, reply->y}, reply->cursor_serial};
}

std::optional<CursorImage> X11CursorSource::image() {
    auto reply = impl_->fetch();
    if (!reply) return std::nullopt;
    CursorImage img;
    img.width = reply->width;
    img.height = reply->height;
    img.hotspot = {reply->xhot, reply->yhot};
    img.serial = reply->cursor_serial;
    const uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    if (count < img.width * img.height) return std::nullopt;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = unpremultiply(data[i]);
    return img;
}

}  // namespace zev::platform

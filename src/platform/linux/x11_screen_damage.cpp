#include "platform/linux/x11_screen_damage.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/x11_connection.h"
#include "platform/system_log.h"

namespace zev::platform {

struct X11ScreenDamage::Impl {
    explicit Impl(const std::string& name) : conn(name) {
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (!conn.ok()) return;
        xcb_connection_t* c = conn.get();
        if (conn.hasExtension(&xcb_xfixes_id)) {
            auto v = xreply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            if (v && v->major_version >= 2) {
                fixesEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
                xcb_xfixes_select_cursor_input(c, conn.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
                hasFixes = true;
            }
        }
        if (hasFixes && conn.hasExtension(&xcb_damage_id)) {
            auto v = xreply(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
            if (v) {
                damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
                damage = xcb_generate_id(c);
                region = xcb_generate_id(c);
                xcb_xfixes_create_region(c, region, 0, nullptr);
                // One notify each time the damage becomes non-empty; take()
                // empties it again.
                xcb_damage_create(c, damage, conn.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                hasDamage = true;
            }
        }
        if (!hasDamage) systemLog("screen changes: no DAMAGE, frames are compared instead");
        xcb_flush(c);
    }
    ~Impl() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Takes every queued event; true when one reported a change.
    bool drain() {
        bool any = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn.get())) {
            const uint8_t type = e->response_type & 0x7F;
            if (hasDamage && type == damageEvent + XCB_DAMAGE_NOTIFY) {
                damaged = true;
                any = true;
            } else if (hasFixes && type == fixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
                cursorChanged = true;
                any = true;
            }
            std::free(e);
        }
        return any;
    }

    X11Connection conn;
    int wakeFd = -1;
    bool hasFixes = false, hasDamage = false;
    uint8_t fixesEvent = 0, damageEvent = 0;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t region = 0;
    bool damaged = false, cursorChanged = false;
};

X11ScreenDamage::X11ScreenDamage(const std::string& displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11ScreenDamage::~X11ScreenDamage() = default;

bool X11ScreenDamage::ok() const { return impl_->conn.ok(); }

bool X11ScreenDamage::tracksDamage() const { return impl_->hasDamage; }

ScreenChanges X11ScreenDamage::take(int timeoutMs) {
    Impl& m = *impl_;
    ScreenChanges out;
    if (!m.conn.ok()) return out;
    xcb_connection_t* c = m.conn.get();
    bool any = m.drain() || m.damaged || m.cursorChanged;
    if (!any && timeoutMs > 0) {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m.wakeFd, POLLIN, 0}};
        int rc;
        do rc = ::poll(fds, m.wakeFd >= 0 ? 2 : 1, timeoutMs);
        while (rc < 0 && errno == EINTR);
        if (m.wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            uint64_t n = 0;
            [[maybe_unused]] const ssize_t r = ::read(m.wakeFd, &n, sizeof n);
        }
        m.drain();
    }
    if (auto p = xreply(xcb_query_pointer_reply(c, xcb_query_pointer(c, m.conn.root()), nullptr)))
        out.pointer = PixelPoint{p->root_x, p->root_y};
    m.drain();
    if (m.damaged) {
        // Moves the damage into the region and reads it back: once the reply
        // is here, anything drawn later raises a new notify.
        xcb_damage_subtract(c, m.damage, XCB_NONE, m.region);
        if (auto r = xreply(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, m.region), nullptr))) {
            const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
            const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
            out.damaged.reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                out.damaged.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        }
        m.damaged = false;
        // The notify of what was drawn meanwhile may already be queued.
        m.drain();
    }
    out.cursorChanged = m.cursorChanged;
    m.cursorChanged = false;
    return out;
}

void X11ScreenDamage::wake() {
    if (impl_->wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(impl_->wakeFd, &one, sizeof one);
}

}  // namespace zev::platform

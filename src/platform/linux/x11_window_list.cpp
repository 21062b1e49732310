#include "platform/linux/x11_window_list.h"

#include <xcb/xcb_ewmh.h>

#include <algorithm>

#include "platform/linux/x11_connection.h"
#include "platform/system_log.h"

namespace zev::platform {

namespace {

// Latin-1 text (the type of a plain WM_NAME) as UTF-8.
std::string latin1ToUtf8(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

struct X11WindowList::Impl {
    explicit Impl(const std::string& name) : conn(name) {
        if (!conn.ok()) return;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(conn.get(), &ewmh);
        hasAtoms = cookies != nullptr && xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr) != 0;
        if (!hasAtoms) systemLog("window list: cannot intern the EWMH atoms");
    }

    ~Impl() {
        if (hasAtoms) xcb_ewmh_connection_wipe(&ewmh);
    }

    // The first level that the window's type names (Normal for none).
    WindowLevel levelOfType(const xcb_ewmh_get_atoms_reply_t& types) const {
        for (uint32_t i = 0; i < types.atoms_len; ++i) {
            const xcb_atom_t t = types.atoms[i];
            if (t == ewmh._NET_WM_WINDOW_TYPE_DESKTOP) return WindowLevel::Desktop;
            if (t == ewmh._NET_WM_WINDOW_TYPE_DOCK) return WindowLevel::Dock;
            if (t == ewmh._NET_WM_WINDOW_TYPE_MENU || t == ewmh._NET_WM_WINDOW_TYPE_DROPDOWN_MENU ||
                t == ewmh._NET_WM_WINDOW_TYPE_POPUP_MENU || t == ewmh._NET_WM_WINDOW_TYPE_TOOLTIP ||
                t == ewmh._NET_WM_WINDOW_TYPE_NOTIFICATION || t == ewmh._NET_WM_WINDOW_TYPE_COMBO ||
                t == ewmh._NET_WM_WINDOW_TYPE_DND || t == ewmh._NET_WM_WINDOW_TYPE_SPLASH) {
                return WindowLevel::Popup;
            }
            if (t == ewmh._NET_WM_WINDOW_TYPE_NORMAL || t == ewmh._NET_WM_WINDOW_TYPE_DIALOG ||
                t == ewmh._NET_WM_WINDOW_TYPE_UTILITY || t == ewmh._NET_WM_WINDOW_TYPE_TOOLBAR) {
                return WindowLevel::Normal;
            }
        }
        return WindowLevel::Normal;
    }

    X11Connection conn;
    xcb_ewmh_connection_t ewmh{};
    bool hasAtoms = false;
};

X11WindowList::X11WindowList(const std::string& displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11WindowList::~X11WindowList() = default;

bool X11WindowList::ok() const { return impl_->conn.ok() && impl_->hasAtoms; }

std::vector<WindowInfo> X11WindowList::onScreenWindows() {
    if (!ok()) return {};
    xcb_ewmh_connection_t* e = &impl_->ewmh;
    xcb_connection_t* c = impl_->conn.get();
    const xcb_window_t root = impl_->conn.root();

    std::vector<xcb_window_t> stacking;  // bottom to top, as the property lists them
    xcb_ewmh_get_windows_reply_t list;
    if (xcb_ewmh_get_client_list_stacking_reply(e, xcb_ewmh_get_client_list_stacking(e, 0), &list, nullptr)) {
        stacking.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else if (auto tree = xreply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr))) {
        // No window manager publishes the list: the applications' windows are
        // the root's children, which the server keeps bottom to top as well.
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    // Every request goes out before the first reply is awaited: one round trip in all.
    struct Pending {
        xcb_window_t id;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t netName, wmName, pid, state, type;
    };
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const xcb_window_t w = *it;
        pending.push_back({w, xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                           xcb_translate_coordinates(c, w, root, 0, 0), xcb_ewmh_get_wm_name(e, w),
                           xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                           xcb_ewmh_get_wm_pid(e, w), xcb_ewmh_get_wm_state(e, w), xcb_ewmh_get_wm_window_type(e, w)});
    }

    std::vector<WindowInfo> windows;
    for (auto& p : pending) {
        // Collect every reply, also of windows that are skipped, so none is left behind.
        auto attributes = xreply(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        auto geometry = xreply(xcb_get_geometry_reply(c, p.geometry, nullptr));
        auto origin = xreply(xcb_translate_coordinates_reply(c, p.origin, nullptr));
        WindowInfo info;
        info.id = p.id;
        xcb_ewmh_get_utf8_strings_reply_t name;
        if (xcb_ewmh_get_wm_name_reply(e, p.netName, &name, nullptr)) {
            info.title.assign(name.strings, name.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        }
        auto wmName = xreply(xcb_get_property_reply(c, p.wmName, nullptr));
        if (info.title.empty() && wmName && wmName->format == 8) {
            const auto* text = static_cast<const char*>(xcb_get_property_value(wmName.get()));
            const auto length = static_cast<size_t>(xcb_get_property_value_length(wmName.get()));
            info.title = wmName->type == e->UTF8_STRING ? std::string(text, length) : latin1ToUtf8(text, length);
        }
        // Some clients end their titles with NUL bytes.
        while (!info.title.empty() && info.title.back() == '\0') info.title.pop_back();
        uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(e, p.pid, &pid, nullptr)) info.pid = static_cast<int>(pid);
        bool hidden = false;
        xcb_ewmh_get_atoms_reply_t atoms;
        if (xcb_ewmh_get_wm_state_reply(e, p.state, &atoms, nullptr)) {
            for (uint32_t i = 0; i < atoms.atoms_len; ++i) {
                if (atoms.atoms[i] == e->_NET_WM_STATE_HIDDEN) hidden = true;
                if (atoms.atoms[i] == e->_NET_WM_STATE_ABOVE) info.level = WindowLevel::Above;
                if (atoms.atoms[i] == e->_NET_WM_STATE_BELOW) info.level = WindowLevel::Below;
            }
            xcb_ewmh_get_atoms_reply_wipe(&atoms);
        }
        if (xcb_ewmh_get_wm_window_type_reply(e, p.type, &atoms, nullptr)) {
            const WindowLevel typeLevel = impl_->levelOfType(atoms);
            if (typeLevel != WindowLevel::Normal) info.level = typeLevel;
            xcb_ewmh_get_atoms_reply_wipe(&atoms);
        }
        if (!attributes || !geometry || !origin) continue;  // the window has gone meanwhile
        // Menus and tooltips place themselves outside any window manager's care.
        if (attributes->override_redirect) info.level = WindowLevel::Popup;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || hidden) continue;
        info.rect = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
        windows.push_back(std::move(info));
    }
    // Errors of windows that vanished meanwhile land in the event queue; drop them
    // so that a long window capture does not pile them up.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) std::free(event);
    return windows;
}

int X11WindowList::activeWindowPid() {
    if (!ok()) return 0;
    xcb_ewmh_connection_t* e = &impl_->ewmh;
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(e, xcb_ewmh_get_active_window(e, 0), &active, nullptr) ||
        active == XCB_NONE) {
        return 0;
    }
    uint32_t pid = 0;
    xcb_generic_error_t* error = nullptr;
    const bool found = xcb_ewmh_get_wm_pid_reply(e, xcb_ewmh_get_wm_pid(e, active), &pid, &error) != 0;
    std::free(error);
    return found ? static_cast<int>(pid) : 0;
}

}  // namespace zev::platform

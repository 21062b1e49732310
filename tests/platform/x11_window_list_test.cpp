// The window list from EWMH properties on a private Xvfb. There is no window
// manager there, so the test publishes the properties itself.
#include "platform/linux/x11_window_list.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/x_test_client.h"
#include "support/xserver.h"

namespace {

using zev::platform::PixelRect;
using zev::platform::WindowInfo;
using zev::platform::WindowLevel;
using zev::test::XServer;

// A test client standing in for the applications and their window manager.
class Desktop : public zev::test::EwmhClient {
public:
    using EwmhClient::EwmhClient;

    // Creates a window of `parent` (the root when none), mapped unless told otherwise.
    xcb_window_t window(PixelRect r, bool mapped = true, xcb_window_t parent = XCB_NONE) {
        const xcb_window_t w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, parent ? parent : screen_->root, static_cast<int16_t>(r.x),
                          static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        if (mapped) xcb_map_window(conn_, w);
        return w;
    }
    // A mapped window that no window manager would manage (a menu).
    xcb_window_t menu(PixelRect r) {
        const xcb_window_t w = xcb_generate_id(conn_);
        const uint32_t overrideRedirect = 1;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, static_cast<int16_t>(r.x),
                          static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                          &overrideRedirect);
        xcb_map_window(conn_, w);
        return w;
    }
    void title(xcb_window_t w, const std::string& utf8) {
        xcb_ewmh_set_wm_name(&ewmh_, w, static_cast<uint32_t>(utf8.size()), utf8.data());
    }
    void plainTitle(xcb_window_t w, const std::string& latin1) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(latin1.size()), latin1.data());
    }
    void pid(xcb_window_t w, uint32_t pid) { xcb_ewmh_set_wm_pid(&ewmh_, w, pid); }
    void type(xcb_window_t w, xcb_atom_t t) { xcb_ewmh_set_wm_window_type(&ewmh_, w, 1, &t); }
    void state(xcb_window_t w, std::vector<xcb_atom_t> s) {
        xcb_ewmh_set_wm_state(&ewmh_, w, static_cast<uint32_t>(s.size()), s.data());
    }
    void active(xcb_window_t w) {
        xcb_ewmh_set_active_window(&ewmh_, 0, w);
        sync();
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(conn_, w);
        sync();
    }
};

TEST(X11WindowList, ListsOnScreenWindowsFrontToBack) {
    auto x = XServer::xvfb(640, 480, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    Desktop d(x.display());
    auto& atoms = d.ewmh();

    const auto editor = d.window({10, 20, 200, 100});
    d.title(editor, "Notes \xE2\x80\x94 draft");
    d.pid(editor, 4242);
    d.type(editor, atoms._NET_WM_WINDOW_TYPE_NORMAL);

    const auto panel = d.window({0, 450, 640, 30});
    d.title(panel, "Panel");
    d.type(panel, atoms._NET_WM_WINDOW_TYPE_DOCK);

    const auto minimised = d.window({50, 50, 80, 80});
    d.title(minimised, "Minimised");
    d.state(minimised, {atoms._NET_WM_STATE_HIDDEN});

    const auto unmapped = d.window({60, 60, 80, 80}, false);
    d.title(unmapped, "Unmapped");

    const auto legacy = d.window({300, 200, 120, 90});
    d.plainTitle(legacy, "Caf\xE9");  // Latin-1 WM_NAME only
    d.state(legacy, {atoms._NET_WM_STATE_ABOVE});

    // A client inside a frame (as a reparenting manager does): root coordinates.
    const auto frame = d.window({400, 100, 150, 150});
    const auto framed = d.window({5, 25, 140, 120}, true, frame);
    d.title(framed, "Framed");

    d.stacking({editor, minimised, unmapped, panel, framed, legacy});
    d.active(editor);

    zev::platform::X11WindowList list(x.display());
    ASSERT_TRUE(list.ok());
    const std::vector<WindowInfo> expected{
            {legacy, {300, 200, 120, 90}, "Caf\xC3\xA9", 0, WindowLevel::Above},
            {framed, {405, 125, 140, 120}, "Framed", 0, WindowLevel::Normal},
            {panel, {0, 450, 640, 30}, "Panel", 0, WindowLevel::Dock},
            {editor, {10, 20, 200, 100}, "Notes \xE2\x80\x94 draft", 4242, WindowLevel::Normal},
    };
    EXPECT_EQ(list.onScreenWindows(), expected);
    EXPECT_EQ(list.activeWindowPid(), 4242);

    // A listed window that no longer exists is left out; no active window gives 0.
    d.destroy(panel);
    d.active(XCB_NONE);
    const auto after = list.onScreenWindows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].id, editor);
    EXPECT_EQ(list.activeWindowPid(), 0);
}

TEST(X11WindowList, WithoutAWindowManagerTheRootsWindowsAreListed) {
    auto x = XServer::xvfb(320, 240, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    Desktop d(x.display());
    const auto slides = d.window({10, 10, 100, 80});
    d.title(slides, "Slides");
    d.pid(slides, 77);
    d.window({20, 20, 30, 30}, false);  // unmapped
    const auto menu = d.menu({30, 30, 60, 40});
    const auto notes = d.window({150, 100, 120, 90});
    d.plainTitle(notes, "Notes");
    d.sync();

    // No list published: the server's stacking, front to back; the menu is no application window.
    zev::platform::X11WindowList list(x.display());
    const std::vector<WindowInfo> expected{
            {notes, {150, 100, 120, 90}, "Notes", 0, WindowLevel::Normal},
            {menu, {30, 30, 60, 40}, "", 0, WindowLevel::Popup},
            {slides, {10, 10, 100, 80}, "Slides", 77, WindowLevel::Normal},
    };
    EXPECT_EQ(list.onScreenWindows(), expected);
    EXPECT_EQ(list.activeWindowPid(), 0);
}

}  // namespace

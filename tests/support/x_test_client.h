// A test's own X client on a test X server: its connection to the first
// screen, a round trip that waits for everything sent so far, the pointer
// moved and buttons pressed through XTest, and clients built on it that
// paint the root window or publish window-manager (EWMH) properties.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zev::test {

class XTestClient {
public:
    explicit XTestClient(const std::string& display)
        : conn_(xcb_connect(display.c_str(), nullptr)), screen_(xcb_setup_roots_iterator(xcb_get_setup(conn_)).data) {}
    ~XTestClient() { xcb_disconnect(conn_); }
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    // Waits until the server has done everything sent so far.
    void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
    // Moves the pointer to (x, y) of the root window, as the program would.
    void warp(int x, int y) {
        xcb_warp_pointer(conn_, XCB_NONE, screen_->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
        sync();
    }
    // Moves the pointer to (x, y) as the user's hand does (XTest).
    void moveTo(int x, int y) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, int16_t(x), int16_t(y), 0);
        sync();
    }
    // Presses and releases `button` where the pointer is (XTest).
    void click(int button) {
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

protected:
    xcb_connection_t* conn_;
    const xcb_screen_t* screen_;
};

// Paints the root window (depth 24: a raw pixel is 0x00RRGGBB).
class RootPainter : public XTestClient {
public:
    explicit RootPainter(const std::string& display) : XTestClient(display), gc_(xcb_generate_id(conn_)) {
        xcb_create_gc(conn_, gc_, screen_->root, 0, nullptr);
    }
    // Fills a rectangle with a raw pixel value of the root depth.
    void fill(int x, int y, int w, int h, uint32_t pixel) {
        xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(conn_, screen_->root, gc_, 1, &r);
        sync();
    }
    // Puts 32-bit pixels (0x00RRGGBB) at (x, y) of the root window.
    void put(int x, int y, int w, int h, const std::vector<uint32_t>& pixels) {
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, uint16_t(w), uint16_t(h), int16_t(x),
                      int16_t(y), 0, screen_->root_depth, uint32_t(pixels.size() * 4),
                      reinterpret_cast<const uint8_t*>(pixels.data()));
        sync();
    }

private:
    xcb_gcontext_t gc_;
};

// A client that stands in for a window manager's EWMH properties.
class EwmhClient : public XTestClient {
public:
    explicit EwmhClient(const std::string& display) : XTestClient(display) {
        xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr);
    }
    ~EwmhClient() { xcb_ewmh_connection_wipe(&ewmh_); }

    xcb_ewmh_connection_t& ewmh() { return ewmh_; }
    // Publishes the stacking order, bottom to top.
    void stacking(std::vector<xcb_window_t> bottomToTop) {
        xcb_ewmh_set_client_list_stacking(&ewmh_, 0, uint32_t(bottomToTop.size()), bottomToTop.data());
        sync();
    }

protected:
    xcb_ewmh_connection_t ewmh_{};
};

}  // namespace zev::test

// A window of the test's own on a test X server that covers the screen, has
// the keyboard focus and records the key, button and motion events it gets.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "support/event_wait.h"

namespace zev::test {

class XEventRecorder {
public:
    struct Event {
        uint8_t type;     // XCB_KEY_PRESS, XCB_BUTTON_RELEASE, ...
        uint32_t detail;  // key symbol (keys, unshifted) or button number
        int x, y;         // root position
    };

    explicit XEventRecorder(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        win_ = xcb_generate_id(conn_);
        const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                              XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                              XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(conn_, win_);
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // round trip
        syms_ = xcb_key_symbols_alloc(conn_);
        ok_ = true;
    }
    ~XEventRecorder() {
        if (syms_) xcb_key_symbols_free(syms_);
        if (conn_) xcb_disconnect(conn_);
    }
    bool ok() const { return ok_; }

    // Collects events until `count` have come or `ms` pass; returns all so far.
    const std::vector<Event>& waitFor(size_t count, int ms = kEventCeilingMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (events_.size() < count && std::chrono::steady_clock::now() < end) {
            xcb_generic_event_t* e = xcb_poll_for_event(conn_);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const uint8_t type = e->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                events_.push_back({type, xcb_key_symbols_get_keysym(syms_, k->detail, 0), k->root_x, k->root_y});
            } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
                auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
                events_.push_back({type, b->detail, b->root_x, b->root_y});
            } else if (type == XCB_MOTION_NOTIFY) {
                auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
                events_.push_back({type, 0, m->root_x, m->root_y});
            }
            free(e);
        }
        return events_;
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_key_symbols_t* syms_ = nullptr;
    bool ok_ = false;
    std::vector<Event> events_;
};

}  // namespace zev::test

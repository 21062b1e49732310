#include "platform/linux/x11_input_injector.h"

#include "platform/linux/x11_connection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace zev::platform {

X11InputInjector::X11InputInjector(const std::string& display) : x_(std::make_unique<X11Connection>(display)) {
    if (!x_->ok() || !x_->hasExtension(&xcb_test_id)) return;
    conn_ = x_->get();
    root_ = x_->root();
    symbols_ = xcb_key_symbols_alloc(conn_);
    ok_ = symbols_ != nullptr;
}

X11InputInjector::~X11InputInjector() {
    if (symbols_) xcb_key_symbols_free(symbols_);
}

// Sends one XTest fake event and waits for the server to have taken it.
bool X11InputInjector::fake(uint8_t type, uint8_t detail, int x, int y) {
    xcb_void_cookie_t c = xcb_test_fake_input_checked(conn_, type, detail, XCB_CURRENT_TIME, root_,
                                                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    xcb_generic_error_t* err = xcb_request_check(conn_, c);
    if (err) {
        std::free(err);
        return false;
    }
    return true;
}

bool X11InputInjector::key(uint32_t keysym, bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok_) return false;
    // Fresh symbols each time: the keyboard map may have changed (a new layout).
    xcb_key_symbols_free(symbols_);
    symbols_ = xcb_key_symbols_alloc(conn_);
    if (!symbols_) {
        ok_ = false;
        return false;
    }
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    if (!codes) return false;
    xcb_keycode_t code = codes[0];
    std::free(codes);
    if (code == XCB_NO_SYMBOL) return false;
    return fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, 0, 0);
}

bool X11InputInjector::movePointer(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok_) return false;
    return fake(XCB_MOTION_NOTIFY, 0, x, y);
}

bool X11InputInjector::button(int button, bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok_ || button < 1 || button > 255) return false;
    return fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), 0, 0);
}

}  // namespace zev::platform

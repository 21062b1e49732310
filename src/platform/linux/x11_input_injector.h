// Input injector over XTest (xcb-xtest): key symbols become key codes through
// the live keyboard map.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/input_injector.h"

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace zev::platform {

class X11Connection;

class X11InputInjector : public InputInjector {
public:
    // Connects to `display` ("" = $DISPLAY); check ok() afterwards.
    explicit X11InputInjector(const std::string& display = "");
    ~X11InputInjector() override;

    // True when the X server answered and has the XTEST extension.
    bool ok() const { return ok_; }

    bool key(uint32_t keysym, bool down) override;
    bool movePointer(int x, int y) override;
    bool button(int button, bool down) override;

private:
    bool fake(uint8_t type, uint8_t detail, int x, int y);

    std::mutex mutex_;
    std::unique_ptr<X11Connection> x_;
    xcb_connection_t* conn_ = nullptr;  // x_'s, while ok
    _XCBKeySymbols* symbols_ = nullptr;
    uint32_t root_ = 0;
    bool ok_ = false;
};

}  // namespace zev::platform

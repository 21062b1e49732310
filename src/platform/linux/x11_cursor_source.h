// The pointer through XFixes: GetCursorImage gives the location, the cursor
// serial (a new serial means a new image) and the premultiplied image, handed
// out with straight alpha. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/cursor_source.h"

namespace zev::platform {

class X11CursorSource final : public CursorSource {
public:
    // Connects to `displayName` (":N"); empty means $DISPLAY.
    explicit X11CursorSource(const std::string& displayName = "");
    ~X11CursorSource() override;

    // True when the display could be opened and offers XFixes.
    bool ok() const;

    std::optional<CursorState> state() override;
    std::optional<CursorImage> image() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Turns one premultiplied 0xAARRGGBB pixel into straight alpha (rounded).
uint32_t unpremultiply(uint32_t argb);

}  // namespace zev::platform

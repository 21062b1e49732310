// Screen read-back of the X root window: MIT-SHM GetImage into one reused
// shared segment, plain GetImage when the server offers no shared memory.
// Root depths 24/32 (copied as they are) and 15/16 (widened). One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/screen_reader.h"

namespace zev::platform {

class X11ScreenReader final : public ScreenReader {
public:
    // Connects to `displayName` (":N"); empty means $DISPLAY.
    explicit X11ScreenReader(const std::string& displayName = "");
    ~X11ScreenReader() override;

    // True when the display could be opened.
    bool ok() const;
    // True when reads go through MIT-SHM.
    bool usesSharedMemory() const;

    PixelRect screenRect() override;
    PixelRect read(const PixelRect& area, uint8_t* dst, ptrdiff_t dstStride) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zev::platform

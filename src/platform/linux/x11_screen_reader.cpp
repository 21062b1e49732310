#include "platform/linux/x11_screen_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <bit>
#include <cstring>

#include "platform/linux/x11_connection.h"
#include "platform/system_log.h"

namespace zev::platform {

namespace {

// One colour channel of a visual: where it sits in a pixel and how wide it is.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(uint32_t m = 0) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}

    // The channel of pixel `p` widened to 8 bits (high bits repeated into the low ones).
    uint8_t of(uint32_t p) const {
        if (bits == 0) return 0;
        uint32_t v = (p & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        uint32_t out = 0;
        for (int filled = 0; filled < 8; filled += bits) out = (out << bits) | v;
        return static_cast<uint8_t>(out >> (((8 + bits - 1) / bits) * bits - 8));
    }
};

}  // namespace

struct X11ScreenReader::Impl {
    explicit Impl(const std::string& name) : conn(name) {
        if (!conn.ok()) return;
        const xcb_screen_t* s = conn.screen();
        bitsPerPixel = conn.rootBitsPerPixel();
        const xcb_setup_t* setup = xcb_get_setup(conn.get());
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
            if (it.data->depth == s->root_depth) scanlinePad = it.data->scanline_pad;
        }
        msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem > 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != s->root_visual) continue;
                red = Channel(v.data->red_mask);
                green = Channel(v.data->green_mask);
                blue = Channel(v.data->blue_mask);
            }
        }
        const bool trueColour = red.bits > 0 && green.bits > 0 && blue.bits > 0;
        supported = trueColour && (bitsPerPixel == 32 || bitsPerPixel == 16);
        if (!supported)
            systemLog("screen read-back: root depth %d (%d bpp) is not supported", s->root_depth, bitsPerPixel);
        straightCopy =
                bitsPerPixel == 32 && !msbFirst && red.mask == 0xFF0000u && green.mask == 0xFF00u && blue.mask == 0xFFu;
        if (conn.hasExtension(&xcb_shm_id)) {
            auto version = xreply(xcb_shm_query_version_reply(conn.get(), xcb_shm_query_version(conn.get()), nullptr));
            shmAvailable = version != nullptr;
        }
        if (!shmAvailable) systemLog("screen read-back: no MIT-SHM, using GetImage");
    }

    ~Impl() { releaseSegment(); }

    // Drops the shared segment (detaching it from the server first).
    void releaseSegment() {
        if (segment != 0 && conn.ok()) xcb_shm_detach(conn.get(), segment);
        if (segment != 0) xcb_flush(conn.get());
        if (shmAddr != nullptr) shmdt(shmAddr);
        segment = 0;
        shmAddr = nullptr;
        shmCapacity = 0;
    }

    // Makes the shared segment hold at least `bytes`; false (and SHM off) when it cannot.
    bool ensureSegment(size_t bytes) {
        if (bytes <= shmCapacity) return true;
        releaseSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            systemLog("screen read-back: shmget failed, using GetImage");
            shmAvailable = false;
            return false;
        }
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            systemLog("screen read-back: shmat failed, using GetImage");
            shmAvailable = false;
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(conn.get());
        xcb_generic_error_t* err =
                xcb_request_check(conn.get(), xcb_shm_attach_checked(conn.get(), seg, static_cast<uint32_t>(id), 0));
        // The server writes into the segment, so it is attached read-write above.
        // Marked for removal now: it goes away once both sides have detached.
        shmctl(id, IPC_RMID, nullptr);
        if (err != nullptr) {
            std::free(err);
            shmdt(addr);
            systemLog("screen read-back: the X server cannot attach shared memory, using GetImage");
            shmAvailable = false;
            return false;
        }
        segment = seg;
        shmAddr = static_cast<uint8_t*>(addr);
        shmCapacity = bytes;
        return true;
    }

    // Bytes of one row of a ZPixmap image `width` pixels wide.
    size_t rowBytes(int width) const {
        const size_t bits = static_cast<size_t>(width) * bitsPerPixel;
        const size_t pad = scanlinePad > 0 ? scanlinePad : 32;
        return (bits + pad - 1) / pad * pad / 8;
    }

    // Reads `part` of the root into `out` (ZPixmap rows); the image data or nullptr.
    const uint8_t* fetch(const PixelRect& part, XReply<xcb_get_image_reply_t>& plain) {
        xcb_connection_t* c = conn.get();
        const size_t bytes = rowBytes(part.width) * static_cast<size_t>(part.height);
        if (shmAvailable && ensureSegment(std::max(bytes, fullScreenBytes()))) {
            xcb_generic_error_t* err = nullptr;
            auto reply = xreply(xcb_shm_get_image_reply(
                    c,
                    xcb_shm_get_image(c, conn.root(), static_cast<int16_t>(part.x), static_cast<int16_t>(part.y),
                                      static_cast<uint16_t>(part.width), static_cast<uint16_t>(part.height), ~0u,
                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                    &err));
            if (err != nullptr) std::free(err);
            return reply ? shmAddr : nullptr;
        }
        plain = xreply(xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn.root(), static_cast<int16_t>(part.x),
                              static_cast<int16_t>(part.y), static_cast<uint16_t>(part.width),
                              static_cast<uint16_t>(part.height), ~0u),
                nullptr));
        if (!plain || static_cast<size_t>(xcb_get_image_data_length(plain.get())) < bytes) return nullptr;
        return xcb_get_image_data(plain.get());
    }

    // Size of a whole-screen image, so one segment serves every later read.
    size_t fullScreenBytes() const { return rowBytes(lastRoot.width) * static_cast<size_t>(lastRoot.height); }

    // Pixel `i` of a ZPixmap row as an integer in the server's byte order.
    uint32_t pixelAt(const uint8_t* row, int i) const {
        if (bitsPerPixel == 32) {
            const uint8_t* p = row + i * 4;
            return msbFirst ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                            : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
        }
        const uint8_t* p = row + i * 2;
        return msbFirst ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
    }

    // Turns `width` pixels of one ZPixmap row into blue, green, red, 0 bytes.
    void convertRow(const uint8_t* src, uint8_t* out, int width) const {
        if (straightCopy) {
            std::memcpy(out, src, static_cast<size_t>(width) * 4);
            return;
        }
        for (int i = 0; i < width; ++i) {
            const uint32_t p = pixelAt(src, i);
            out[i * 4 + 0] = blue.of(p);
            out[i * 4 + 1] = green.of(p);
            out[i * 4 + 2] = red.of(p);
            out[i * 4 + 3] = 0;
        }
    }

    X11Connection conn;
    int bitsPerPixel = 0;
    int scanlinePad = 32;
    bool msbFirst = false;
    Channel red, green, blue;
    bool supported = false;
    bool straightCopy = false;
    bool shmAvailable = false;
    xcb_shm_seg_t segment = 0;
    uint8_t* shmAddr = nullptr;
    size_t shmCapacity = 0;
    PixelRect lastRoot;
};

X11ScreenReader::X11ScreenReader(const std::string& displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11ScreenReader::~X11ScreenReader() = default;

bool X11ScreenReader::ok() const { return impl_->conn.ok(); }

bool X11ScreenReader::usesSharedMemory() const { return impl_->conn.ok() && impl_->shmAvailable; }

PixelRect X11ScreenReader::screenRect() {
    if (!impl_->conn.ok()) return {};
    xcb_connection_t* c = impl_->conn.get();
    auto geo = xreply(xcb_get_geometry_reply(c, xcb_get_geometry(c, impl_->conn.root()), nullptr));
    if (!geo) return {};
    impl_->lastRoot = {0, 0, geo->width, geo->height};
    return impl_->lastRoot;
}

PixelRect X11ScreenReader::read(const PixelRect& area, uint8_t* dst, ptrdiff_t dstStride) {
    if (!impl_->supported || dst == nullptr) return {};
    // GetImage fails as a whole when any part lies outside the root window.
    const PixelRect part = area.intersected(screenRect());
    if (part.empty()) return {};
    XReply<xcb_get_image_reply_t> plain{nullptr, &std::free};
    const uint8_t* data = impl_->fetch(part, plain);
    if (data == nullptr) return {};
    const size_t srcStride = impl_->rowBytes(part.width);
    for (int row = 0; row < part.height; ++row) {
        uint8_t* out = dst + (part.y - area.y + row) * dstStride + (part.x - area.x) * 4;
        impl_->convertRow(data + row * srcStride, out, part.width);
    }
    return part;
}

}  // namespace zev::platform

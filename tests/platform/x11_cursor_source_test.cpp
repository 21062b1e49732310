// The pointer through XFixes on a private Xvfb: an ARGB cursor set on the root
// window comes back with straight alpha, its hot spot and a new serial.
#include "platform/linux/x11_cursor_source.h"

#include <gtest/gtest.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <vector>

#include "platform/memory/memory_cursor_source.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace {

using zev::platform::PixelPoint;
using zev::test::XServer;

// A test client that sets ARGB cursors on the root window and moves the pointer.
class CursorSetter : public zev::test::XTestClient {
public:
    explicit CursorSetter(const std::string& display) : XTestClient(display) {
        auto* formats = xcb_render_query_pict_formats_reply(conn_, xcb_render_query_pict_formats(conn_), nullptr);
        for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem > 0;
             xcb_render_pictforminfo_next(&it)) {
            const auto& d = it.data->direct;
            if (it.data->depth == 32 && d.alpha_mask == 0xFF && d.alpha_shift == 24 && d.red_shift == 16 &&
                d.green_shift == 8 && d.blue_shift == 0) {
                argb32_ = it.data->id;
            }
        }
        free(formats);
    }
    bool ok() const { return xcb_connection_has_error(conn_) == 0 && argb32_ != 0; }

    // Shows a w x h cursor of premultiplied 0xAARRGGBB pixels on the root window.
    void show(int w, int h, int hotX, int hotY, const std::vector<uint32_t>& pixels) {
        const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
        xcb_create_pixmap(conn_, 32, pixmap, screen_->root, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                      0, 0, 0, 32, static_cast<uint32_t>(pixels.size() * 4),
                      reinterpret_cast<const uint8_t*>(pixels.data()));
        const xcb_render_picture_t picture = xcb_generate_id(conn_);
        xcb_render_create_picture(conn_, picture, pixmap, argb32_, 0, nullptr);
        const xcb_cursor_t cursor = xcb_generate_id(conn_);
        xcb_render_create_cursor(conn_, cursor, picture, static_cast<uint16_t>(hotX), static_cast<uint16_t>(hotY));
        xcb_change_window_attributes(conn_, screen_->root, XCB_CW_CURSOR, &cursor);
        xcb_render_free_picture(conn_, picture);
        xcb_free_gc(conn_, gc);
        xcb_free_pixmap(conn_, pixmap);
        sync();
    }

private:
    xcb_render_pictformat_t argb32_ = 0;
};

TEST(X11CursorSource, ReadsTheCursorWithStraightAlphaAndFollowsItsSerial) {
    auto x = XServer::xvfb(320, 240, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    CursorSetter setter(x.display());
    ASSERT_TRUE(setter.ok());
    zev::platform::X11CursorSource source(x.display());
    ASSERT_TRUE(source.ok());

    // Premultiplied pixels whose straight values are exact: alpha 51 = 255 / 5
    // and 85 = 255 / 3 multiply back without rounding.
    const std::vector<uint32_t> premultiplied{
            0xFF102030, 0x00000000, 0x33281408,  // opaque, transparent, alpha 51
            0x553C1E00, 0x80808080, 0x33333333,  // alpha 85, alpha 128 (white), alpha 51 (white)
    };
    const std::vector<uint32_t> straight{
            0xFF102030, 0x00000000, 0x33C86428, 0x55B45A00, 0x80FFFFFF, 0x33FFFFFF,
    };
    setter.show(3, 2, 1, 1, premultiplied);
    setter.warp(100, 70);

    const auto before = source.state();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->location, (PixelPoint{100, 70}));
    const auto img = source.image();
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(img->hotspot, (PixelPoint{1, 1}));
    EXPECT_EQ(img->serial, before->serial);
    EXPECT_EQ(img->pixels, straight);

    // Unchanged cursor, moved pointer: same serial, new location.
    setter.warp(5, 6);
    const auto moved = source.state();
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->location, (PixelPoint{5, 6}));
    EXPECT_EQ(moved->serial, before->serial);

    // Another cursor: a new serial and its own image.
    setter.show(1, 1, 0, 0, {0xFF00FF00});
    const auto after = source.state();
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->serial, before->serial);
    const auto img2 = source.image();
    ASSERT_TRUE(img2.has_value());
    EXPECT_EQ(img2->pixels, std::vector<uint32_t>{0xFF00FF00});
}

TEST(X11CursorSource, UnpremultiplyRoundsAndClamps) {
    using zev::platform::unpremultiply;
    EXPECT_EQ(unpremultiply(0x80404040), 0x80808080u);  // 64 * 255 / 128 = 127.5 rounds up
    EXPECT_EQ(unpremultiply(0x01010000), 0x01FF0000u);
    EXPECT_EQ(unpremultiply(0x10FF0000), 0x10FF0000u);  // invalid premultiplied value is clamped
    EXPECT_EQ(unpremultiply(0x00FFFFFF), 0x00000000u);  // fully transparent carries no colour
}

TEST(X11CursorSource, UnreachableDisplayReportsNothing) {
    zev::platform::X11CursorSource source("not a display");
    EXPECT_FALSE(source.ok());
    EXPECT_FALSE(source.state().has_value());
    EXPECT_FALSE(source.image().has_value());
}

TEST(MemoryCursorSource, SerialAdvancesWithEachImage) {
    zev::platform::MemoryCursorSource source;
    EXPECT_FALSE(source.image().has_value());
    source.setImage(2, 1, {1, 0}, {0xFF000000, 0x80FFFFFF});
    source.setLocation({7, 8});
    const auto s1 = source.state();
    ASSERT_TRUE(s1.has_value());
    EXPECT_EQ(s1->location, (PixelPoint{7, 8}));
    source.setImage(1, 1, {0, 0}, {0xFFFFFFFF});
    EXPECT_NE(source.state()->serial, s1->serial);
    EXPECT_EQ(source.image()->pixels, std::vector<uint32_t>{0xFFFFFFFF});
    source.setUnavailable(true);
    EXPECT_FALSE(source.state().has_value());
}

}  // namespace

// The test X servers themselves: other tests rely on them starting.
#include "support/xserver.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

TEST(TestXServer, XvfbStartsWithTheAskedSize) {
    auto x = zev::test::XServer::xvfb(800, 600, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    int screenNum = 0;
    xcb_connection_t* c = xcb_connect(x.display().c_str(), &screenNum);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    EXPECT_EQ(screen->width_in_pixels, 800);
    EXPECT_EQ(screen->height_in_pixels, 600);
    xcb_disconnect(c);
}

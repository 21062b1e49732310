// Key and pointer events from viewers reach the injector; what a departing
// viewer holds is released.
#include "Server/server_fixture.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;
using Ev = platform::MemoryInputInjector::Event;

class InputTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        connectAndInit(a);
        ASSERT_TRUE(waitFor([&] { return stateOf(a) == 4; }));
    }
    // Sends messages and waits until the injector holds `count` events.
    std::vector<Ev> sendAndCollect(RfbViewer& v, const std::vector<std::vector<uint8_t>>& msgs, size_t count) {
        for (const auto& m : msgs) EXPECT_TRUE(v.send(m));
        EXPECT_TRUE(waitFor([&] { return injector_->events().size() >= count; })) << injector_->events().size();
        return injector_->events();
    }
    RfbViewer a{"127.0.0.2"};
};

TEST(KeyTable, LooksSymbolsUpWhole) {
    auto keys = std::make_unique<server::KeyTables>();
    server::loadKeyTable(*keys);
    struct Case {
        uint32_t keySym;
        uint32_t xKey;  // 0: no key
    } cases[] = {
            {'a', 'a'},       {'A', 'a'},       {'!', '1'},       {'?', '/'},       {25, 0xFF09},     {0xFFE9, 0xFFEB},
            {0xFFEA, 0xFFEB}, {0xFFE7, 0xFFE9}, {0xFFEC, 0xFFE9}, {0xFFE3, 0xFFE3}, {0xFFE2, 0xFFE1}, {0xFFBE, 0xFFBE},
            {0xFFB8, 0xFFB8}, {0xFFFF, 0xFFFF}, {0x20AC, 0},      {0x10061, 0},     {0x1FF0D, 0},
    };
    for (const auto& c : cases) {
        const uint16_t code = server::keyCodeForKeySym(*keys, c.keySym);
        const uint32_t x = code == 0xFFFF ? 0 : server::xKeySymForKeyCode(*keys, code);
        EXPECT_EQ(x, c.xKey) << std::hex << c.keySym;
    }
}

TEST(KeyTable, WheelDistanceFollowsTheScaling) {
    EXPECT_EQ(server::wheelDistance(0.5), 4);
    EXPECT_EQ(server::wheelDistance(0.0), 10);
    EXPECT_EQ(server::wheelDistance(0.1), 10);  // 0.8 truncates to 0
    EXPECT_EQ(server::wheelDistance(2.0), 16);
}

TEST_F(InputTest, KeyPressAndRelease) {
    auto ev = sendAndCollect(a, {RfbViewer::keyEvent(true, 0x61), RfbViewer::keyEvent(false, 0x61)}, 2);
    EXPECT_EQ(ev, (std::vector<Ev>{{Ev::Key, 'a', true, 0, 0}, {Ev::Key, 'a', false, 0, 0}}));
    EXPECT_GE(power_->wakeCalls, 3);  // connect and two events woke the display
}

TEST_F(InputTest, UnknownAndWideSymbolsAreDroppedWithAWarning) {
    ASSERT_TRUE(a.send(RfbViewer::keyEvent(true, 0x20AC)));
    ASSERT_TRUE(a.send(RfbViewer::keyEvent(true, 0x10061)));
    ASSERT_TRUE(waitFor([&] { return log().find("X Key Sym 65633 (0x10061)") != std::string::npos; })) << log();
    EXPECT_NE(log().find("Warning: Unable to determine Key Code for X Key Sym 8364 (0x20ac)\n"), std::string::npos);
    EXPECT_TRUE(injector_->events().empty());
}

TEST_F(InputTest, DepartingViewerReleasesKeysAndButtons) {
    sendAndCollect(
            a, {RfbViewer::keyEvent(true, 0xFFE9), RfbViewer::keyEvent(true, 'x'), RfbViewer::pointerEvent(1, 5, 6)},
            4);
    injector_->clear();
    a.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
    auto ev = injector_->events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_TRUE(std::count(ev.begin(), ev.end(), Ev{Ev::Key, 0xFFEB, false, 0, 0}));  // Alt_L acts as Super
    EXPECT_TRUE(std::count(ev.begin(), ev.end(), Ev{Ev::Key, 'x', false, 0, 0}));
    EXPECT_EQ(ev.back(), (Ev{Ev::Button, 1, false, 0, 0}));
    EXPECT_EQ(serverState().pointerClient.load(), nullptr);
}

struct PointerCase {
    const char* name;
    uint8_t mask;
    double scaling;
    std::vector<Ev> events;
};

class PointerTest : public InputTest, public ::testing::WithParamInterface<PointerCase> {
protected:
    void useSettings(Settings& s) override { s.scrollWheelScaling = GetParam().scaling; }
};

TEST_P(PointerTest, Injected) {
    // A key event after it marks the end of what the pointer event caused.
    auto ev = sendAndCollect(a, {RfbViewer::pointerEvent(GetParam().mask, 100, 200), RfbViewer::keyEvent(true, 'z')},
                             GetParam().events.size() + 1);
    ASSERT_EQ(ev.back(), (Ev{Ev::Key, 'z', true, 0, 0}));
    ev.pop_back();
    EXPECT_EQ(ev, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
        Pointer, PointerTest,
        ::testing::Values(
                PointerCase{"Move", 0, 0, {{Ev::Move, 0, false, 100, 200}}},
                PointerCase{"RightButton", 4, 0, {{Ev::Move, 0, false, 100, 200}, {Ev::Button, 3, true, 0, 0}}},
                PointerCase{"LeftAndMiddle",
                            3,
                            0,
                            {{Ev::Move, 0, false, 100, 200}, {Ev::Button, 1, true, 0, 0}, {Ev::Button, 2, true, 0, 0}}},
                // Distance 0.5 x 8 = 4 lines: one click of three lines.
                PointerCase{"WheelUpScaled", 8, 0.5, {{Ev::Button, 4, true, 0, 0}, {Ev::Button, 4, false, 0, 0}}},
                // No setting: 10 lines, three clicks.
                PointerCase{"WheelDownDefault",
                            16,
                            0,
                            {{Ev::Button, 5, true, 0, 0},
                             {Ev::Button, 5, false, 0, 0},
                             {Ev::Button, 5, true, 0, 0},
                             {Ev::Button, 5, false, 0, 0},
                             {Ev::Button, 5, true, 0, 0},
                             {Ev::Button, 5, false, 0, 0}}},
                // Left button with the wheel: only the scroll.
                PointerCase{"WheelWithButton", 9, 0.3, {{Ev::Button, 4, true, 0, 0}, {Ev::Button, 4, false, 0, 0}}}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, PointerBelongsToTheViewerHoldingAButton) {
    RfbViewer b("127.0.0.3");
    connectAndInit(b);
    ASSERT_TRUE(waitFor([&] { return stateOf(b) == 4; }));
    sendAndCollect(a, {RfbViewer::pointerEvent(1, 1, 1)}, 2);
    ASSERT_TRUE(b.send(RfbViewer::pointerEvent(0, 50, 50)));  // dropped: A holds the left button
    ASSERT_TRUE(b.send(RfbViewer::keyEvent(true, 'q')));      // keys still pass
    ASSERT_TRUE(waitFor([&] { return injector_->events().size() == 3; }));
    sendAndCollect(a, {RfbViewer::pointerEvent(0, 2, 2)}, 5);
    auto ev = sendAndCollect(b, {RfbViewer::pointerEvent(0, 60, 60)}, 6);
    EXPECT_EQ(ev[2], (Ev{Ev::Key, 'q', true, 0, 0}));
    EXPECT_EQ(ev[5], (Ev{Ev::Move, 0, false, 60, 60}));
    for (const Ev& e : ev) EXPECT_NE(e, (Ev{Ev::Move, 0, false, 50, 50}));
}

TEST_F(InputTest, DepartedButtonHolderFreesThePointer) {
    RfbViewer b("127.0.0.3");
    connectAndInit(b);
    ASSERT_TRUE(waitFor([&] { return stateOf(b) == 4; }));
    sendAndCollect(b, {RfbViewer::pointerEvent(4, 1, 1)}, 2);
    b.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
    auto ev = sendAndCollect(a, {RfbViewer::pointerEvent(0, 7, 7)}, 4);
    EXPECT_EQ(ev[2], (Ev{Ev::Button, 3, false, 0, 0}));
    EXPECT_EQ(ev[3], (Ev{Ev::Move, 0, false, 7, 7}));
}

}  // namespace
}  // namespace zev::test

// When the capture reads the screen and when it only sends the last picture
// again, driven by hand on a clock of the test's own: damage inside the
// captured area, pointer moves and cursor changes read; a still screen only
// resends once a second; a busy output holds every read back; without damage
// reports every interval reads and only a differing picture goes out. Also
// the in-memory screen changes the capture tests drive.
#include "Server/capture_pacer.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/memory/memory_screen_damage.h"
#include "support/event_wait.h"

namespace zev::test {
namespace {

using server::CapturePacer;
using Action = CapturePacer::Action;
using platform::PixelPoint;
using platform::PixelRect;
using platform::ScreenChanges;
using namespace std::chrono_literals;

constexpr PixelRect kArea{100, 50, 320, 240};  // the captured area, root coordinates

class PacerTest : public ::testing::Test {
protected:
    // A run's pacer after its first (forced) picture went out.
    PacerTest() {
        pacer.note(still(), kArea, true);
        EXPECT_EQ(pacer.next(t, true), Action::Read);
        EXPECT_TRUE(pacer.mustPublish(t));
        pacer.read(t, true);
    }
    ScreenChanges still() const { return ScreenChanges{{}, false, pointer}; }
    ScreenChanges drawn(PixelRect r) const { return ScreenChanges{{r}, false, pointer}; }
    // Advances the clock and asks.
    Action after(std::chrono::milliseconds d, bool ready = true) {
        t += d;
        return pacer.next(t, ready);
    }

    CapturePacer pacer{1000, 16};
    CapturePacer::Clock::time_point t{std::chrono::seconds(100)};
    std::optional<PixelPoint> pointer = PixelPoint{5, 5};  // outside the area
};

TEST_F(PacerTest, StillScreenReadsNothingAndResendsOnceEveryInterval) {
    int resends = 0;
    for (int ms = 0; ms < 3000; ms += 10) {
        pacer.note(still(), kArea, true);
        const Action a = after(10ms);
        ASSERT_NE(a, Action::Read) << ms;
        if (a == Action::Resend) {
            ++resends;
            pacer.resent(t);
        }
    }
    EXPECT_EQ(resends, 3);
    // Between resends it may sleep until the next one is due, never longer than an interval.
    EXPECT_GT(pacer.waitMs(t), 0);
    EXPECT_LE(pacer.waitMs(t), 16);
}

struct ChangeCase {
    const char* name;
    ScreenChanges changes;
    bool read;                     // the change is read
    std::vector<PixelRect> parts;  // what is marked (empty: the whole picture)
};

class PacerChangeTest : public PacerTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PacerChangeTest, ReadsWhatChangesThePicture) {
    const ChangeCase& c = GetParam();
    pacer.note(c.changes, kArea, true);
    const Action a = after(1ms);
    EXPECT_EQ(a == Action::Read, c.read);
    if (c.read) {
        EXPECT_EQ(pacer.changedParts(), c.parts);
        pacer.read(t, true);
        // Once read, the same state is no change.
        pacer.note(ScreenChanges{{}, false, c.changes.pointer}, kArea, true);
        EXPECT_EQ(after(1ms), Action::Wait);
    }
}

INSTANTIATE_TEST_SUITE_P(
        Changes, PacerChangeTest,
        ::testing::Values(
                ChangeCase{"DrawnInside", {{{110, 60, 20, 10}}, false, PixelPoint{5, 5}}, true, {{10, 10, 20, 10}}},
                ChangeCase{"DrawnAcrossTheEdgeIsClipped",
                           {{{90, 40, 20, 20}}, false, PixelPoint{5, 5}},
                           true,
                           {{0, 0, 10, 10}}},
                ChangeCase{"DrawnOutside", {{{0, 0, 50, 40}, {500, 400, 10, 10}}, false, PixelPoint{5, 5}}, false, {}},
                ChangeCase{"PointerMovesOutside", {{}, false, PixelPoint{6, 7}}, false, {}},
                ChangeCase{"PointerEntersTheArea", {{}, false, PixelPoint{200, 100}}, true, {}},
                ChangeCase{"CursorImageOutside", {{}, true, PixelPoint{5, 5}}, false, {}}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacerTest, PointerInsideMovesAndCursorChangesMarkTheWholePicture) {
    pointer = PixelPoint{200, 100};
    pacer.note(still(), kArea, true);
    ASSERT_EQ(after(1ms), Action::Read);
    pacer.read(t, true);
    // Leaving the area takes the pointer out of the picture.
    pointer = PixelPoint{600, 100};
    pacer.note(drawn({110, 60, 4, 4}), kArea, true);
    ASSERT_EQ(after(1ms), Action::Read);
    EXPECT_TRUE(pacer.changedParts().empty());
    pacer.read(t, true);
    pointer = PixelPoint{200, 100};
    pacer.note(still(), kArea, true);
    ASSERT_EQ(after(1ms), Action::Read);
    pacer.read(t, true);
    pacer.note(ScreenChanges{{}, true, pointer}, kArea, true);
    EXPECT_EQ(after(1ms), Action::Read);
    // A pointer not painted (pause, blank) changes nothing.
    pacer.read(t, true);
    pointer = PixelPoint{210, 110};
    pacer.note(still(), kArea, false);
    EXPECT_EQ(after(1ms), Action::Wait);
}

TEST_F(PacerTest, ManyPartsMarkTheWholePicture) {
    ScreenChanges c = still();
    for (int i = 0; i < 40; ++i) c.damaged.push_back({100 + i * 5, 50, 2, 2});
    pacer.note(c, kArea, true);
    ASSERT_EQ(after(1ms), Action::Read);
    EXPECT_TRUE(pacer.changedParts().empty());
}

TEST_F(PacerTest, BusyOutputHoldsTheReadUntilItIsReadyThenReadsOnce) {
    pacer.note(drawn({110, 60, 20, 10}), kArea, true);
    EXPECT_EQ(after(1ms, false), Action::Wait);
    pacer.note(drawn({200, 60, 20, 10}), kArea, true);
    EXPECT_EQ(after(3000ms, false), Action::Wait);  // not even a resend while busy
    EXPECT_EQ(pacer.waitMs(t), 16);                 // the output's wake-up ends the wait
    ASSERT_EQ(after(1ms, true), Action::Read);
    EXPECT_EQ(pacer.changedParts(), (std::vector<PixelRect>{{10, 10, 20, 10}, {100, 10, 20, 10}}));
    pacer.read(t, true);
    EXPECT_EQ(after(1ms), Action::Wait);
}

TEST_F(PacerTest, ForcedReadsTheWholePictureAndPublishesIt) {
    // Forced (size change, pause, resume, blank, unblank): read and always published.
    pacer.force();
    ASSERT_EQ(after(1ms), Action::Read);
    EXPECT_TRUE(pacer.changedParts().empty());
    EXPECT_TRUE(pacer.mustPublish(t));
    pacer.read(t, true);
    EXPECT_EQ(after(1ms), Action::Wait);
}

TEST_F(PacerTest, FrozenIgnoresDrawingAndPointer) {
    pacer.setFrozen(true);
    pointer = PixelPoint{200, 100};
    pacer.note(drawn({110, 60, 20, 10}), kArea, false);
    EXPECT_EQ(after(1ms), Action::Wait);
    EXPECT_EQ(after(1000ms), Action::Resend);
}

TEST(PacerCompare, WithoutDamageEveryIntervalReadsAndOnlyADifferencePublishes) {
    CapturePacer pacer(1000, 16);
    pacer.setTracksDamage(false);
    CapturePacer::Clock::time_point t{std::chrono::seconds(100)};
    ASSERT_EQ(pacer.next(t, true), Action::Read);
    EXPECT_TRUE(pacer.mustPublish(t));  // the first picture
    pacer.read(t, true);
    EXPECT_EQ(pacer.next(t + 5ms, true), Action::Wait);
    EXPECT_LE(pacer.waitMs(t + 5ms), 11);
    t += 16ms;
    ASSERT_EQ(pacer.next(t, true), Action::Read);
    EXPECT_FALSE(pacer.mustPublish(t));  // published only when it differs
    EXPECT_TRUE(pacer.changedParts().empty());
    pacer.read(t, false);
    // An equal picture still goes once the resend is due.
    t += 1000ms;
    ASSERT_EQ(pacer.next(t, true), Action::Read);
    EXPECT_TRUE(pacer.mustPublish(t));
    pacer.read(t, true);
    EXPECT_FALSE(pacer.mustPublish(t + 16ms));
    // Frozen: no reads, only the resend.
    pacer.setFrozen(true);
    EXPECT_EQ(pacer.next(t + 100ms, true), Action::Wait);
    EXPECT_EQ(pacer.next(t + 1000ms, true), Action::Resend);
}

// --- the in-memory screen changes ---

TEST(MemoryScreenDamage, GathersChangesAndWakes) {
    platform::MemoryScreenDamage d;
    EXPECT_TRUE(d.tracksDamage());
    d.damage({1, 2, 3, 4});
    d.damage({0, 0, 0, 5});  // empty: nothing
    d.cursorChanged();
    d.setPointer({7, 8});
    ScreenChanges c = d.take(0);
    EXPECT_EQ(c.damaged, (std::vector<PixelRect>{{1, 2, 3, 4}}));
    EXPECT_TRUE(c.cursorChanged);
    EXPECT_EQ(c.pointer, (PixelPoint{7, 8}));
    // Taken: the next take has nothing but the pointer's place.
    d.setPointer({7, 8});
    c = d.take(0);
    EXPECT_TRUE(c.damaged.empty());
    EXPECT_FALSE(c.cursorChanged);
    EXPECT_EQ(c.pointer, (PixelPoint{7, 8}));
    EXPECT_EQ(d.emptyTakes(), 1);
    // A waiting take returns on a change, and on wake().
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        d.damage({5, 5, 1, 1});
    });
    c = d.take(kEventCeilingMs);
    t.join();
    EXPECT_EQ(c.damaged.size(), 1u);
    std::thread w([&] { d.wake(); });
    d.take(kEventCeilingMs);
    w.join();
    // Without damage reports drawing is not told.
    platform::MemoryScreenDamage none(false);
    EXPECT_FALSE(none.tracksDamage());
    none.damage({1, 1, 1, 1});
    EXPECT_TRUE(none.take(0).damaged.empty());
}

}  // namespace
}  // namespace zev::test

// The image broadcast end to end over loopback against simulated gateways on
// their own 127.0.0.N addresses.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "gateway/discovery_gateway.h"
#include "gateway/image_gateway.h"
#include "media/image_broadcaster.h"

namespace zev::media {
namespace {

using gateway::ImageGateway;
using namespace std::chrono_literals;

std::vector<uint8_t> pseudoJpeg(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(size);
    for (auto& x : b) x = uint8_t(rng());
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

class ImageBroadcastTest : public testing::Test {
protected:
    void SetUp() override {
        port_ = gateway::DiscoveryGateway::freePort();
        ASSERT_NE(port_, 0);
        timings_.broadcastAddr = "127.255.255.255";
        timings_.port = port_;
    }

    ImageGateway& add(const std::string& name, const std::string& address,
                      std::function<void(ImageGateway::Config&)> tweak = {}) {
        ImageGateway::Config c;
        c.name = name;
        c.address = address;
        c.port = port_;
        if (tweak) tweak(c);
        gateways_.push_back(std::make_unique<ImageGateway>(c));
        return *gateways_.back();
    }

    static BroadcastTarget target(const ImageGateway& g) { return {g.config().name, g.config().address}; }

    std::vector<BroadcastTarget> targets() const {
        std::vector<BroadcastTarget> t;
        for (const auto& g : gateways_) t.push_back(target(*g));
        return t;
    }

    uint16_t port_ = 0;
    BroadcastTimings timings_;
    std::vector<std::unique_ptr<ImageGateway>> gateways_;
};

TEST_F(ImageBroadcastTest, ReachesEveryTargetByteExactWithLostChunksResent) {
    const auto jpeg = pseudoJpeg(76000, 1);
    auto chunks = createBroadcastImage(jpeg.data(), jpeg.size());
    const int total = int(chunks.size());
    auto& g1 = add("Hall", "127.0.0.21", [&](auto& c) { c.dropOnce = {3, 17, total}; });
    auto& g2 = add("Lab", "127.0.0.22", [](auto& c) { c.dropOnce = {1}; });
    auto& g3 = add("Room 3", "127.0.0.23");
    std::atomic<int> busyChanges{0};
    ImageBroadcaster b(
            timings_, [](const std::string&) {}, [&](bool) { ++busyChanges; });
    b.start(std::move(chunks), targets());
    ASSERT_TRUE(b.waitForRun(60s));
    const auto r = b.lastRun();
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.allDone);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.done.size(), 3u);
    EXPECT_GE(r.chunksResent, 4);
    EXPECT_EQ(busyChanges.load(), 2);
    const std::string want(jpeg.begin(), jpeg.end());
    for (auto* g : {&g1, &g2, &g3}) {
        ASSERT_EQ(g->images().size(), 1u) << g->config().name;
        EXPECT_EQ(g->images()[0], want) << g->config().name;
        EXPECT_EQ(g->badChunks(), 0);
        EXPECT_TRUE(g->showing());
    }
    std::vector<int> asked1 = g1.requested();
    EXPECT_EQ(std::set<int>(asked1.begin(), asked1.end()), (std::set<int>{3, 17, total}));
    const std::vector<int> asked2 = g2.requested();
    EXPECT_EQ(std::set<int>(asked2.begin(), asked2.end()), std::set<int>{1});
    EXPECT_TRUE(g3.requested().empty());

    // The release reaches all three and takes the image down.
    const auto rel = b.release(targets());
    EXPECT_FALSE(rel.failed);
    EXPECT_EQ(rel.confirmed.size(), 3u);
    EXPECT_TRUE(rel.missing.empty());
    for (auto* g : {&g1, &g2, &g3}) {
        EXPECT_FALSE(g->showing());
        ASSERT_EQ(g->releases().size(), 1u);
        EXPECT_EQ(g->releases()[0], r.session);
    }
}

TEST_F(ImageBroadcastTest, ReleaseListsTheGatewayThatDoesNotAnswer) {
    auto& quiet = add("Quiet", "127.0.0.32", [](auto& c) { c.releaseAnswers = 0; });
    add("Hall", "127.0.0.31");
    add("Lab", "127.0.0.33");
    const auto jpeg = pseudoJpeg(5000, 2);
    ImageBroadcaster b(timings_, [](const std::string&) {});
    b.start(createBroadcastImage(jpeg.data(), jpeg.size()), targets());
    ASSERT_TRUE(b.waitForRun(60s));
    ASSERT_TRUE(b.lastRun().allDone);
    const auto rel = b.release(targets());
    EXPECT_EQ(rel.confirmed.size(), 2u);
    ASSERT_EQ(rel.missing.size(), 1u);
    EXPECT_EQ(rel.missing[0], target(quiet));
    EXPECT_EQ(rel.missing[0].entry(), "Quiet127.0.0.32");
    EXPECT_TRUE(quiet.waitForReleases(1, 60s));  // it heard it, it just did not answer
}

TEST_F(ImageBroadcastTest, OnlyTheTargetsRepliesCountAndEachOnce) {
    timings_.runWindowSeconds = 0;  // the run waits targets + 1 seconds for the silent target
    // Confirms everything twice.
    auto& loud = add("Loud", "127.0.0.41", [](auto& c) { c.releaseAnswers = 2; });
    // Never confirms anything.
    auto& silent = add("Silent", "127.0.0.42", [](auto& c) {
        c.answerDone = false;
        c.releaseAnswers = 0;
    });
    const std::vector<BroadcastTarget> twoTargets = {target(loud), target(silent)};
    // Not a target: forges completion and release replies, even in the silent one's name.
    add("Stranger", "127.0.0.43", [](auto& c) {
        c.onAnnounce = "124\nSilent\n";
        c.onRelease = "125\nSilent\n";
    });
    const auto jpeg = pseudoJpeg(3000, 3);
    ImageBroadcaster b(timings_, [](const std::string&) {});
    b.start(createBroadcastImage(jpeg.data(), jpeg.size()), twoTargets);
    ASSERT_TRUE(b.waitForRun(60s));
    const auto r = b.lastRun();
    EXPECT_FALSE(r.allDone);
    ASSERT_EQ(r.done.size(), 1u);
    EXPECT_EQ(r.done[0], target(loud));
    EXPECT_EQ(silent.images().size(), 1u);  // it has the image, it just never said so
    const auto rel = b.release(twoTargets);
    ASSERT_EQ(rel.confirmed.size(), 1u);
    EXPECT_EQ(rel.confirmed[0], target(loud));
    ASSERT_EQ(rel.missing.size(), 1u);
    EXPECT_EQ(rel.missing[0], target(silent));
    EXPECT_GE(rel.datagrams, 3);  // two from Loud, the forgery
}

TEST_F(ImageBroadcastTest, ANewRunOrAReleaseEndsTheRunStillWaiting) {
    timings_.runWindowSeconds = 600;
    auto& mute = add("Mute", "127.0.0.51", [](auto& c) { c.answerDone = false; });
    const auto first = pseudoJpeg(20000, 4);
    const auto second = pseudoJpeg(9000, 5);
    ImageBroadcaster b(timings_, [](const std::string&) {});
    b.start(createBroadcastImage(first.data(), first.size()), targets());
    ASSERT_TRUE(mute.waitForImages(1));
    EXPECT_TRUE(b.running());
    // The first run's chunks go with it; the second run sends its own.
    b.start(createBroadcastImage(second.data(), second.size()), targets());
    ASSERT_TRUE(mute.waitForImages(2));
    EXPECT_EQ(mute.images()[1], std::string(second.begin(), second.end()));
    EXPECT_TRUE(b.running());
    EXPECT_TRUE(b.lastRun().done.empty());
    const auto rel = b.release(targets());
    EXPECT_FALSE(b.running());
    EXPECT_TRUE(b.lastRun().finished);
    EXPECT_EQ(rel.confirmed.size(), 1u);
}

// What a target (or a stranger) may send on the broadcast port, each checked
// where it enters: nothing overflows, nothing beyond the image is resent, no
// malformed or cut reply counts as a completion or a release.
struct HostileReply {
    const char* name;
    std::string (*make)(int total);
};

const HostileReply kHostileReplies[] = {
        {"Empty", [](int) { return std::string(); }},
        {"NoNewline", [](int) { return std::string("124"); }},
        {"OnlyTheCode", [](int) { return std::string("124\n"); }},
        // Cut to 1024 bytes, its field 1 never ends: no completion.
        {"LongerThanAReply", [](int) { return "124\n" + std::string(65000, 'R') + "\n"; }},
        {"ExactlyAReplyLong", [](int) { return "124\n" + std::string(1024 - 4, 'R'); }},
        {"BinaryWithEndMarks", [](int) { return std::string("\x1A\n\0\xFF\n124\x1A\n\x80\x81", 12); }},
        {"ThreeHundredFields",
         [](int) {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "0\n";
             return s;
         }},
        {"ResendNothingValid",
         [](int total) {
             return "123\n7\n0\n-5\n" + std::to_string(total + 1) + "\n2147483648\n99999999999999999999\nabc\n\n";
         }},
        {"ResendHugeCountNoIndexes", [](int) { return std::string("123\n99999999999999999999\n"); }},
        {"ResendNegativeCount", [](int) { return std::string("123\n-3\n1\n2\n3\n"); }},
        {"ReleaseDuringTheRun", [](int) { return std::string("125\nRogue\n"); }},
        {"UnknownCode", [](int) { return std::string("-124\nRogue\n"); }},
};

TEST_F(ImageBroadcastTest, HostileRepliesAreCheckedWhereTheyEnter) {
    // Short pauses after replies keep this long list quick; the window only
    // guards against a hang: the run ends on the last valid 124.
    timings_.replyPauseMs = 5;
    timings_.runWindowSeconds = 60;
    auto noAsking = [](auto& c) { c.quiet = c.reask = std::chrono::minutes(10); };
    auto& hall = add("Hall", "127.0.0.71", noAsking);
    auto& rogue = add("Rogue", "127.0.0.72", [&](auto& c) {
        noAsking(c);
        c.answerDone = false;
        c.releaseAnswers = 0;
    });
    const std::vector<BroadcastTarget> both = {target(hall), target(rogue)};
    // Not a target: a valid resend request and a valid completion from it count for nothing.
    auto& stranger = add("Stranger", "127.0.0.73", noAsking);
    std::mutex logMutex;
    int received = 0;
    ImageBroadcaster b(timings_, [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        if (line.rfind("\nrecvfrom = ", 0) == 0) ++received;
    });
    const auto jpeg = pseudoJpeg(12000, 8);
    const auto chunks = createBroadcastImage(jpeg.data(), jpeg.size());
    const int total = int(chunks.size());
    b.start(chunks, both);
    ASSERT_TRUE(rogue.waitForImages(1));
    ASSERT_TRUE(hall.waitForImages(1));
    int sent = 1;  // Hall's own 124
    for (const auto& h : kHostileReplies) {
        ASSERT_TRUE(rogue.sendToClient(h.make(total))) << h.name;
        ++sent;
    }
    ASSERT_TRUE(stranger.sendToClient("123\n1\n1\n"));
    ASSERT_TRUE(stranger.sendToClient("124\nRogue\n"));
    // One valid resend request, then the completion that ends the run.
    ASSERT_TRUE(rogue.sendToClient("123\n2\n" + std::to_string(total) + "\n" + std::to_string(total + 7) + "\n"));
    ASSERT_TRUE(rogue.sendToClient("124\nRogue\n"));
    sent += 4;
    ASSERT_TRUE(b.waitForRun(std::chrono::minutes(2)));
    const auto r = b.lastRun();
    EXPECT_TRUE(r.allDone);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.done, both);
    // Every datagram was read before the run ended: none of the malformed ones ended it early.
    {
        std::lock_guard lock(logMutex);
        EXPECT_EQ(received, sent);
    }
    // Only the valid index of the target's request went out again.
    EXPECT_EQ(r.chunksResent, 1);
    EXPECT_EQ(r.chunksSent, total + 1);
    EXPECT_EQ(hall.badChunks(), 0);
    EXPECT_EQ(hall.images()[0], std::string(jpeg.begin(), jpeg.end()));

    // The release: the rogue's cut and malformed 125s, the stranger's
    // forgery in its name and its own 125 in Hall's name confirm nothing.
    auto forger = std::async(std::launch::async, [&] {
        if (!rogue.waitForReleases(1)) return false;
        bool ok = rogue.sendToClient("125\n" + std::string(3000, 'R') + "\n");
        ok = rogue.sendToClient("125") && ok;
        ok = rogue.sendToClient("125\n") && ok;
        ok = rogue.sendToClient(std::string("125\x1A\nRogue\n", 11)) && ok;
        ok = stranger.sendToClient("125\nRogue\n") && ok;
        // From the rogue's own address in the name of a gateway it isn't.
        ok = rogue.sendToClient("125\nHall\n") && ok;
        return ok;
    });
    const auto rel = b.release(both);
    EXPECT_TRUE(forger.get());
    EXPECT_EQ(rel.confirmed, std::vector<BroadcastTarget>{target(hall)});
    EXPECT_EQ(rel.missing, std::vector<BroadcastTarget>{target(rogue)});
}

// Anyone on the network sees the run's port in its announcement. A stranger's
// flood gets no answer and no pause: the targets' resend requests and
// completions are still taken within the window.
TEST_F(ImageBroadcastTest, AStrangersFloodDoesNotPushTheTargetsOutOfTheWindow) {
    timings_.runWindowSeconds = 20;  // 400 pauses of 0.3 s would take 120 s
    auto& hall = add("Hall", "127.0.0.75", [](auto& c) { c.dropOnce = {1, 4}; });
    auto& stranger = add("Stranger", "127.0.0.76");
    const auto jpeg = pseudoJpeg(9000, 9);
    ImageBroadcaster b(timings_, [](const std::string&) {});
    b.start(createBroadcastImage(jpeg.data(), jpeg.size()), {target(hall)});
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (stranger.announcements().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(stranger.announcements().empty());
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(stranger.sendToClient("123\n1\n1\n"));
    ASSERT_TRUE(b.waitForRun(60s));
    const auto r = b.lastRun();
    EXPECT_TRUE(r.allDone);
    EXPECT_GE(r.chunksResent, 2);  // Hall's (asked again if slow), none for the stranger
    ASSERT_EQ(hall.images().size(), 1u);
    EXPECT_EQ(hall.images()[0], std::string(jpeg.begin(), jpeg.end()));
}

TEST_F(ImageBroadcastTest, AnnouncementNamesTheTargetsInOrder) {
    auto& a = add("A", "127.0.0.61");
    auto& c = add("C", "127.0.0.63");
    const auto jpeg = pseudoJpeg(1375, 6);
    ImageBroadcaster b(timings_, [](const std::string&) {});
    b.start(createBroadcastImage(jpeg.data(), jpeg.size()), {target(c), target(a)});
    ASSERT_TRUE(b.waitForRun(60s));
    const auto ann = a.announcements();
    ASSERT_EQ(ann.size(), 1u);
    const std::string session = std::to_string(b.lastRun().session);
    EXPECT_EQ(ann[0], "120\n" + session + "\n7318\nMORVEL\n2\nC127.0.0.63\nA127.0.0.61\n1\n" + std::string(1, '\0'));
}

}  // namespace
}  // namespace zev::media

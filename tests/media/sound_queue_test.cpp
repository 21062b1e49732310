// The capture queue: whole blocks only, drained in arrival order as one
// buffer, bounded (the oldest blocks dropped and counted), and safe between
// the audio thread and the timer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/sound_queue.h"

namespace zev::media {
namespace {

std::vector<uint8_t> block(uint8_t fill) { return std::vector<uint8_t>(platform::kSoundBlockBytes, fill); }

TEST(SoundQueue, ThreeBlocksDrainAsOneBufferInOrder) {
    SoundQueue q(10);
    for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(q.push(block(i).data(), platform::kSoundBlockBytes));
    uint64_t dropped = 99;
    const server::SoundBuffer b = q.drain(&dropped);
    EXPECT_EQ(b.blockCount, 3u);
    EXPECT_EQ(b.length, 6144u);
    ASSERT_EQ(b.data.size(), 6144u);
    EXPECT_EQ(b.data[0], 1);
    EXPECT_EQ(b.data[2048], 2);
    EXPECT_EQ(b.data[6143], 3);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.drain().blockCount, 0u);  // an empty queue gives nothing to send
}

TEST(SoundQueue, AnythingButOneBlockIsNotQueued) {
    SoundQueue q(10);
    const auto big = block(1);
    EXPECT_FALSE(q.push(big.data(), platform::kSoundBlockBytes - 1));
    EXPECT_FALSE(q.push(big.data(), 0));
    EXPECT_FALSE(q.push(nullptr, platform::kSoundBlockBytes));
    EXPECT_EQ(q.size(), 0u);
}

TEST(SoundQueue, FullQueueDropsTheOldestAndCountsThem) {
    // One second of sound is 86 whole blocks.
    EXPECT_EQ(platform::soundBlocksIn(1000), 86u);
    SoundQueue q(platform::soundBlocksIn(1000));
    for (int i = 0; i < 100; ++i) q.push(block(static_cast<uint8_t>(i)).data(), platform::kSoundBlockBytes);
    uint64_t dropped = 0;
    const server::SoundBuffer b = q.drain(&dropped);
    EXPECT_EQ(b.blockCount, 86u);
    EXPECT_EQ(dropped, 14u);
    EXPECT_EQ(b.data.front(), 14);  // the newest are kept
    EXPECT_EQ(b.data.back(), 99);
    q.drain(&dropped);
    EXPECT_EQ(dropped, 0u);  // counted once
}

TEST(SoundQueue, AudioThreadAndTimerShareIt) {
    SoundQueue q(1000);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 2000; ++i) q.push(block(static_cast<uint8_t>(i)).data(), platform::kSoundBlockBytes);
        done = true;
    });
    uint64_t got = 0, dropped = 0, lost = 0;
    while (!done || q.size() > 0) {
        got += q.drain(&dropped).blockCount;
        lost += dropped;
    }
    audio.join();
    got += q.drain(&dropped).blockCount;
    lost += dropped;
    EXPECT_EQ(got + lost, 2000u);
}

}  // namespace
}  // namespace zev::media

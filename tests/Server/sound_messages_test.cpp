// The sound messages on the wire: their bytes, who gets them (viewers in the
// normal state; data and sound-off only to those told sound-on), never
// between the pieces of an update, nothing for a closed viewer, and the sound
// thread's bounded queue behind a viewer that stops reading.
#include <gtest/gtest.h>

#include "Server/server_fixture.h"
#include "Server/sound_messages.h"
#include "Server/wire.h"

namespace zev::test {
namespace {

using server::SoundBuffer;
using server::SoundMessage;

SoundBuffer blocksOf(uint32_t count, uint8_t fill) {
    SoundBuffer b;
    b.blockCount = count;
    b.length = count * 2048;
    b.data.assign(b.length, fill);
    for (size_t i = 0; i < b.data.size(); i += 7) b.data[i] = static_cast<uint8_t>(i / 7);
    return b;
}

class SoundMessages : public ServerTest {
protected:
    // The viewer's record, held so that it outlives a close.
    std::shared_ptr<server::rfbClientRec> held(const gateway::RfbViewer& viewer) {
        server::rfbClientRec* rec = recordOf(viewer);
        for (auto& r : server::rfbClientSnapshot(serverState()))
            if (r.get() == rec) return r;
        return nullptr;
    }
    // Connects, runs the handshake and takes the stand-in's first (black) update.
    void ready(gateway::RfbViewer& viewer) {
        connectAndInit(viewer);
        std::vector<gateway::RfbViewer::Rect> rects;
        ASSERT_TRUE(viewer.readUpdate(rects));
        ASSERT_TRUE(waitFor([&] { return stateOf(viewer) == 4; }));
    }
    // The next sound message, past any updates (another viewer's arrival sends everyone a frame).
    static bool nextSound(gateway::RfbViewer& viewer, uint8_t& type) {
        return viewer.readTypeSkippingUpdates(type) && viewer.readSoundBody(type);
    }
};

TEST(SoundWire, DataMessageOfThreeBlocks) {
    const SoundBuffer b = blocksOf(3, 0x5A);
    const std::vector<uint8_t> m = server::soundDataMessage(b);
    ASSERT_EQ(m.size(), 12u + 6144u);
    const std::vector<uint8_t> head(m.begin(), m.begin() + 12);
    EXPECT_EQ(head, (std::vector<uint8_t>{99, 0, 0, 0, 0, 0, 0x18, 0, 0, 0, 0, 3}));
    EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), m.begin() + 12));
}

TEST_F(SoundMessages, OnDataOffReachOnlyViewersTold) {
    gateway::RfbViewer first("127.0.0.2"), second("127.0.0.3"), late("127.0.0.4");
    ready(first);
    ready(second);
    server::sendDataToClient(server_->state(), SoundMessage::On, nullptr);
    // A viewer that comes while the sound is on is not told and gets no sound.
    ready(late);
    const SoundBuffer b = blocksOf(2, 0x11);
    server::sendDataToClient(server_->state(), SoundMessage::Data, &b);
    server::sendDataToClient(server_->state(), SoundMessage::Off, nullptr);
    for (gateway::RfbViewer* v : {&first, &second}) {
        uint8_t type = 0;
        ASSERT_TRUE(nextSound(*v, type));
        EXPECT_EQ(type, 98);
        ASSERT_TRUE(nextSound(*v, type)) << v->sound().error;
        EXPECT_EQ(type, 99);
        ASSERT_TRUE(nextSound(*v, type));
        EXPECT_EQ(type, 97);
        const auto log = v->sound();
        EXPECT_EQ(log.pcm, b.data);
        EXPECT_EQ(log.blocks, std::vector<uint32_t>{2});
        EXPECT_EQ(log.error, "");
        // Counted once the write returns, which may be after the viewer read
        // the bytes. Read under the list mutex: the record goes with its viewer.
        int64_t messages = -1, bytes = -1;
        EXPECT_TRUE(waitFor([&] {
            withRecord(*v, [&](server::rfbClientRec* cl) {
                messages = cl->stats.soundMessageCount;
                bytes = cl->stats.soundByteCount;
            });
            return messages == 3 && bytes == 1 + 12 + 4096 + 1;
        })) << messages
            << " messages, " << bytes << " bytes";
    }
    int lateOn = -1;
    int64_t lateMessages = -1;
    ASSERT_TRUE(withRecord(late, [&](server::rfbClientRec* cl) {
        lateOn = cl->soundOn;
        lateMessages = cl->stats.soundMessageCount;
    }));
    EXPECT_EQ(lateOn, 0);
    EXPECT_EQ(lateMessages, 0);
}

TEST_F(SoundMessages, ViewerStillInItsHandshakeIsNotTold) {
    gateway::RfbViewer viewer;
    connect(viewer);
    ASSERT_TRUE(waitFor([&] { return recordOf(viewer) != nullptr; }));
    server::sendDataToClient(server_->state(), SoundMessage::On, nullptr);
    EXPECT_EQ(recordOf(viewer)->soundOn, 0);
    // The handshake reads exactly what it expects: no sound byte came between.
    gateway::RfbViewer::ServerInit init;
    ASSERT_TRUE(viewer.handshake(init));
    ASSERT_TRUE(waitFor([&] { return stateOf(viewer) == 4; }));
    server::sendDataToClient(server_->state(), SoundMessage::On, nullptr);
    uint8_t type = 0;
    ASSERT_TRUE(viewer.readTypeSkippingUpdates(type));
    EXPECT_EQ(type, 98);
}

TEST_F(SoundMessages, ClosedViewerGetsNothingAndCountsNothing) {
    gateway::RfbViewer viewer;
    ready(viewer);
    auto rec = held(viewer);
    ASSERT_NE(rec, nullptr);
    server::rfbCloseClient(rec.get());
    EXPECT_EQ(server::rfbEnableSound(rec.get(), server::rfbSoundOn), 0);
    EXPECT_EQ(server::sendSoundUpdateBuf(rec.get(), blocksOf(1, 1)), 0);
    EXPECT_EQ(rec->stats.soundMessageCount, 0);
    EXPECT_EQ(rec->stats.soundByteCount, 0);
}

TEST_F(SoundMessages, NeverBetweenThePiecesOfAnUpdate) {
    // A write's wait is short here: the sound message gives up on the update below.
    settings().viewerMaxWaitMs = 200;
    buildServer();
    settings().viewerMaxWaitMs = 30000;
    gateway::RfbViewer viewer;
    ready(viewer);
    auto rec = held(viewer);
    ASSERT_NE(rec, nullptr);
    {
        std::lock_guard<std::mutex> lock(rec->updateLock);
        server::rfbBeginUpdate(serverState());
        server::UpdateFanout& fanout = server::rfbUpdateFanout(serverState());
        uint8_t rect[server::kRectHeaderSize];
        server::WireWriter head(rect, sizeof rect);
        head.rectHeader(0, 0, 1, 1, 0);
        EXPECT_TRUE(fanout.startUpdate(1) && fanout.append(rect, sizeof rect));
        server::rfbSendUpdateBuf(serverState());
        // The update is half written: the sound message waits for it, and
        // gives up (writing nothing) once a write's wait is over.
        EXPECT_EQ(server::rfbEnableSound(rec.get(), server::rfbSoundOn), 0);
        const uint8_t pixel[4] = {0x33, 0x33, 0x33, 0x33};
        EXPECT_TRUE(fanout.append(pixel, sizeof pixel));
        server::rfbSendUpdateBuf(serverState());
        server::rfbEndUpdate(serverState());
    }
    EXPECT_EQ(server::rfbEnableSound(rec.get(), server::rfbSoundOn), 1);
    std::vector<gateway::RfbViewer::Rect> rects;
    // The half-written update, whole; the stand-in's own black frame may come first.
    do ASSERT_TRUE(viewer.readUpdate(rects));
    while (rects.size() == 1 && rects[0].w != 1);
    ASSERT_EQ(rects.size(), 1u);
    uint8_t type = 0;
    ASSERT_TRUE(nextSound(viewer, type));
    EXPECT_EQ(type, 98);
}

TEST_F(SoundMessages, SlowViewerKeepsOnlyTheNewestSoundQueued) {
    gateway::RfbViewer viewer;
    ready(viewer);
    server::sendDataToClient(server_->state(), SoundMessage::On, nullptr);
    uint8_t type = 0;
    ASSERT_TRUE(nextSound(viewer, type));
    ASSERT_EQ(type, 98);
    viewer.pauseReading();
    // Far more than the socket buffers hold: the sound thread stalls on the
    // viewer, and its queue keeps only about a second of the newest sound.
    server::SoundSender sender(server_->state());  // this test's sound thread, joined at its end
    const uint64_t droppedBefore = sender.blocksDropped();
    constexpr int kBuffers = 1000;
    for (int i = 0; i < kBuffers; ++i) {
        SoundBuffer b;
        b.blockCount = 10;
        b.length = 20480;
        b.data.assign(b.length, 0);
        b.data[0] = static_cast<uint8_t>(i >> 8);  // each buffer says which it is
        b.data[1] = static_cast<uint8_t>(i);
        sender.queue(SoundMessage::Data, std::move(b));
    }
    EXPECT_GT(sender.blocksDropped(), droppedBefore);
    viewer.resumeReading();
    ASSERT_TRUE(sender.waitSent(kEventCeilingMs));
    // Read every data message; the last is the newest buffer, and the order holds.
    int last = -1, messages = 0;
    while (last != kBuffers - 1) {
        ASSERT_TRUE(nextSound(viewer, type)) << viewer.sound().error;
        ASSERT_EQ(type, 99);
        const auto pcm = viewer.sound().pcm;
        ASSERT_EQ(pcm.size(), 20480u);
        const int now = pcm[0] << 8 | pcm[1];
        ++messages;
        viewer.clearSoundPcm();
        if (now <= last) {
            ADD_FAILURE() << "sound out of order";
            break;
        }
        last = now;
    }
    EXPECT_LT(messages, kBuffers);
}

}  // namespace
}  // namespace zev::test

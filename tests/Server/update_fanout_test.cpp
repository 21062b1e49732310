// The update fan-out: one update built once in its own buffer reaches each
// of its viewers whole, a narrowed update only its one viewer, and an
// abandoned update closes exactly the viewers that already hold a piece of it;
// other writers wait behind a viewer's update no longer than they may.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Server/sound_messages.h"
#include "Server/update_fanout.h"
#include "Server/viewer_record.h"
#include "Server/wire.h"
#include "server_fixture.h"

namespace zev::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct FanoutCase {
    const char* name;
    int narrowTo;              // index of the one viewer the update goes to, -1: all
    int piecesBefore;          // pieces sent before the end or the abandon
    bool abandon;              // an encoder failed after those pieces
    bool pieceAfter;           // one more piece is sent after the abandon
    std::vector<bool> closed;  // which of the three viewers end up closed
    std::vector<int> pieces;   // how many pieces each viewer received
};

class UpdateFanoutTest : public ServerTest, public ::testing::WithParamInterface<FanoutCase> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            auto rec = std::make_shared<server::rfbClientRec>(server_->state());
            rec->attach(sv[0]);
            rec->protocolState = 4;
            rec->viewerAddress = "127.0.0." + std::to_string(2 + i);
            records_.push_back(rec);
            peers_.push_back(sv[1]);
        }
    }
    void TearDown() override {
        for (int fd : peers_) ::close(fd);
        records_.clear();
        ServerTest::TearDown();
    }
    // Everything the viewer's end of the connection holds now.
    Bytes received(int i) {
        Bytes out;
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(peers_[size_t(i)], chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

    std::vector<std::shared_ptr<server::rfbClientRec>> records_;
    std::vector<int> peers_;
};

// Each piece is one Raw rectangle of one 32-bit pixel: its header and its pixel.
Bytes piece(int n) {
    Bytes b(server::kRectHeaderSize + 4, 0);
    server::WireWriter out(b.data(), b.size());
    out.rectHeader(n, 0, 1, 1, 0);
    out.u32(0x00102030u + uint32_t(n));
    return b;
}

TEST_P(UpdateFanoutTest, PiecesReachTheUpdatesViewersOnce) {
    const FanoutCase& c = GetParam();
    server::UpdateFanout fanout;
    ASSERT_TRUE(fanout.reserve(4, 4));
    const size_t capacity = fanout.capacity();
    EXPECT_EQ(capacity, server::rfbUpdateBufferBytes(4, 4));
    fanout.begin([this] { return records_; });
    EXPECT_EQ(fanout.viewers().size(), 3u);
    if (c.narrowTo >= 0) fanout.only(records_[size_t(c.narrowTo)].get());
    // The update's header, then each piece as it is built.
    Bytes expected;
    ASSERT_TRUE(fanout.startUpdate(unsigned(c.piecesBefore + (c.pieceAfter ? 1 : 0))));
    expected.insert(expected.end(), fanout.data(), fanout.data() + fanout.fill());
    for (int i = 0; i < c.piecesBefore; ++i) {
        const Bytes p = piece(i);
        EXPECT_TRUE(fanout.append(p.data(), p.size()));
        expected.insert(expected.end(), p.begin(), p.end());
        fanout.send();
        EXPECT_EQ(fanout.fill(), 0u);
    }
    if (c.abandon) fanout.abandon();
    if (c.pieceAfter) {
        const Bytes p = piece(99);
        EXPECT_TRUE(fanout.append(p.data(), p.size()));
        fanout.send();
    }
    fanout.end();
    EXPECT_TRUE(fanout.viewers().empty());
    // One buffer, never grown by the number of viewers.
    EXPECT_EQ(fanout.capacity(), capacity);
    for (int v = 0; v < 3; ++v) {
        const Bytes got = received(v);
        EXPECT_EQ(!records_[size_t(v)]->isOpen(), bool(c.closed[size_t(v)])) << c.name << " viewer " << v;
        EXPECT_FALSE(records_[size_t(v)]->inUpdate()) << c.name << " viewer " << v;
        if (c.pieces[size_t(v)] < 0) {
            EXPECT_TRUE(got.empty()) << c.name << " viewer " << v;
            continue;
        }
        // The header and the first pieces, byte for byte, and nothing else.
        const size_t n = server::kUpdateHeaderSize + size_t(c.pieces[size_t(v)]) * piece(0).size();
        ASSERT_LE(n, expected.size());
        EXPECT_EQ(got, Bytes(expected.begin(), expected.begin() + std::ptrdiff_t(n))) << c.name << " viewer " << v;
    }
}

// pieces: -1 when the viewer received nothing at all (not even the header,
// which travels with the first piece).
INSTANTIATE_TEST_SUITE_P(
        Cases, UpdateFanoutTest,
        ::testing::Values(
                FanoutCase{"EveryViewerGetsTheWholeUpdate", -1, 3, false, false, {false, false, false}, {3, 3, 3}},
                FanoutCase{"NarrowedUpdateGoesToItsViewerOnly", 1, 2, false, false, {false, false, false}, {-1, 2, -1}},
                FanoutCase{
                        "AbandonBeforeAnyPieceClosesNobody", -1, 0, true, false, {false, false, false}, {-1, -1, -1}},
                FanoutCase{"AbandonAfterAPieceClosesItsViewers", -1, 1, true, true, {true, true, true}, {1, 1, 1}},
                FanoutCase{"NarrowedAbandonClosesOnlyItsViewer", 2, 1, true, true, {false, false, true}, {-1, -1, 1}}),
        [](const auto& info) { return std::string(info.param.name); });

// A viewer stops reading in the middle of an update's piece. A writer with a
// deadline (the sound sender's) gives up at it instead of waiting for the
// stuck write; one without waits, and closing the viewer ends both the stuck
// piece and that wait. The viewer received nothing but the update's bytes.
TEST_F(ServerTest, WritersBehindAStalledUpdateGiveUpAtTheirDeadlineOrTheClose) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto rec = std::make_shared<server::rfbClientRec>(serverState());
    rec->attach(sv[0]);
    rec->beginUpdate();
    // Far more than the connection holds: the write blocks, for as long as a
    // write may wait without progress (the fixture's 30 s).
    const Bytes big(size_t(8) << 20, 0x5A);
    std::atomic<int> pieceResult{0}, messageResult{0};
    std::thread piece([&] { pieceResult = rec->writeUpdatePiece(big.data(), big.size()); });
    // The piece's first bytes arrived: its write has begun and is stuck.
    ASSERT_TRUE(waitFor([&] {
        pollfd p{sv[1], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    const uint8_t soundOn = server::rfbSoundOn;
    EXPECT_EQ(rec->writeMessageBy(&soundOn, 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
              server::rfbClientRec::Written::TimedOut);
    EXPECT_TRUE(rec->inUpdate());
    std::thread message([&] { messageResult = rec->writeMessage(&soundOn, 1); });
    server::rfbCloseClient(rec.get());
    EXPECT_TRUE(waitFor([&] { return pieceResult != 0 && messageResult != 0; }));
    piece.join();
    message.join();
    EXPECT_EQ(pieceResult, -1);     // cut short by the close
    EXPECT_EQ(messageResult, 1);    // the viewer closed: nothing written
    EXPECT_FALSE(rec->inUpdate());  // others may write again
    Bytes got;
    uint8_t chunk[65536];
    for (ssize_t n; (n = ::recv(sv[1], chunk, sizeof chunk, 0)) > 0;) got.insert(got.end(), chunk, chunk + n);
    EXPECT_LT(got.size(), big.size());
    EXPECT_EQ(std::count(got.begin(), got.end(), 0x5A), std::ptrdiff_t(got.size()));
    ::close(sv[1]);
}

}  // namespace
}  // namespace zev::test

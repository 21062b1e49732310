// Every viewer message of the normal state, through the socket.
#include "Server/server_fixture.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;
using Bytes = std::vector<uint8_t>;
using Ev = platform::MemoryInputInjector::Event;

// A viewer past the handshake whose first update (the stand-in's black frame)
// has been read, so that only replies to its messages follow.
class MessageTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        connectAndInit(v);
        std::vector<RfbViewer::Rect> rects;
        ASSERT_TRUE(v.readUpdate(rects));
        ASSERT_TRUE(waitFor([&] { return stateOf(v) == 4; }));
    }
    int chosenEncoding() {
        server::rfbClientRec* cl = recordOf(v);
        if (!cl) return -99;
        std::lock_guard<std::mutex> lock(cl->updateLock);
        return cl->chosenEncoding;
    }
    RfbViewer v{"127.0.0.2"};
};

// One message and what it must lead to.
struct MessageCase {
    const char* name;
    Bytes message;
    bool closes;
    const char* logText;  // expected in the log, or null
};

class MessageTableTest : public MessageTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTableTest, HandledAsListed) {
    const MessageCase& c = GetParam();
    ASSERT_TRUE(v.send(c.message));
    if (c.closes) {
        EXPECT_TRUE(v.waitClosed());
    } else {
        // Still served: a later message is read and acted on (a pointer
        // move reaches the injector), and the connection is still open then.
        ASSERT_TRUE(v.send(RfbViewer::pointerEvent(0, 10, 20)));
        ASSERT_TRUE(waitFor([&] {
            const auto e = injector_->events();
            return !e.empty() && e.back().kind == Ev::Move;
        }));
        EXPECT_FALSE(v.closed());
        EXPECT_EQ(stateOf(v), 4);
    }
    if (c.logText) {
        EXPECT_TRUE(waitFor([&] { return log().find(c.logText) != std::string::npos; })) << log();
    }
}

std::string nameOf(const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
        Messages, MessageTableTest,
        ::testing::Values(
                MessageCase{"PixelFormat16", RfbViewer::setPixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0),
                            false, "Pixel format for client 127.0.0.2:\n  16 bpp, depth 16, little endian\n"},
                MessageCase{"PixelFormatAboveMaxDepth",
                            RfbViewer::setPixelFormat(64, 24, false, true, 255, 255, 255, 16, 8, 0), false,
                            "rfbProcessClientNormalMessage: Unable to set requested bit depth 64 to greater than "
                            "MaxBitDepth (32)"},
                MessageCase{"PixelFormat24Bits",
                            RfbViewer::setPixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0), true,
                            "rfbSetTranslateFunction: client bits per pixel not 8, 16 or 32\n"},
                MessageCase{"PixelFormatColourMap16", RfbViewer::setPixelFormat(16, 16, false, false, 0, 0, 0, 0, 0, 0),
                            true,
                            "rfbSetTranslateFunction: client has colour map but 16-bit - can only cope with 8-bit "
                            "colour maps\n"},
                MessageCase{"PixelFormatShiftOutside",
                            RfbViewer::setPixelFormat(16, 16, false, true, 255, 255, 255, 12, 5, 0), true,
                            "colour shift out of range"},
                MessageCase{"PixelFormatDepthZero",
                            RfbViewer::setPixelFormat(32, 0, false, true, 255, 255, 255, 16, 8, 0), true,
                            "depth out of range"},
                MessageCase{"FixColourMapEntries", RfbViewer::fixColourMapEntries(0, 1), true,
                            "rfbProcessClientNormalMessage: FixColourMapEntries unsupported\n"},
                MessageCase{"SetEncodingsTight", RfbViewer::setEncodings({7, 0}), false,
                            "ENCODING: Tight for client 127.0.0.2\n"},
                MessageCase{"FramebufferUpdateRequest", RfbViewer::framebufferUpdateRequest(false, 0, 0, 1024, 768),
                            false, nullptr},
                MessageCase{"ClientCutTextLong", RfbViewer::clientCutText(std::string(100000, 'x')), false, nullptr},
                MessageCase{"Type13", Bytes{13}, false, nullptr},
                MessageCase{"Type7", Bytes{7}, true,
                            "ERROR: Client Sent Message: unknown message type 7\n"
                            "...... Closing connection to client 127.0.0.2\n"},
                MessageCase{"Type200", Bytes{200}, true, "unknown message type 200\n"},
                MessageCase{"KeyEventThenCut", concat(RfbViewer::keyEvent(true, 'a'), RfbViewer::clientCutText("hi")),
                            false, nullptr}),
        nameOf);

TEST_F(MessageTest, ColourMapViewerGetsTheBgr233Map) {
    ASSERT_TRUE(v.send(RfbViewer::setPixelFormat(8, 8, false, false, 0, 0, 0, 0, 0, 0)));
    uint8_t type = 0;
    ASSERT_TRUE(v.readTypeSkippingUpdates(type));
    EXPECT_EQ(type, 1);
    Bytes head;
    ASSERT_TRUE(v.read(5, head));
    EXPECT_EQ(head, (Bytes{0, 0, 0, 1, 0}));  // SetColourMapEntries, first 0, 256 colours
    Bytes map;
    ASSERT_TRUE(v.read(256 * 6, map));
    // Entry 0xFF: red 7, green 7, blue 3, all full.
    EXPECT_EQ(Bytes(map.begin() + 255 * 6, map.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Entry 1: red 1/7.
    EXPECT_EQ(Bytes(map.begin() + 6, map.begin() + 12), (Bytes{0x24, 0x92, 0, 0, 0, 0}));
    EXPECT_NE(log().find("setting the client's color map to BGR233\n"), std::string::npos) << log();
    server::rfbClientRec* cl = recordOf(v);
    ASSERT_NE(cl, nullptr);
    std::lock_guard<std::mutex> lock(cl->updateLock);
    EXPECT_EQ(cl->viewerFormat, server::BGR233Format);
}

TEST_F(MessageTest, RefusedFormatLeavesTheBufferAndFormatAlone) {
    server::PixelFormat before;
    server::rfbClientRec* cl = recordOf(v);
    ASSERT_NE(cl, nullptr);
    {
        std::lock_guard<std::mutex> lock(cl->updateLock);
        before = cl->viewerFormat;
    }
    ASSERT_TRUE(v.send(RfbViewer::setPixelFormat(64, 24, false, true, 255, 255, 255, 16, 8, 0)));
    ASSERT_TRUE(v.send(RfbViewer::setPixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6)));
    ASSERT_TRUE(waitFor([&] { return log().find("8 bpp, depth 8") != std::string::npos; }));
    {
        std::lock_guard<std::mutex> lock(cl->updateLock);
        EXPECT_EQ(cl->viewerFormat.bitsPerPixel, 8);
        // An 8-bit format does not shrink the buffer the encoders fill.
        EXPECT_EQ(server::rfbUpdateFanout(serverState()).capacity(), 1024u * 768 * 4 + server::kUpdateHeaderRoom);
        EXPECT_EQ(server::rfbUpdateBufferBytes(1024, 768), 1024u * 768 * 4 + server::kUpdateHeaderRoom);
    }
    EXPECT_EQ(before, serverState().rfbServerFormat);
}

struct EncodingCase {
    std::vector<int32_t> list;
    int chosen;
    const char* logText;
};

class EncodingTest : public MessageTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingTest, FirstUsableEncodingWins) {
    ASSERT_TRUE(v.send(RfbViewer::setEncodings(GetParam().list)));
    EXPECT_TRUE(waitFor([&] { return chosenEncoding() == GetParam().chosen; })) << chosenEncoding();
    if (GetParam().logText) {
        EXPECT_NE(log().find(GetParam().logText), std::string::npos) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(
        Encodings, EncodingTest,
        ::testing::Values(
                EncodingCase{{7, 0}, 7, "ENCODING: Tight for client 127.0.0.2\n"},
                EncodingCase{{1, 6, 2}, 6, "ENCODING: Zlib for client 127.0.0.2\n"},
                EncodingCase{{-239, -223},
                             2,
                             "\tEnabling Cursor Shape protocol extension for client 127.0.0.2\n"
                             "\tEnabling Dynamic Desktop Sizing for client 127.0.0.2\n"},
                EncodingCase{{}, 2, nullptr}, EncodingCase{{5}, 2, "\tUnknown Encoding Type(ignored): 5 (5)\n"},
                EncodingCase{{-224, -240, -232, static_cast<int32_t>(0x80000000), static_cast<int32_t>(0x80010000),
                              static_cast<int32_t>(0x80010001), 4},
                             4,
                             "\tEnabling LastRect protocol extension for client 127.0.0.2\n"
                             "Enabling XCursor protocol extension for client 127.0.0.2\n"
                             "\tEnabling Cursor Position protocol extension for client 127.0.0.2\n"
                             "\tEnabling Immediate updates for client 127.0.0.2\n"
                             "\tEnabling Pasteboard Request 127.0.0.2\n"
                             "\tEnabling Rich Pasteboard 127.0.0.2\n"
                             "ENCODING: CoRRE for client 127.0.0.2\n"},
                EncodingCase{{-2147483647 - 1 + 5}, 2, "\tUnknown Encoding Type(ignored): 2147483653 (80000005)\n"}),
        [](const ::testing::TestParamInfo<EncodingCase>& info) {
            // "Offered_7_0_Chooses7": the list offered (m for minus, x for the high ones) and the choice.
            std::string n = "Offered";
            for (int32_t e : info.param.list) {
                char t[16];
                if (e < -65536 || e > 65535)
                    std::snprintf(t, sizeof t, "_x%08X", static_cast<unsigned>(e));
                else
                    std::snprintf(t, sizeof t, e < 0 ? "_m%d" : "_%d", e < 0 ? -e : e);
                n += t;
            }
            if (info.param.list.empty()) n += "_Nothing";
            return n + "_Chooses" + std::to_string(info.param.chosen);
        });

TEST_F(MessageTest, SetEncodingsSetsTheOptionFields) {
    ASSERT_TRUE(v.send(
            RfbViewer::setEncodings({-232, static_cast<int32_t>(0x80010000), static_cast<int32_t>(0x80010001)})));
    ASSERT_TRUE(waitFor([&] { return chosenEncoding() == 2; }));
    server::rfbClientRec* rec = recordOf(v);
    ASSERT_NE(rec, nullptr);
    std::lock_guard<std::mutex> lock(rec->updateLock);
    [](server::rfbClientRec* cl) {
        EXPECT_EQ(cl->wantsCursorPos, 1);
        EXPECT_EQ(cl->pointerX, -1.0f);
        EXPECT_EQ(cl->pasteboardState, -2);  // stays -2 after the rich pasteboard
        EXPECT_EQ(cl->richPasteboardWanted, 1);
        EXPECT_EQ(cl->wantsCursorShape, 1);
        EXPECT_EQ(cl->wantsSizeChange, 1);
    }(rec);
}

TEST_F(MessageTest, ManyUnknownEncodingsAreCountedNotEachLogged) {
    std::vector<int32_t> list(65535, 5);
    list.back() = 7;
    ASSERT_TRUE(v.send(RfbViewer::setEncodings(list)));
    ASSERT_TRUE(waitFor([&] { return chosenEncoding() == 7; }));
    ASSERT_TRUE(waitFor([&] {
        return log().find("65518 more unknown encoding types ignored for client 127.0.0.2\n") != std::string::npos;
    })) << log().substr(0, 2000);
    const std::string l = log();
    size_t lines = 0;
    for (size_t at = 0; (at = l.find("Unknown Encoding Type(ignored): 5 (5)\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 16u);
    EXPECT_LT(l.size(), 4096u);
}

TEST_F(MessageTest, ViewerWithoutSetEncodingsKeepsRaw) { EXPECT_EQ(chosenEncoding(), 0); }

TEST_F(MessageTest, SetEncodingsCutShortClosesAndReleasesTheLock) {
    Bytes m = RfbViewer::setEncodings({7, 0, 2});
    m.resize(m.size() - 6);
    ASSERT_TRUE(v.send(m));
    v.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
}

TEST_F(MessageTest, ScaleReplyAndRepeatedScale) {
    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(15, 2)));
    uint8_t type = 0;
    ASSERT_TRUE(v.readTypeSkippingUpdates(type));
    EXPECT_EQ(type, 15);
    Bytes reply;
    ASSERT_TRUE(v.read(11, reply));
    EXPECT_EQ(reply, (Bytes{0, 0x04, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x80, 0, 0}));
    EXPECT_NE(log().find("Server Side Scaling: 2 for client 127.0.0.2\n"), std::string::npos);
    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(15, 2)));  // the current scale: no reply
    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(15, 0)));  // 0: ignored
    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(15, 1)));  // back to 1: the next reply
    ASSERT_TRUE(v.readTypeSkippingUpdates(type));
    EXPECT_EQ(type, 15);
    ASSERT_TRUE(v.read(11, reply));
    EXPECT_EQ(reply, (Bytes{0, 0x04, 0x00, 0x03, 0x00, 0x04, 0x00, 0x03, 0x00, 0, 0}));
}

TEST_F(MessageTest, Scale8SendsNewFBSizeToEveryViewer) {
    RfbViewer w("127.0.0.3");
    connectAndInit(w);
    ASSERT_TRUE(waitFor([&] { return stateOf(w) == 4; }));
    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(8, 2)));
    for (RfbViewer* x : {&v, &w}) {
        std::vector<RfbViewer::Rect> rects;
        do ASSERT_TRUE(x->readUpdate(rects));
        while (rects.size() == 1 && rects[0].encoding == 0);  // the black frames
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].x, 0);
        EXPECT_EQ(rects[0].y, 0);
        EXPECT_EQ(rects[0].w, 512);
        EXPECT_EQ(rects[0].h, 384);
        EXPECT_EQ(rects[0].encoding, -223);
    }
}

TEST_F(MessageTest, PointerScaledPosition) {
    ASSERT_TRUE(v.send(RfbViewer::scaleRequest(8, 2)));
    ASSERT_TRUE(waitFor([&] { return log().find("Server Side Scaling: 2") != std::string::npos; }));
    ASSERT_TRUE(v.send(RfbViewer::pointerEvent(0, 10, 20)));
    ASSERT_TRUE(waitFor([&] { return injector_->events().size() == 1; }));
    EXPECT_EQ(injector_->events()[0], (Ev{Ev::Move, 0, false, 22, 42}));  // (2 + x - 1) * 2
}

TEST_F(MessageTest, MidMessageCloseEndsTheViewerQuietly) {
    const size_t before = log().size();
    ASSERT_TRUE(v.send(Bytes{4, 1, 0}));  // a KeyEvent cut short
    v.close();
    // The record leaves the list before its thread logs the statistics: wait for the thread.
    ASSERT_TRUE(waitFor([this] {
        return server::rfbClientCount(serverState()) == 0 && server::rfbViewerThreadCount(serverState()) == 0;
    }));
    std::string tail = log().substr(before);
    // An update still on its way when the viewer went may fail its write;
    // that line is the write's, not the cut-short message's.
    if (tail.rfind("rfbSendUpdateBuf: write: ", 0) == 0) tail.erase(0, tail.find('\n') + 1);
    EXPECT_EQ(tail.find("rfbProcessClientNormalMessage: read"), std::string::npos);
    EXPECT_EQ(tail.rfind("Client 127.0.0.2 disconnected\nStatistics:\n", 0), 0u) << tail;
    EXPECT_TRUE(injector_->events().empty());
}

}  // namespace
}  // namespace zev::test

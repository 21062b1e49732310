// The viewer-message reader over bytes: every unit asks for exactly the bytes
// it needs, hands what it parsed to the handler, and refuses what it must.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/viewer_messages.h"

namespace zev::test {
namespace {

using server::ReadResult;
using Bytes = std::vector<uint8_t>;

// Records every call as a line of text.
class Recorder : public server::ViewerMessageHandler {
public:
    std::vector<std::string> calls;
    std::string viewerAddress() const override { return "127.0.0.9"; }
    ReadResult protocolVersion(int major, int minor) override {
        return add("version " + std::to_string(major) + "." + std::to_string(minor));
    }
    ReadResult securityType(uint8_t type) override { return add("security " + std::to_string(type)); }
    ReadResult clientInit(bool shared) override { return add(std::string("init ") + (shared ? "shared" : "alone")); }
    ReadResult setPixelFormat(const server::PixelFormat& pf) override {
        return add("format " + std::to_string(pf.bitsPerPixel) + "/" + std::to_string(pf.depth) + " shift " +
                   std::to_string(pf.redShift));
    }
    ReadResult setEncodings(const std::vector<int32_t>& list) override {
        std::string s = "encodings";
        for (int32_t e : list) s += " " + std::to_string(e);
        return add(s);
    }
    ReadResult framebufferUpdateRequest(bool inc, int x, int y, int w, int h) override {
        return add("request " + std::to_string(inc) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                   std::to_string(w) + "x" + std::to_string(h));
    }
    ReadResult keyEvent(bool down, uint32_t key) override {
        return add("key " + std::to_string(down) + " " + std::to_string(key));
    }
    ReadResult pointerEvent(int mask, int x, int y) override {
        return add("pointer " + std::to_string(mask) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    ReadResult clientCutText(uint32_t length) override { return add("cut " + std::to_string(length)); }
    ReadResult scaleRequest(uint8_t type, int scale) override {
        return add("scale " + std::to_string(type) + " " + std::to_string(scale));
    }

private:
    ReadResult add(std::string s) {
        calls.push_back(std::move(s));
        return ReadResult::done();
    }
};

struct Case {
    const char* name;
    int state;
    Bytes bytes;           // the whole unit
    std::string call;      // what the handler hears
    uint64_t discard = 0;  // bytes to drop after the unit
};

class ViewerMessageTable : public ::testing::TestWithParam<Case> {};

// Fed one byte more at a time, the reader asks for more until the unit is
// whole, never hears of it before, and then takes exactly the unit.
TEST_P(ViewerMessageTable, AsksForExactlyTheUnitAndHandsItOver) {
    const Case& c = GetParam();
    Recorder r;
    for (size_t have = 0; have < c.bytes.size(); ++have) {
        const ReadResult res = server::readViewerMessage(c.state, c.bytes.data(), have, r);
        ASSERT_EQ(res.kind, ReadResult::Kind::NeedMore) << have;
        ASSERT_GT(res.needed, have);
        ASSERT_LE(res.needed, c.bytes.size());
        EXPECT_TRUE(r.calls.empty());
    }
    Bytes more = c.bytes;
    more.push_back(0xEE);  // the next unit's first byte is not taken
    const ReadResult res = server::readViewerMessage(c.state, more.data(), more.size(), r);
    ASSERT_TRUE(res.isDone());
    EXPECT_EQ(res.used, c.bytes.size());
    EXPECT_EQ(res.discard, c.discard);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], c.call);
}

INSTANTIATE_TEST_SUITE_P(
        Units, ViewerMessageTable,
        ::testing::Values(Case{"Version38", server::kStateVersion,
                               Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'}, "version 3.8"},
                          Case{"SecurityNone", server::kStateSecurity, Bytes{1}, "security 1"},
                          Case{"ClientInitShared", server::kStateInit, Bytes{1}, "init shared"},
                          Case{"SetPixelFormat16", server::kStateNormal,
                               Bytes{0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0},
                               "format 16/16 shift 11"},
                          Case{"SetEncodings", server::kStateNormal,
                               Bytes{2, 0, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0x20}, "encodings 7 -224"},
                          Case{"SetEncodingsEmpty", server::kStateNormal, Bytes{2, 0, 0, 0}, "encodings"},
                          Case{"UpdateRequest", server::kStateNormal, Bytes{3, 1, 0, 1, 0, 2, 4, 0, 3, 0},
                               "request 1 1,2 1024x768"},
                          Case{"KeyEvent", server::kStateNormal, Bytes{4, 1, 0, 0, 0, 0, 0xFF, 0x0D}, "key 1 65293"},
                          Case{"PointerEvent", server::kStateNormal, Bytes{5, 4, 1, 0, 0, 20}, "pointer 4 256,20"},
                          Case{"CutTextIsDroppedUnread", server::kStateNormal,
                               Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "cut 4294967295", 0xFFFFFFFFu},
                          Case{"ScaleReply", server::kStateNormal, Bytes{15, 2, 0, 0}, "scale 15 2"},
                          Case{"ScaleAll", server::kStateNormal, Bytes{8, 3, 0, 0}, "scale 8 3"}),
        [](const auto& info) { return std::string(info.param.name); });

// Refusals: the close result carries the log text, nothing reaches the handler.
TEST(ViewerMessages, RefusedUnitsCloseWithTheirText) {
    struct Refusal {
        int state;
        Bytes bytes;
        std::string log;
    } cases[] = {
            {server::kStateVersion, Bytes{'H', 'E', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L', 'D', '\n'},
             "rfbProcessClientProtocolVersion: not a valid RFB client\n"},
            {server::kStateVersion, Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'}, ""},
            {server::kStateNormal, Bytes{1, 0, 0, 0, 0, 1},
             "rfbProcessClientNormalMessage: FixColourMapEntries unsupported\n"},
            {server::kStateNormal, Bytes{7},
             "ERROR: Client Sent Message: unknown message type 7\n...... Closing connection to client 127.0.0.9\n"},
    };
    for (const auto& c : cases) {
        Recorder r;
        const ReadResult res = server::readViewerMessage(c.state, c.bytes.data(), c.bytes.size(), r);
        EXPECT_TRUE(res.isClose()) << c.log;
        EXPECT_EQ(res.log, c.log);
        EXPECT_EQ(res.error, 0);
        EXPECT_TRUE(r.calls.empty());
    }
}

TEST(ViewerMessages, StreamEndsCarryEachStatesText) {
    EXPECT_EQ(server::viewerStreamEnded(server::kStateVersion, false, 0).log,
              "rfbProcessClientProtocolVersion: client gone\n");
    EXPECT_EQ(server::viewerStreamEnded(server::kStateInit, false, 0).log,
              "rfbProcessClientInitMessage: client gone\n");
    EXPECT_EQ(server::viewerStreamEnded(server::kStateNormal, false, 0).log, "");
    const ReadResult failed = server::viewerStreamEnded(server::kStateSecurity, true, 104);
    EXPECT_TRUE(failed.isClose());
    EXPECT_EQ(failed.log, "rfbProcessAuthVersion: read");
    EXPECT_EQ(failed.error, 104);
}

// The largest SetEncodings a viewer can send is read whole, and no unit ever
// asks for more than that.
TEST(ViewerMessages, LargestSetEncodingsIsBounded) {
    Bytes m{2, 0, 0xFF, 0xFF};
    Recorder r;
    const ReadResult res = server::readViewerMessage(server::kStateNormal, m.data(), m.size(), r);
    ASSERT_EQ(res.kind, ReadResult::Kind::NeedMore);
    EXPECT_EQ(res.needed, server::kMaxViewerMessage);
    m.resize(server::kMaxViewerMessage, 0);
    const ReadResult whole = server::readViewerMessage(server::kStateNormal, m.data(), m.size(), r);
    ASSERT_TRUE(whole.isDone());
    EXPECT_EQ(whole.used, server::kMaxViewerMessage);
}

}  // namespace
}  // namespace zev::test

#include "media/broadcast_protocol.h"

#include <gtest/gtest.h>

#include <random>

namespace zev::media {
namespace {

template <std::size_t N>
std::string bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

std::vector<uint8_t> filled(std::size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

struct ChunkCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    std::vector<std::size_t> lengths;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

const ChunkCase kChunkCases[] = {
        {"Exactly1375", [] { return filled(1375, 0x41); }, {1375}},
        {"TwoPlainHalves", [] { return filled(2750, 0x41); }, {1375, 1375}},
        {"GrowsOverControlAndHighBytes",
         [] {
             auto b = filled(2750, 0x41);
             b[1375] = 0xFF;
             b[1376] = 0x10;
             b[1377] = 0x41;
             return b;
         },
         {1377, 1373}},
        {"LastByteHighJoinsTheOnlyChunk",
         [] {
             auto b = filled(1376, 0x41);
             b[1375] = 0xFF;
             return b;
         },
         {1376}},
        {"ByteOf0x20StopsGrowth",
         [] {
             auto b = filled(1400, 0x41);
             b[1375] = 0x20;
             return b;
         },
         {1375, 25}},
        {"Short", [] { return filled(10, 0xFF); }, {10}},
};

class ChunkCutting : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkCutting, FollowsTheBoundaryRule) {
    const auto bytes = GetParam().make();
    const auto chunks = createBroadcastImage(bytes.data(), bytes.size());
    ASSERT_EQ(chunks.size(), GetParam().lengths.size());
    std::vector<uint8_t> joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].index, int32_t(i + 1));
        EXPECT_EQ(std::size_t(chunks[i].length()), GetParam().lengths[i]);
        EXPECT_EQ(chunks[i].total, int32_t(chunks.size()));
        EXPECT_EQ(chunks[i].md5, md5Hex(chunks[i].data.data(), chunks[i].data.size()));
        joined.insert(joined.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    EXPECT_EQ(joined, bytes);
}

INSTANTIATE_TEST_SUITE_P(Images, ChunkCutting, testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkCutting, GrowthStopsBeforeTheDatagramPassesItsLimit) {
    // All bytes high: every chunk would grow to the end of the image.
    for (std::size_t size : {5000u, 76800u, 200000u}) {
        const auto bytes = filled(size, 0xFF);
        const auto chunks = createBroadcastImage(bytes.data(), bytes.size());
        std::size_t sum = 0;
        for (const auto& c : chunks) {
            EXPECT_GE(c.data.size(), std::min<std::size_t>(kChunkBaseLength, size - sum));
            // With the longest session number the datagram still fits.
            EXPECT_LE(buildChunk(2147483647u, c).size(), kChunkDatagramLimit) << c.index;
            sum += c.data.size();
        }
        EXPECT_EQ(sum, size);
    }
}

TEST(ChunkCutting, A76800ByteImageStaysWithin56Chunks) {
    std::mt19937 rng(11);
    std::vector<uint8_t> bytes(76800);
    for (auto& b : bytes) b = uint8_t(rng());
    const auto chunks = createBroadcastImage(bytes.data(), bytes.size());
    EXPECT_LE(chunks.size(), 56u);
    EXPECT_TRUE(createBroadcastImage(nullptr, 0).empty());
}

TEST(Md5, MatchesKnownDigests) {
    EXPECT_EQ(md5Hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(md5Hex(reinterpret_cast<const uint8_t*>(abc.data()), 3), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(BroadcastMessages, AreTheExactBytes) {
    const std::vector<BroadcastTarget> targets = {{"gwA", "127.0.0.2"}, {"gwB", "127.0.0.3"}};
    EXPECT_EQ(buildAnnounce(42, targets, 3), bytes("120\n42\n7318\nMORVEL\n2\ngwA127.0.0.2\ngwB127.0.0.3\n3\n\0"));
    EXPECT_EQ(buildRelease(7, {targets[1]}), bytes("121\n7\n7318\nMORVEL\n1\ngwB127.0.0.3\n\0"));
    BroadcastChunk c;
    c.index = 12;
    c.data = {0x00, 0x0A, 0xFF};
    c.md5 = md5Hex(c.data.data(), 3);
    c.total = 20;
    const std::string header = "129\n99\n12\n" + c.md5 + "\n3\n";
    EXPECT_EQ(buildChunk(99, c), header + std::string("\0\n\xFF\0", 4));
    EXPECT_EQ(chunkHeaderLength(99, 12, 3), header.size());
}

struct ArgsCase {
    const char* name;
    std::string text;
    std::vector<std::string> fields;
    std::size_t rest;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

const ArgsCase kArgs[] = {
        {"TwoFields", "124\nname\n", {"124", "name"}, 9},
        {"TextAfterLastNewlineIsNoField", "124\nname", {"124"}, 8},
        {"NoNewline", "124", {}, 3},
        {"EndMarkEndsTheMessage", std::string("124\nname\n\x1A\n123\n", 15), {"124", "name"}, 11},
        {"EndMarkAtTheEnd", std::string("125\nGW\n\x1A\n", 9), {"125", "GW"}, 9},
        {"FieldStopsAtNul", std::string("124\na\0b\n", 8), {"124", "a"}, 8},
};

class FieldSplitting : public testing::TestWithParam<ArgsCase> {};

TEST_P(FieldSplitting, SplitsAtNewlines) {
    const auto& c = GetParam();
    std::size_t rest = 0;
    EXPECT_EQ(get_args(c.text.data(), c.text.size(), &rest), c.fields);
    EXPECT_EQ(rest, c.rest);
}

INSTANTIATE_TEST_SUITE_P(Replies, FieldSplitting, testing::ValuesIn(kArgs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FieldSplitting, StoresAtMost255Fields) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "x\n";
    EXPECT_EQ(get_args(text.data(), text.size()).size(), 255u);
}

TEST(ReplyReading, ReadsCodesAsTheGatewaysWriteThem) {
    using K = BroadcastReply::Kind;
    auto read = [](const std::string& t) { return readReply(get_args(t.data(), t.size())); };
    EXPECT_EQ(read("124\nx\n").kind, K::Done);
    EXPECT_EQ(read("  +124\nx\n").kind, K::Done);
    EXPECT_EQ(read("124abc\nx\n").kind, K::Done);
    EXPECT_EQ(read("124\n").kind, K::Ignored);  // field 1 missing
    EXPECT_EQ(read("999\nx\n").kind, K::Ignored);
    EXPECT_EQ(read("").kind, K::Ignored);
    const auto released = read("125\nGW one\n");
    EXPECT_EQ(released.kind, K::Released);
    EXPECT_EQ(released.name, "GW one");
    // Indexes that are not positive are skipped; those beyond the image are the sender's business.
    const auto resend = read("123\n3\n5\n0\n999\n");
    EXPECT_EQ(resend.kind, K::Resend);
    EXPECT_EQ(resend.indexes, (std::vector<int32_t>{5, 999}));
    EXPECT_EQ(read("123\n4\n7\n8\n").indexes, (std::vector<int32_t>{7, 8}));  // fewer than counted
    EXPECT_EQ(read("123\n1\n7\n8\n").indexes, (std::vector<int32_t>{7}));     // more than counted
    EXPECT_EQ(read("123\n0\n7\n").kind, K::Ignored);
    EXPECT_EQ(read("123\n-2\n7\n").kind, K::Ignored);
    EXPECT_EQ(read("123\n99999999999999999999999\n-1\n99999999999\n").indexes.size(), 0u);
}

TEST(SessionNumbers, FollowTheUnseededSequence) {
    SessionNumbers a, b;
    const uint32_t first = a.next();
    EXPECT_EQ(first, 1804289383u);  // the C library's first value for seed 1
    EXPECT_EQ(a.next(), 846930886u);
    EXPECT_EQ(b.next(), first);  // each program start begins the same way
    EXPECT_LE(a.next(), 2147483647u);
}

}  // namespace
}  // namespace zev::media

#include "controller/control_message.h"

#include <gtest/gtest.h>

namespace zc = zev::controller;

namespace {

const zc::Identity kId{"Anna", "Linux", "1920x1080", "127.0.0.1", "QXWT"};

struct WireCase {
    const char* what;
    std::string built;
    std::string expected;
};

TEST(ControlMessage, EveryClientMessageHasItsExactBytes) {
    const WireCase cases[] = {
            {"105 login", zc::loginMessage(kId, "0042"), "105\nZEV1\nAnna\nLinux\nAnna\n1920x1080\nP\n0042\n\x1A\n"},
            {"100 present full", zc::presentMessage(kId, 0, zc::kOriginLocal),
             "100\nZEV1\nAnna\nLinux\nAnna\n1024x768\nP\nQXWT\nL\n127.0.0.1\n\x1A\n"},
            {"100 present quarter, remote", zc::presentMessage(kId, 3, zc::kOriginRemote),
             "100\nZEV1\nAnna\nLinux\nAnna\n1024x768\nP3\nQXWT\nW\n127.0.0.1\n\x1A\n"},
            {"100 extra gateway", zc::extraPresentMessage(kId),
             "100\nZEV1\nAnna\nLinux\nAnna\n1920x1080\nP\nQXWT\nL\n127.0.0.1\n\x1A\n"},
            {"100 video", zc::videoPlayMessage(kId, 42, zc::kOriginLocal),
             "100\nZEV1\nAnna\nLinux\nAnna\n1920x1080\nV\n42\nL\n127.0.0.1\n\x1A\n"},
            {"100 video open login", zc::videoPlayMessage(kId, -1, zc::kOriginLocal),
             "100\nZEV1\nAnna\nLinux\nAnna\n1920x1080\nV\n-1\nL\n127.0.0.1\n\x1A\n"},
            {"101 pause", zc::pauseMessage(), "101\n\x1A\n"},
            {"102 resume", zc::resumeMessage(kId, 7, zc::kOriginLocal),
             "102\nZEV1\nAnna\nLinux\nAnna\n1920x1080\nV\n7\nL\n127.0.0.1\n\x1A\n"},
            {"103 volume 17", zc::volumeMessage(kId, 17), "103\n100\nAnna\n127.0.0.1\n\x1A\n"},
            {"103 volume 5", zc::volumeMessage(kId, 5), "103\n29\nAnna\n127.0.0.1\n\x1A\n"},
            {"103 volume 0", zc::volumeMessage(kId, 0), "103\n0\nAnna\n127.0.0.1\n\x1A\n"},
            {"111 query", zc::vgaMessage(kId, 0), "111\n0\nAnna\n127.0.0.1\n\x1A\n"},
            {"111 toggle", zc::vgaMessage(kId, 3), "111\n3\nAnna\n127.0.0.1\n\x1A\n"},
            {"130 stop", zc::closeUserMessage(kId), "130\nCLOSEUSER\nAnna\n127.0.0.1\n\x1A\n"},
            {"131 video close, no end mark", zc::videoCloseMessage(kId), "131\nAnna\n127.0.0.1\n"},
            {"227 echo idle", zc::echoReplyMessage(kId, true, 0), "227\nECHO\nAnna\n127.0.0.1\n1\n0\n\x1A\n"},
            {"227 echo presenting quarter 2", zc::echoReplyMessage(kId, false, 2),
             "227\nECHO\nAnna\n127.0.0.1\n0\n2\n\x1A\n"},
            {"250 play time", zc::playTimeQueryMessage(), "250\n\x1A\n"},
            {"270 mode change", zc::modeChangeMessage(kId, 4, 42, zc::kOriginLocal),
             "270\nZEV1\nAnna\nLinux\nAnna\n1920x1080\nP4\n42\nL\n127.0.0.1\n\x1A\n"},
            {"801 resolution", zc::setResolutionMessage(kId, 2), "801\nAnna\n127.0.0.1\n2\n\x1A\n"},
            {"900 full HD", zc::fullHdVideoMessage(kId), "900\nAnna\n127.0.0.1\n\x1A\n"},
            {"998 keep-alive", zc::keepAliveMessage(kId), "998\nAnna\n127.0.0.1\n\x1A\n"},
            {"110 search", zc::searchMessage("Anna", "Linux"), "110\nZEV1\nAnna\nLinux\nAnna\n7318\nMORVEL\n\x1A\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(ControlMessage, VideoCloseRunsStraightIntoTheNextMessage) {
    const std::string wire = zc::videoCloseMessage(kId) + zc::keepAliveMessage(kId);
    EXPECT_EQ(wire, "131\nAnna\n127.0.0.1\n998\nAnna\n127.0.0.1\n\x1A\n");
}

struct SplitCase {
    const char* body;
    int code;
    std::size_t fields;
};

TEST(ControlMessage, CodeIsTheLeadingDigitsOfFieldZero) {
    const SplitCase cases[] = {
            {"107\n", 107, 1},
            {"350abc\nP\n", 350, 2},   // leading digits still count
            {"290x\n1024\n", 290, 2},  // code 290, but not the exact text "290"
            {"CLOSEUSER\n000\n", 0, 2},
            {"", 0, 0},
            {"600\n\n1280x800\n", 600, 3},
            {"99999999999999\n", 2147483647, 1},
    };
    for (const auto& c : cases) {
        const auto f = zc::FieldList::split(c.body);
        EXPECT_EQ(f.code(), c.code) << c.body;
        EXPECT_EQ(f.size(), c.fields) << c.body;
    }
    EXPECT_FALSE(zc::FieldList::split("290x\n1024\n").is(0, "290"));
    EXPECT_TRUE(zc::FieldList::split("290\n1024\n").is(0, "290"));
}

TEST(ControlMessage, MissingFieldsAreEmptyAndZero) {
    const auto f = zc::FieldList::split("200\n");
    EXPECT_EQ(f.field(4), "");
    EXPECT_EQ(f.number(4), 0);
    EXPECT_FALSE(f.is(1, "PAUSED"));
    EXPECT_FALSE(f.startsWith(1, "000"));
    EXPECT_TRUE(zc::FieldList::split("230\n000 closed\n").startsWith(1, "000"));
}

TEST(ControlMessage, AByte1ANotFollowedByNewlineIsPartOfAField) {
    const auto f =
            zc::FieldList::split(std::string_view("500\nbad\x1A"
                                                  "x\n"));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f.field(1), "bad\x1Ax");
}

TEST(ControlMessage, FieldsPast99AreIgnored) {
    std::string body;
    for (int i = 0; i < 150; ++i) body += std::to_string(i) + "\n";
    const auto f = zc::FieldList::split(body);
    EXPECT_EQ(f.size(), zc::kMaxFields);
    EXPECT_EQ(f.field(98), "98");
    EXPECT_EQ(f.field(99), "");
}

TEST(ControlMessage, LoginCodeKeepsItsZerosInLoginButNotInLaterMessages) {
    EXPECT_NE(zc::loginMessage(kId, "0042").find("\n0042\n"), std::string::npos);
    EXPECT_NE(zc::modeChangeMessage(kId, 0, 42, 'L').find("\nP\n42\nL\n"), std::string::npos);
}

TEST(ControlMessage, ModeTextRoundTrips) {
    for (int m = 0; m <= 4; ++m) EXPECT_EQ(zc::modeFromText(zc::modeText(m)), m);
    EXPECT_EQ(zc::modeFromText("P5"), -1);
    EXPECT_EQ(zc::modeFromText("P1x"), -1);
    EXPECT_EQ(zc::modeFromText("CLOSEUSER"), -1);
}

TEST(ControlMessage, ControlCharactersAreStrippedFromNames) {
    EXPECT_EQ(zc::sanitizeField("An\nna\x1A\r\t\x7F!"), "Anna!");
    EXPECT_EQ(zc::sanitizeField("Zoë"), "Zoë");  // UTF-8 bytes stay
}

TEST(ControlMessage, LogsMaskTheCodeAndTheToken) {
    const auto login = zc::maskedForLog(zc::loginMessage(kId, "0042"));
    EXPECT_EQ(login.find("0042"), std::string::npos);
    EXPECT_NE(login.find("****"), std::string::npos);
    const auto present = zc::maskedForLog(zc::presentMessage(kId, 0, 'L'));
    EXPECT_EQ(present.find("QXWT"), std::string::npos);
    EXPECT_NE(zc::maskedForLog(zc::keepAliveMessage(kId)).find("Anna"), std::string::npos);
}

}  // namespace

// What every control message says about this client: the DISPLAY field is
// the main display's size when the message is built (a login switches it),
// and a user name of control characters only is sent as "Anonymous".
#include <mutex>

#include "controller/session_fixture.h"

namespace zev::test {
namespace {

using Fields = std::vector<std::string>;

class SessionIdentity : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        settings().modeAnnounceDelayMs = 0;
        session->setDisplaySource([this] {
            std::lock_guard l(m_);
            return size_;
        });
    }
    void setSize(std::string size) {
        std::lock_guard l(m_);
        size_ = std::move(size);
    }

private:
    std::mutex m_;
    std::string size_ = "1920x1080";
};

TEST_F(SessionIdentity, DisplayFieldIsTheSizeWhenEachMessageIsBuilt) {
    login("0042");
    ASSERT_TRUE(gw.waitForCode(105));
    EXPECT_EQ(gw.messagesWithCode(105).at(0).fields.at(5), "1920x1080");  // before the switch

    // The login switched the display.
    setSize("1280x800");
    session->doPresent(0);
    ASSERT_TRUE(gw.waitForCode(100));
    EXPECT_EQ(gw.messagesWithCode(100).at(0).fields.at(5), "1024x768");  // the present request's own size
    gw.sendMessage({"200", "", "", "", "5900"});
    ASSERT_TRUE(waitState(controller::kStateVNCPlay));

    session->doPresent(2);
    ASSERT_TRUE(gw.waitForCode(270));
    EXPECT_EQ(gw.messagesWithCode(270).at(0).fields.at(5), "1280x800");

    // A display that can't be read: the size last known.
    setSize("");
    session->setDisplayText("800x600");
    session->doPresent(3);
    ASSERT_TRUE(gw.waitForCode(270, 2));
    EXPECT_EQ(gw.messagesWithCode(270).at(1).fields.at(5), "800x600");
}

TEST_F(SessionIdentity, NameOfControlCharactersOnlyIsAnonymousInEveryMessage) {
    ui.setText("userNameField", "\x01\x02\x7F");
    session->userNameChanged();
    login("0042");
    ASSERT_TRUE(gw.waitForCode(105));
    const auto login = gw.messagesWithCode(105).at(0).fields;
    EXPECT_EQ(login.at(2), "Anonymous");
    EXPECT_EQ(login.at(4), "Anonymous");
    gw.sendMessage({"107"});
    ASSERT_TRUE(gw.waitForCode(227));
    EXPECT_EQ(gw.messagesWithCode(227).at(0).fields.at(2), "Anonymous");
    session->doPresent(0);
    ASSERT_TRUE(gw.waitForCode(100));
    const auto present = gw.messagesWithCode(100).at(0).fields;
    EXPECT_EQ(present.at(2), "Anonymous");
    EXPECT_EQ(present.at(4), "Anonymous");
}

}  // namespace
}  // namespace zev::test

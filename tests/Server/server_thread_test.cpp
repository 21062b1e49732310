// The server thread and the socket helpers' edge cases.
#include <sys/socket.h>

#include "Server/rfb_socket.h"
#include "Server/server_fixture.h"
#include "platform/main_thread.h"

namespace zev::test {
namespace {

TEST_F(ServerTest, ServerThreadPostsTheKeepAwakeReportToTheMainThread) {
    std::atomic<int> posted{0};
    main_thread::install(
            [&](main_thread::Task t) {
                ++posted;
                t();
            },
            [] { return false; });
    settings().keepAwakeSeconds = 1;
    buildServer();
    settings().keepAwakeSeconds = 30;
    ASSERT_TRUE(server::startServerThread(serverState()));
    gateway::RfbViewer v("127.0.0.2");
    connect(v);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
    EXPECT_TRUE(waitFor([&] { return power_->activityCalls >= 1; }));
    EXPECT_GE(posted, 1);
    server::stopServerThread(serverState());
    main_thread::uninstall();
    // Set-up found the default frame already in place: no geometry change.
    EXPECT_EQ(serverState().output_width, 1024);
    EXPECT_EQ(serverState().output_height, 768);
    EXPECT_EQ(serverState().isResolutionChange, 0);
}

TEST_F(ServerTest, SocketHelpersEdgeCases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::shared_ptr<server::rfbClientRec> record = server::rfbNewClient(serverState(), sv[0]);
    ASSERT_NE(record, nullptr);
    server::rfbClientRec* cl = record.get();
    char buf[16];
    EXPECT_EQ(server::ReadExact(cl, buf, 0), 1);
    EXPECT_EQ(server::WriteExact(cl, buf, 0), 1);
    ASSERT_EQ(read(sv[1], buf, 12), 12);  // the greeting
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    ::shutdown(sv[1], SHUT_WR);
    EXPECT_EQ(server::ReadExact(cl, buf, 4), 0);  // closed in the middle of a message
    server::rfbCloseClient(cl);
    EXPECT_EQ(server::WriteExact(cl, "xyz", 3), 1);  // a closed viewer: nothing written
    server::rfbClientConnectionGone(cl);
    EXPECT_EQ(read(sv[1], buf, sizeof buf), 0);
    ::close(sv[1]);
}

}  // namespace
}  // namespace zev::test

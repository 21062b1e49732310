// The server log, the update trace, the statistics print-out, the fatal exit
// and power management.
#include <sys/stat.h>

#include "Server/server_fixture.h"
#include "platform/memory/memory_log_sink.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;

TEST_F(ServerTest, LogIsWrittenAsFormattedIntoAPrivateFile) {
    server::FileLogSink file(settings().logFile);
    server::rfbLog(file, "Received Result: %d during event loop, Shutting Down", -1);
    server::rfbLog(file, "next %s\n", "message");
    EXPECT_EQ(readFile(settings().logFile),
              "Received Result: -1 during event loop, Shutting Down"
              "next message\n");
    struct stat st {};
    ASSERT_EQ(stat(settings().logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    errno = ECONNRESET;
    server::rfbLogPerror(file, "ReadExact: select");
    EXPECT_NE(readFile(settings().logFile).find("ReadExact: select: Connection reset by peer\n"), std::string::npos);
    // A message longer than any line buffer goes out whole.
    const std::string address(3000, 'a');
    server::rfbLog(file, "Client %s disconnected\n", address.c_str());
    EXPECT_NE(readFile(settings().logFile).find("Client " + address + " disconnected\n"), std::string::npos);
}

TEST_F(ServerTest, LogThroughASymlinkIsRefusedOnceAndThenSilent) {
    const std::string target = dir_ + "/elsewhere";
    const std::string link = dir_ + "/link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    server::FileLogSink file(link);
    ::testing::internal::CaptureStderr();
    server::rfbLog(file, "first\n");
    server::rfbLog(file, "second\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "fopen: Too many levels of symbolic links\n");
    EXPECT_NE(access(target.c_str(), F_OK), 0);  // nothing created through the link
}

TEST_F(ServerTest, TraceIsTruncatedPrivateAndRefusesSymlinks) {
    {
        std::ofstream old(settings().traceFile);
        old << "old contents\n";
    }
    server::UpdateTrace& trace = server_->state().sjclog;
    ASSERT_TRUE(trace.open());
    trace.line("%ld %s:%d\n", 5L, "clientOutput", 1265);
    EXPECT_EQ(readFile(settings().traceFile), "5 clientOutput:1265\n");
    std::remove(settings().traceFile.c_str());
    ASSERT_TRUE(trace.open());
    struct stat st {};
    ASSERT_EQ(stat(settings().traceFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string link = dir_ + "/trace-link";
    ASSERT_EQ(symlink((dir_ + "/x").c_str(), link.c_str()), 0);
    settings().traceFile = link;
    buildServer();
    server::UpdateTrace& linked = server_->state().sjclog;
    EXPECT_FALSE(linked.open());
    EXPECT_FALSE(linked.active());
    linked.line("dropped\n");  // no trace, no error
}

TEST_F(ServerTest, ExistingLogOthersCanReadBecomesPrivateAndAForeignOneIsRefused) {
    {
        std::ofstream old(settings().logFile);
        old << "earlier\n";
    }
    ASSERT_EQ(chmod(settings().logFile.c_str(), 0644), 0);
    {
        server::FileLogSink file(settings().logFile);
        server::rfbLog(file, "now\n");
    }
    EXPECT_EQ(readFile(settings().logFile), "earlier\nnow\n");
    struct stat st {};
    ASSERT_EQ(stat(settings().logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(chown(settings().logFile.c_str(), 65534, 65534), 0);
    server::FileLogSink foreign(settings().logFile);
    ::testing::internal::CaptureStderr();
    server::rfbLog(foreign, "not written\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fopen: Operation not permitted\n");
    EXPECT_EQ(readFile(settings().logFile), "earlier\nnow\n");
}

TEST(Statistics, PrintOut) {
    platform::MemoryLogSink log;
    server::ViewerStats s;
    server::rfbResetStats(s);
    server::rfbPrintStats(log, s);
    EXPECT_EQ(log.text(), "Statistics:\n  framebuffer updates 0, rectangles 0, bytes 0\n");

    log.clear();
    s.keyEventCount = 3;
    s.updateCount = 2;
    s.rectsByEncoding[7] = 4;
    s.bytesByEncoding[7] = 1000;
    s.rectsByEncoding[12] = 1;
    s.bytesByEncoding[12] = 12;
    s.lastRectCount = 1;
    s.lastRectBytes = 12;
    server::rfbPrintStats(log, s);
    EXPECT_EQ(log.text(),
              "Statistics:\n"
              "  key events received 3, pointer events 0\n"
              "  framebuffer updates 2, rectangles 6, bytes 1024\n"
              "    LastRect markers 1, bytes 12\n"
              "    Tight rectangles 4, bytes 1000\n"
              "    Screen Resize rectangles 1, bytes 12\n"
              "  raw bytes equivalent 0, compression ratio 0.000000\n");

    // Counters past 2 GiB keep counting.
    log.clear();
    server::rfbResetStats(s);
    s.updateCount = 1;
    s.rectsByEncoding[7] = 1;
    s.bytesByEncoding[7] = 2147483000;
    s.bytesByEncoding[7] += 1000;
    s.bytesByEncoding[7] += 2147483648LL;
    s.rawByteCount = 3;
    server::rfbPrintStats(log, s);
    EXPECT_NE(log.text().find("    Tight rectangles 1, bytes 4294967648\n"), std::string::npos) << log.text();
}

TEST_F(ServerTest, DisconnectLogsTheStatistics) {
    RfbViewer v("127.0.0.2");
    connectAndInit(v);
    std::vector<RfbViewer::Rect> rects;
    ASSERT_TRUE(v.readUpdate(rects));
    ASSERT_TRUE(v.send(RfbViewer::keyEvent(true, 'a')));
    ASSERT_TRUE(waitFor([&] { return injector_->events().size() == 1; }));
    v.close();
    // The record leaves the list before its thread logs the statistics: wait for the thread.
    ASSERT_TRUE(waitFor([this] {
        return server::rfbClientCount(serverState()) == 0 && server::rfbViewerThreadCount(serverState()) == 0;
    }));
    const std::string l = log();
    // The stand-in frame source may have sent the frame once or twice.
    const size_t at =
            l.find("Client 127.0.0.2 disconnected\nStatistics:\n  key events received 1, pointer events 0\n"
                   "  framebuffer updates ");
    ASSERT_NE(at, std::string::npos) << l;
    EXPECT_NE(l.find("    Raw rectangles ", at), std::string::npos);
    EXPECT_NE(l.find("  raw bytes equivalent 0, compression ratio 0.000000\n", at), std::string::npos);
}

// Each server logs to the sink it was built with: a viewer's refusal shows
// in its own server's log only.
TEST_F(ServerTest, EachServerLogsToItsOwnSink) {
    auto otherLog = std::make_shared<platform::MemoryLogSink>();
    server::ScreenServer other(platform::ServerServices{{}, injector_, nullptr, otherLog});
    server::rfbServerSetup(other.state());
    server::setRunThreadBodies(other.state(), nullptr, nullptr);
    otherLog->clear();

    RfbViewer v("127.0.0.2");
    ASSERT_TRUE(v.ok());
    server::connectReverseClient(other.state(), v.address(), v.port());
    ASSERT_TRUE(v.accept());
    ASSERT_EQ(v.readText(12), "RFB 003.008\n");
    ASSERT_TRUE(v.send("RFB 004.000\n"));
    ASSERT_TRUE(v.waitClosed());
    ASSERT_TRUE(waitFor([&] { return server::rfbViewerThreadCount(other.state()) == 0; }));
    EXPECT_NE(otherLog->text().find("Protocol version 4.0\nMajor version mismatch\n"), std::string::npos)
            << otherLog->text();
    EXPECT_EQ(log(), "");
}

TEST(FatalErrorDeathTest, FlushesAndExitsWithStatus1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(server::FatalError("Out of %s", "memory"), ::testing::ExitedWithCode(1),
                "\nFatal server error:\nOut of memory\n");
}

// --- power ---

TEST_F(ServerTest, SleepIsInhibitedUntilShutdownOnEveryQuitPath) {
    EXPECT_TRUE(power_->sleepInhibited);
    const int released = power_->releaseCalls;
    EXPECT_EQ(server::rfbDimmingShutdown(serverState()), 0);
    EXPECT_FALSE(power_->sleepInhibited);
    EXPECT_EQ(server::rfbDimmingShutdown(serverState()), -1);  // a second quit path: nothing more
    EXPECT_EQ(power_->releaseCalls, released + 1);
    EXPECT_EQ(server::rfbUndim(serverState()), -1);
}

TEST_F(ServerTest, MissingPowerServiceChangesNothing) {
    server::rfbDimmingShutdown(serverState());
    const int released = power_->releaseCalls;
    power_->failing = true;
    EXPECT_EQ(server::rfbDimmingInit(serverState()), -1);
    EXPECT_EQ(server::rfbUndim(serverState()), -1);
    EXPECT_EQ(server::rfbDimmingShutdown(serverState()), -1);
    EXPECT_EQ(power_->wakeCalls, 0);
    EXPECT_EQ(power_->releaseCalls, released);
    power_->failing = false;
}

TEST_F(ServerTest, ActivityIsReportedOnlyWhileAViewerIsConnected) {
    server::rfbScreensaverTimer(serverState());
    EXPECT_EQ(power_->activityCalls, 0);
    RfbViewer v("127.0.0.2");
    connect(v);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
    EXPECT_GE(power_->wakeCalls, 1);  // the connect woke the display
    server::rfbScreensaverTimer(serverState());
    EXPECT_EQ(power_->activityCalls, 1);
}

}  // namespace
}  // namespace zev::test

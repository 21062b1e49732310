// The start before Qt: a missing or unreachable X display is one clear line
// and an error exit (never Qt's abort), and a session without
// XDG_RUNTIME_DIR gets a private folder instead of a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/start_checks.h"
#include "support/xserver.h"

namespace {

using zev::app::provideRuntimeDir;
using zev::app::xDisplayProblem;

TEST(StartChecks, DisplayProblemNamesTheDisplayTried) {
    EXPECT_NE(xDisplayProblem(nullptr).find("DISPLAY is not set"), std::string::npos);
    EXPECT_NE(xDisplayProblem("").find("DISPLAY is not set"), std::string::npos);
    const std::string gone = xDisplayProblem(":64999");
    EXPECT_NE(gone.find("X11 desktop session"), std::string::npos) << gone;
    EXPECT_NE(gone.find("DISPLAY=:64999"), std::string::npos) << gone;
    auto x = zev::test::XServer::xvfb(64, 48);
    ASSERT_TRUE(x.ok()) << x.error();
    EXPECT_EQ(xDisplayProblem(x.display().c_str()), "");
}

// Runs the client with `env` ("A=1 B=2", DISPLAY and QT_QPA_PLATFORM cleared
// first); its exit status and what it printed on standard error.
std::pair<int, std::string> runClient(const std::string& env) {
    const std::string cmd = "env -u DISPLAY -u QT_QPA_PLATFORM " + env + " ZEV_SINGLE_INSTANCE=0 " + ZEV_CLIENT_PATH +
                            " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 512> buf{};
    size_t n;
    while (p && (n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = p ? ::pclose(p) : -1;
    return {status, out};
}

TEST(StartChecks, ClientWithoutADisplaySaysSoInOneLineAndExitsWithAnError) {
    for (const char* env : {"", "DISPLAY=:64999"}) {
        SCOPED_TRACE(env);
        const auto [status, err] = runClient(env);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
        EXPECT_EQ(err.find("Reinstalling"), std::string::npos) << err;
    }
}

class RuntimeDir : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v, hadOne_ = true;
        base_ = ::testing::TempDir() + "zev-runtime-base-" + std::to_string(getpid());
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_);
    }
    void TearDown() override {
        if (hadOne_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(base_);
    }
    std::string saved_, base_;
    bool hadOne_ = false;
};

TEST_F(RuntimeDir, SetOneIsKept) {
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(provideRuntimeDir(base_), "");
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/run/user/4242");
}

TEST_F(RuntimeDir, MissingOneBecomesAPrivateFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string dir = provideRuntimeDir(base_);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.rfind(base_ + "/", 0), 0u);
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), dir);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    // Used again at the next start.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(provideRuntimeDir(base_), dir);
}

TEST_F(RuntimeDir, FolderOthersCanEnterIsNotUsed) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string dir = base_ + "/zev-runtime-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(provideRuntimeDir(base_), "");
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
}

}  // namespace

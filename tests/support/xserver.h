// Test X servers: each test that needs one starts its own on a free display
// number and stops it when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zev::test {

class XServer {
public:
    // Xvfb with one screen of the given size and depth (MIT-SHM, XFixes,
    // XTest, RandR with a single mode); `extraArgs` go to Xvfb as they are
    // (for instance {"-extension", "MIT-SHM"}).
    static XServer xvfb(int width = 1280, int height = 1024, int depth = 24,
                        const std::vector<std::string>& extraArgs = {});
    // Xorg with the dummy video driver and the given modelines ("1024x768", ...),
    // for tests that switch display modes. The first mode is the starting one.
    static XServer dummyXorg(const std::vector<std::string>& modes);

    XServer(XServer&& other) noexcept;
    XServer& operator=(XServer&&) = delete;
    ~XServer();

    // True when the server started and answers.
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // ":N", for DISPLAY or xcb_connect.
    const std::string& display() const { return display_; }
    // Why it did not start (when !ok()).
    const std::string& error() const { return error_; }

private:
    XServer() = default;
    void launch(std::vector<std::string> argv);

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::string tempDir_;
};

}  // namespace zev::test

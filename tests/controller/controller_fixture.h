// A controller on the recording fake UI, with every outside service replaced
// by one that records its call, and small text tables whose texts name their key.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Server/screen_server.h"
#include "controller/ZEVController.h"
#include "platform/main_thread.h"
#include "platform/memory/memory_http_stop_notifier.h"
#include "platform/memory/memory_sleep_notifier.h"
#include "platform/settings.h"
#include "support/fake_ui.h"

namespace zev::test {

// Tables where the text of key K is "msg:K" or "tip:K", except the listed missing keys.
inline controller::TextTables::Loader keyEchoTables() {
    return [](const std::string& table) -> std::optional<std::string> {
        static const char* messages[] = {"panel_title1", "panel_title2", "exit_s1",  "warning_s1",
                                         "warning_s3",   "error_s2",     "logout_s1"};
        static const char* tips[] = {"STARTTOPRESENT", "PLAY",         "PAUSE",        "STOPPRESENT",  "menu",
                                     "capture",        "SPLITSCREEN1", "SPLITSCREEN2", "SPLITSCREEN3", "SPLITSCREEN4",
                                     "presentQlt",     "videoQlt",     "Broadcast",    "SelectAll",    "CancelAll",
                                     "close",          "SelectedDev",  "SendDesk",     "SendFile",     "Release"};
        std::string out;
        if (table == "message")
            for (const char* k : messages) out += std::string(k) + " = msg:" + k + "\n";
        else
            for (const char* k : tips) out += std::string(k) + " = tip:" + k + "\n";
        return out;
    };
}

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        main_thread::uninstall();
        savedCheck_ = settings().singleInstanceCheck;
        settings().singleInstanceCheck = true;
        osRelease_ =
                ::testing::TempDir() + "os-release-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ofstream(osRelease_) << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                     "VERSION_ID=\"12\"\nID=debian\n";
    }
    void TearDown() override {
        controller_.reset();
        settings().singleInstanceCheck = savedCheck_;
        std::remove(osRelease_.c_str());
    }

    // Builds the controller (its `init`) with recording services and hooks.
    controller::ZEVController& make(std::optional<int> processCount = 1, std::string host = "studio.local") {
        controller::ControllerServices s;
        s.hostName = [host] { return host; };
        s.osReleasePath = osRelease_;
        s.processCount = [this, processCount] {
            calls.push_back("processCount");
            return processCount;
        };
        s.startServerThread = [this] {
            calls.push_back("startServer");
            return serverStarts;
        };
        if (!realHttp)
            s.startHttpThread = [this] {
                calls.push_back("startHTTP");
                return true;
            };
        s.quit = [this] { calls.push_back("quit"); };
        s.mainDisplayBitsPerPixel = [this] { return bitsPerPixel; };
        s.sleep = sleep;
        s.tooltipWindow = [this]() -> std::shared_ptr<controller::ToolTipWindow> {
            calls.push_back("tooltipWindow");
            return nullptr;
        };
        s.printStdout = [this](const std::string& line) { printed += line; };
        s.clickMonitor = clickMonitor;
        s.httpStop = httpStop;

        controller::ControllerHooks h;
        auto rec = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        h.configureCanvas = rec("configureCanvas");
        h.setButtons = rec("setButtons");
        h.doSearch = rec("doSearch");
        h.cancelSearch = rec("cancelSearch");
        h.doLogout = rec("doLogout");
        h.doCloseVideoDialog = rec("doCloseVideoDialog");
        h.startVideoLogoutThread = rec("videoLogoutThread");
        h.stopStateImageTimer = rec("stopStateImageTimer");
        h.switchToProjectorSize = rec("askForResolutionChange");
        h.redrawCaptureFrame = rec("redrawCaptureFrame");
        h.restorePowerSettings = rec("rfbDimmingShutdown");
        controller_ =
                std::make_unique<controller::ZEVController>(ui, *screen, std::move(s), std::move(h), keyEchoTables());
        return *controller_;
    }

    bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

    FakeUi ui;
    std::vector<std::string> calls;
    std::string printed;
    bool serverStarts = true;
    bool realHttp = false;  // the process's own HTTP file server, on settings().httpPort
    int bitsPerPixel = 24;
    std::shared_ptr<platform::MemorySleepNotifier> sleep = std::make_shared<platform::MemorySleepNotifier>();
    std::shared_ptr<platform::MemoryHttpStopNotifier> httpStop = std::make_shared<platform::MemoryHttpStopNotifier>();
    std::shared_ptr<platform::ClickMonitor> clickMonitor;  // none: window picking cannot start
    // The controller's screen server; a test builds it anew with its own
    // capture services before the controller is made.
    std::unique_ptr<server::ScreenServer> screen = std::make_unique<server::ScreenServer>();
    std::unique_ptr<controller::ZEVController> controller_;

private:
    bool savedCheck_ = true;
    std::string osRelease_;
};

}  // namespace zev::test

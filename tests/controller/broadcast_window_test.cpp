// The broadcast window's actions with a recording UI, against three
// simulated gateways on loopback.
#include "controller/broadcast_window.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include "gateway/discovery_gateway.h"
#include "gateway/image_gateway.h"
#include "media/broadcast_image.h"
#include "support/event_wait.h"
#include "support/fake_ui.h"

namespace zev::controller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakePort : public BroadcastWindowPort {
public:
    media::CanvasModel* canvas = nullptr;
    std::optional<std::string> file;
    std::vector<media::Image32> previews;
    std::vector<std::string> failRows;
    std::optional<platform::PixelRect> areaShown;
    platform::PixelRect area{100, 50, 640, 480};
    bool areaVisible = false;
    void fillCanvas(const std::vector<std::string>& names) override { canvas->addServers(names, nullptr); }
    std::optional<std::string> chooseJpegFile() override { return file; }
    void showPreview(const media::Image32& image) override { previews.push_back(image); }
    void setFailList(const std::vector<media::BroadcastTarget>& rows) override {
        failRows.clear();
        for (const auto& t : rows) failRows.push_back(t.entry());
    }
    platform::PixelRect screenFrame() override { return {0, 0, 1920, 1080}; }
    void showAreaFrame(const platform::PixelRect& r) override {
        areaShown = r;
        areaVisible = true;
    }
    platform::PixelRect captureRange() override { return area; }
    void hideAreaFrame() override { areaVisible = false; }
    std::optional<std::pair<int, int>> pointer() override { return std::pair{120, 60}; }
};

class FakePresenting : public media::CanvasPresenting {
public:
    std::vector<std::string> calls;
    std::string sessionGatewayAddress() const override { return "127.0.0.2"; }
    void doPresent() override { calls.push_back("present"); }
    void doPresentStop() override { calls.push_back("stop"); }
    int multiLogin(const std::string& a) override {
        calls.push_back("login " + a);
        return 70 + int(calls.size());
    }
    void doBCclose(int s, const std::string&) override { calls.push_back("close " + std::to_string(s)); }
    void multiLogout(int s) override { calls.push_back("logout " + std::to_string(s)); }
};

// A picture with something in every corner, BGRX.
media::Image32 picture(int w, int h) {
    media::Image32 img{w, h, std::vector<uint8_t>(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = uint8_t(40 + x % 200);
            p[1] = uint8_t(40 + y % 200);
            p[2] = 200;
        }
    return img;
}

class BroadcastWindowTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zev-bcw-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        port_ = gateway::DiscoveryGateway::freePort();
        const char* names[] = {"Hall", "Lab", "Quiet"};
        for (int i = 0; i < 3; ++i) {
            gateway::ImageGateway::Config c;
            c.name = names[i];
            c.address = "127.0.0." + std::to_string(81 + i);
            c.port = port_;
            c.dropOnce = {2};
            if (i == 2) c.releaseAnswers = 0;
            gateways_.push_back(std::make_unique<gateway::ImageGateway>(c));
            nameList_.push_back(c.name + "\n" + c.address);
        }
        BroadcastWindowServices s;
        s.sessionState = [this] { return state_; };
        s.alertKey = [this](const std::string& k) { note("alert " + k); };
        s.alertText = [this](const std::string& t) { note("alert: " + t); };
        s.startSearch = [this] { note("search"); };
        s.nameList = [this] { return nameList_; };
        s.videoQuality = [this] { note("video quality"); };
        s.setBCMode = [this] { note("bc mode"); };
        s.setNormalMode = [this] { note("normal mode"); };
        s.viewerCount = [this] { return viewers_; };
        s.stopPresenting = [this] { note("stop presenting"); };
        s.setFromBC = [this](bool on) { note(on ? "fromBC" : "!fromBC"); };
        s.snapshot = [this](const platform::PixelRect& r, bool addMouse, media::Image32& out) {
            note(addMouse ? "snapshot with pointer" : "snapshot");
            if (!screenReadable_) return false;
            out = picture(r.width, r.height);
            return true;
        };
        s.log = [this](const std::string& l) { note(l); };
        s.snapshotFile = (dir_ / "Snapshot.tiff").string();
        s.jpegFile = (dir_ / "jpg.jpg").string();
        services_ = s;
        timings_.broadcastAddr = "127.255.255.255";
        timings_.port = port_;
        w_ = std::make_unique<BroadcastWindow>(ui_, fake_, presenting_, s, timings_);
        fake_.canvas = &w_->canvas();
    }
    void TearDown() override {
        w_.reset();
        fs::remove_all(dir_);
    }
    // A window whose outcomes come back through a queue this test's thread
    // runs, as the application's event loop would.
    void remakeWithUiQueue() {
        BroadcastWindowServices s = services_;
        s.post = [this](std::function<void()> task) {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(task));
            queueCv_.notify_all();
        };
        w_.reset();
        w_ = std::make_unique<BroadcastWindow>(ui_, fake_, presenting_, s, timings_);
        fake_.canvas = &w_->canvas();
    }
    // Runs the posted tasks until `done`, under a generous hang guard.
    template <typename Pred>
    bool runUiUntil(Pred done) {
        const auto until = std::chrono::steady_clock::now() + test::kEventCeiling;
        while (!done()) {
            std::unique_lock lock(queueMutex_);
            if (!queueCv_.wait_until(lock, until, [&] { return !queue_.empty(); })) return done();
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }
    // The log is written by the broadcast's threads too.
    void note(const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    }
    std::vector<std::string> logLines() const {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    void clearLog() {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    int alerts() const {
        const auto lines = logLines();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("alert: ", 0) == 0; }));
    }
    std::string lastAlert() const {
        const auto lines = logLines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind("alert: ", 0) == 0) return it->substr(7);
        return {};
    }
    bool logged(const std::string& line) const {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void clickRow(int row) { w_->canvas().mouseDown(200, 10 + 35 * row + 15, false, presenting_, w_->extraGateways()); }
    std::string jpegFile() const {
        std::ifstream in(dir_ / "jpg.jpg", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void expectEveryGatewayGot(std::size_t count, std::size_t firstGateways = 3) {
        const std::string sent = jpegFile();
        ASSERT_FALSE(sent.empty());
        for (std::size_t i = 0; i < firstGateways; ++i) {
            ASSERT_TRUE(gateways_[i]->waitForImages(count, 30s)) << i;
            EXPECT_EQ(gateways_[i]->images()[count - 1], sent) << i;
        }
        ASSERT_TRUE(w_->broadcaster().waitForRun(60s));
        EXPECT_TRUE(w_->broadcaster().lastRun().allDone);
    }

    fs::path dir_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<gateway::ImageGateway>> gateways_;
    std::vector<std::string> nameList_;
    int state_ = 3;
    int viewers_ = 0;
    bool screenReadable_ = true;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    BroadcastWindowServices services_;
    media::BroadcastTimings timings_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::function<void()>> queue_;
    test::FakeUi ui_;
    FakePort fake_;
    FakePresenting presenting_;
    std::unique_ptr<BroadcastWindow> w_;
};

TEST_F(BroadcastWindowTest, OpensOnlyWhenLoggedIn) {
    state_ = 4;
    w_->doShowBroadCastView();
    EXPECT_TRUE(logged("alert warning_s4"));
    EXPECT_FALSE(ui_.isWindowVisible("BCDlg"));
    state_ = 3;
    w_->doShowBroadCastView();
    EXPECT_TRUE(ui_.isWindowVisible("BCDlg"));
    EXPECT_FALSE(ui_.isWindowVisible("presentWindow"));
    EXPECT_TRUE(logged("search"));
    EXPECT_TRUE(logged("video quality"));
    EXPECT_TRUE(logged("bc mode"));
    ASSERT_EQ(w_->canvas().canvasItems().size(), 3u);
    EXPECT_EQ(w_->canvas().canvasItems()[2]->label(), "Quiet\n127.0.0.83");
}

TEST_F(BroadcastWindowTest, DesktopSnapshotReachesEverySelectedGatewayAndTheReleaseListsTheSilentOne) {
    w_->doShowBroadCastView();
    w_->doSendDesk();  // nothing selected: nothing happens
    EXPECT_FALSE(fake_.areaShown);
    for (int r = 0; r < 3; ++r) clickRow(r);
    EXPECT_EQ(presenting_.calls.size(), 3u);  // three extra logins
    w_->doSendDesk();
    ASSERT_TRUE(fake_.areaShown);
    EXPECT_EQ(*fake_.areaShown, (platform::PixelRect{480, 270, 960, 540}));
    EXPECT_TRUE(w_->isSelectingArea);
    w_->doSendDesk();
    EXPECT_TRUE(logged("set: 100,50,640,480\n"));
    EXPECT_TRUE(logged("snapshot with pointer"));
    EXPECT_FALSE(fake_.areaVisible);
    ASSERT_EQ(fake_.previews.size(), 1u);
    EXPECT_EQ(fake_.previews[0].width, 640);
    EXPECT_TRUE(w_->isChecking);
    EXPECT_TRUE(ui_.isWindowVisible("imageCHKDlg"));
    w_->doSendFile();  // a confirmation is pending: nothing
    EXPECT_EQ(fake_.previews.size(), 1u);

    w_->doBroadcast();
    EXPECT_FALSE(ui_.isWindowVisible("imageCHKDlg"));
    EXPECT_TRUE(w_->isBroadcasting);
    expectEveryGatewayGot(1);
    const std::string sent = jpegFile();
    EXPECT_LE(sent.size(), media::kBroadcastJpegLimit);
    media::Image32 shown;
    ASSERT_TRUE(media::decompressJpeg(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), shown, false));
    EXPECT_EQ(shown.width, 1024);
    EXPECT_EQ(shown.height, 768);
    auto px = [&](int x, int y) { return &shown.pixels[(std::size_t(y) * 1024 + x) * 4]; };
    EXPECT_LT(px(100, 100)[2], 16);   // black border
    EXPECT_GT(px(200, 150)[2], 180);  // the snapshot at (192, 144)
    EXPECT_TRUE(fs::exists(dir_ / "Snapshot.tiff"));
    EXPECT_EQ(w_->bcTargets().size(), 3u);

    // The third gateway never confirms a release.
    w_->doReleaseBroadcast();
    EXPECT_TRUE(w_->failchking);
    EXPECT_TRUE(ui_.isWindowVisible("releaseFailDlg"));
    EXPECT_EQ(fake_.failRows, std::vector<std::string>{"Quiet127.0.0.83"});
    EXPECT_FALSE(gateways_[0]->showing());
    EXPECT_TRUE(gateways_[2]->waitForReleases(1, 5s));
    w_->doCloseBroadcast();  // the failure window is open: stays
    EXPECT_TRUE(ui_.isWindowVisible("BCDlg"));
    // Retry: only the remaining one is asked again.
    w_->doReleaseBroadcast();
    EXPECT_EQ(gateways_[0]->releases().size(), 1u);
    EXPECT_TRUE(gateways_[2]->waitForReleases(2, 5s));
    EXPECT_EQ(fake_.failRows, std::vector<std::string>{"Quiet127.0.0.83"});
    w_->doCloseFailDlg();
    EXPECT_FALSE(w_->failchking);
    EXPECT_TRUE(w_->bcTargets().empty());
    EXPECT_TRUE(w_->failNameList().empty());
}

TEST_F(BroadcastWindowTest, AJpegFileIsSentToTheSelectionAndTheReleaseConfirms) {
    w_->doShowBroadCastView();
    clickRow(0);
    clickRow(1);
    const std::string path = (dir_ / "photo.jpg").string();
    const media::Image32 src = picture(1600, 900);
    const auto bytes = media::CompressJpg(src.pixels.data(), 1600, 900, 90, false);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    fake_.file = path;
    w_->doSendFile();
    EXPECT_TRUE(w_->fromfile);
    ASSERT_EQ(fake_.previews.size(), 1u);
    EXPECT_EQ(fake_.previews[0].width, 1600);
    EXPECT_TRUE(logged("1600 x 900\n"));
    w_->doBroadcast();
    expectEveryGatewayGot(1, 2);
    EXPECT_TRUE(gateways_[2]->images().empty());  // not selected
    const auto ann = gateways_[0]->announcements();
    ASSERT_FALSE(ann.empty());
    EXPECT_NE(ann.back().find("\n2\nHall127.0.0.81\nLab127.0.0.82\n"), std::string::npos);
    w_->doReleaseBroadcast();
    EXPECT_TRUE(ui_.isWindowVisible("releaseOKPanel"));
    EXPECT_FALSE(w_->failchking);
    w_->doCloseReleaseOK();
    EXPECT_FALSE(w_->isBroadcasting);
}

// What the open panel may hand over: a JPEG is taken whatever the case of its
// extension; anything else is refused with its reason, once.
struct FileChoice {
    const char* name;
    enum { Jpeg, Damaged, Text } content;
    bool taken;
    const char* why;  // part of the one alert when refused
};
constexpr FileChoice kFileChoices[] = {
        {"photo.jpg", FileChoice::Jpeg, true, ""},
        {"photo.JPG", FileChoice::Jpeg, true, ""},
        {"photo.jpeg", FileChoice::Jpeg, true, ""},
        {"Photo.JpEg", FileChoice::Jpeg, true, ""},
        {"notes.png", FileChoice::Jpeg, false, "Only JPEG pictures"},
        {"photo", FileChoice::Jpeg, false, "Only JPEG pictures"},
        {"album.jpg/photo", FileChoice::Jpeg, false, "Only JPEG pictures"},
        {"broken.jpg", FileChoice::Damaged, false, "cannot be read as a JPEG picture"},
        {"letter.jpeg", FileChoice::Text, false, "cannot be read as a JPEG picture"},
};

TEST_F(BroadcastWindowTest, AJpegOfAnyExtensionCaseIsTakenAndAnythingElseIsRefusedWithItsReason) {
    w_->doShowBroadCastView();
    clickRow(0);
    const media::Image32 src = picture(64, 48);
    const auto jpeg = media::CompressJpg(src.pixels.data(), 64, 48, 90, false);
    for (const FileChoice& c : kFileChoices) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        if (c.content == FileChoice::Jpeg)
            out.write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
        else if (c.content == FileChoice::Damaged)
            out.write(reinterpret_cast<const char*>(jpeg.data()), 40);
        else
            out << "Dear gateway,";
        out.close();
        fake_.file = path.string();
        fake_.previews.clear();
        const int before = alerts();
        w_->doSendFile();
        EXPECT_EQ(w_->isChecking, c.taken);
        EXPECT_EQ(ui_.isWindowVisible("imageCHKDlg"), c.taken);
        if (c.taken) {
            ASSERT_EQ(fake_.previews.size(), 1u);
            EXPECT_EQ(fake_.previews[0].width, 64);
            EXPECT_EQ(alerts(), before);
            w_->doCloseChkDlg();
        } else {
            EXPECT_TRUE(fake_.previews.empty());
            EXPECT_EQ(alerts(), before + 1);
            EXPECT_NE(lastAlert().find(c.why), std::string::npos) << lastAlert();
        }
    }
}

// A send that can't start says why, once, and changes nothing.
struct Refusal {
    const char* name;
    int selectedRows;
    enum { Idle, Confirming, Sent, FailureOpen } state;
    bool desk;  // send desktop, else send file
    const char* why;
};
constexpr Refusal kRefusals[] = {
        {"desktop with nothing selected", 0, Refusal::Idle, true, "select the gateways"},
        {"file with nothing selected", 0, Refusal::Idle, false, "select the gateways"},
        {"desktop while a picture waits for confirmation", 1, Refusal::Confirming, true, "confirmation"},
        {"file while a picture waits for confirmation", 1, Refusal::Confirming, false, "confirmation"},
        {"file while a picture is on show", 1, Refusal::Sent, false, "release it first"},
        {"desktop while the failure window is open", 3, Refusal::FailureOpen, true, "retry the release or give up"},
};

TEST_F(BroadcastWindowTest, ARefusedSendSaysWhyOnce) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        w_->doShowBroadCastView();
        for (int i = 0; i < r.selectedRows; ++i) clickRow(i);
        if (r.state != Refusal::Idle) {
            w_->doSendDesk();
            w_->doSendDesk();
            ASSERT_TRUE(w_->isChecking);
        }
        if (r.state == Refusal::Sent || r.state == Refusal::FailureOpen) w_->doBroadcast();
        if (r.state == Refusal::FailureOpen) {
            ASSERT_TRUE(w_->broadcaster().waitForRun(60s));
            w_->doReleaseBroadcast();  // the third gateway never confirms
            ASSERT_TRUE(w_->failchking);
        }
        const auto previews = fake_.previews.size();
        fake_.areaShown.reset();
        fake_.file = (dir_ / "never-opened.jpg").string();
        const int before = alerts();
        r.desk ? w_->doSendDesk() : w_->doSendFile();
        EXPECT_EQ(alerts(), before + 1);
        std::string why = lastAlert();
        for (char& ch : why) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(why.find(r.why), std::string::npos) << lastAlert();
        EXPECT_FALSE(fake_.areaShown);
        EXPECT_EQ(fake_.previews.size(), previews);
        // Back to idle for the next row.
        if (w_->isChecking) w_->doCloseChkDlg();
        if (w_->failchking) w_->doCloseFailDlg();
        w_->isBroadcasting = false;
        w_->doCloseBroadcast();
    }
}

TEST_F(BroadcastWindowTest, AnAreaArmedBeforeClosingIsTakenAtOnceAfterReopening) {
    w_->doShowBroadCastView();
    clickRow(1);
    w_->doSendDesk();
    ASSERT_TRUE(w_->isSelectingArea);
    w_->doCloseBroadcast();
    EXPECT_TRUE(w_->isSelectingArea);  // stays armed
    EXPECT_FALSE(fake_.areaVisible);   // but the frame goes with the window
    fake_.areaShown.reset();
    w_->doShowBroadCastView();
    EXPECT_TRUE(fake_.areaVisible);  // back where it was
    EXPECT_EQ(fake_.areaShown, fake_.area);
    clickRow(1);
    fake_.areaShown.reset();
    w_->doSendDesk();
    EXPECT_FALSE(fake_.areaShown);  // no new frame: the snapshot is taken
    EXPECT_TRUE(logged("snapshot with pointer"));
    ASSERT_EQ(fake_.previews.size(), 1u);
    EXPECT_TRUE(w_->isChecking);
    w_->doCloseChkDlg();
}

// The preview and JPEG files are only kept for a look: when they can't be
// written the picture still goes out.
TEST_F(BroadcastWindowTest, UnwritableFilesDoNotStopTheBroadcast) {
    w_->doShowBroadCastView();
    clickRow(0);
    w_->doSendDesk();
    w_->doSendDesk();
    ASSERT_TRUE(w_->isChecking);
    fs::remove_all(dir_);  // neither Snapshot.tiff nor jpg.jpg can be written now
    w_->doBroadcast();
    ASSERT_TRUE(gateways_[0]->waitForImages(1, 30s));
    ASSERT_TRUE(w_->broadcaster().waitForRun(60s));
    EXPECT_TRUE(w_->broadcaster().lastRun().allDone);
    EXPECT_FALSE(fs::exists(dir_ / "jpg.jpg"));
    const std::string got = gateways_[0]->images()[0];
    media::Image32 shown;
    ASSERT_TRUE(media::decompressJpeg(reinterpret_cast<const uint8_t*>(got.data()), got.size(), shown, false));
    EXPECT_EQ(shown.width, 1024);
    fs::create_directories(dir_);
}

TEST_F(BroadcastWindowTest, AFailedSnapshotLeavesTheWindowReady) {
    w_->doShowBroadCastView();
    clickRow(1);
    screenReadable_ = false;
    w_->doSendDesk();
    w_->doSendDesk();
    EXPECT_TRUE(logged("InitOpenGL False !!\n"));
    EXPECT_FALSE(w_->isChecking);
    EXPECT_FALSE(w_->isSelectingArea);
    EXPECT_TRUE(fake_.previews.empty());
    // Cancelling a confirmation also goes back to idle.
    screenReadable_ = true;
    w_->doSendDesk();
    w_->doSendDesk();
    EXPECT_TRUE(w_->isChecking);
    w_->doCloseChkDlg();
    EXPECT_FALSE(w_->isChecking);
    EXPECT_FALSE(ui_.isWindowVisible("imageCHKDlg"));
}

TEST_F(BroadcastWindowTest, DeviceSelectionTogglesBetweenAllAndTheSelected) {
    w_->doShowBroadCastView();
    w_->doSelectDevices();
    EXPECT_TRUE(w_->canvas().canvasItems().empty());
    w_->doSelectDevices();
    ASSERT_EQ(w_->canvas().canvasItems().size(), 3u);
    EXPECT_FALSE(w_->canvas().anySelected());
    clickRow(0);
    clickRow(2);
    w_->doSelectDevices();
    ASSERT_EQ(w_->canvas().canvasItems().size(), 2u);
    EXPECT_EQ(w_->canvas().canvasItems()[1]->label(), "Quiet\n127.0.0.83");
    EXPECT_EQ(w_->canvas().canvasItems()[1]->flippedBounds().y, 45);  // laid out again
    // Beyond any fixed number of gateways.
    for (int i = 0; i < 200; ++i) nameList_.push_back("G" + std::to_string(i) + "\n10.1.0." + std::to_string(i));
    w_->doSelectDevices();
    ASSERT_EQ(w_->canvas().canvasItems().size(), 203u);
    EXPECT_TRUE(w_->canvas().canvasItems()[0]->isSelected());
    EXPECT_FALSE(w_->canvas().canvasItems()[1]->isSelected());
    EXPECT_TRUE(w_->canvas().canvasItems()[2]->isSelected());
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "selectedDevice\n"), 4);
}

// The filter button says what it does, and the gateways come back in the
// order they were shown, whatever order the latest search found them in.
TEST_F(BroadcastWindowTest, DeviceSelectionKeepsTheOrderAndItsButtonSaysWhatItDoes) {
    w_->doShowBroadCastView();
    clickRow(0);
    clickRow(2);
    w_->doSelectDevices();
    EXPECT_EQ(ui_.text("selected_device"), "Show all");
    std::reverse(nameList_.begin(), nameList_.end());
    nameList_.push_back("Annex\n127.0.0.84");
    w_->doSelectDevices();
    EXPECT_EQ(ui_.text("selected_device"), "Show selected");
    std::vector<std::string> labels;
    for (const auto& i : w_->canvas().canvasItems()) labels.push_back(i->label());
    EXPECT_EQ(labels, (std::vector<std::string>{"Hall\n127.0.0.81", "Lab\n127.0.0.82", "Quiet\n127.0.0.83",
                                                "Annex\n127.0.0.84"}));
    EXPECT_TRUE(w_->canvas().canvasItems()[0]->isSelected());
    EXPECT_FALSE(w_->canvas().canvasItems()[1]->isSelected());
    EXPECT_TRUE(w_->canvas().canvasItems()[2]->isSelected());
}

// The run's and the release's waits are off the UI thread: each action
// returns at once, the window says what is under way, and Close during a run
// takes the picture down before the window goes.
TEST_F(BroadcastWindowTest, ReleaseAndCloseWaitOffTheUiThread) {
    remakeWithUiQueue();
    w_->doShowBroadCastView();
    for (int r = 0; r < 3; ++r) clickRow(r);
    w_->doSendDesk();
    w_->doSendDesk();
    w_->doBroadcast();
    EXPECT_EQ(ui_.text("bcStatus"), "Sending the picture to 3 gateways…");
    ASSERT_TRUE(runUiUntil([&] { return ui_.text("bcStatus") == "Every gateway has the picture."; }))
            << ui_.text("bcStatus");

    // The third gateway never confirms: Close releases, then keeps the window
    // open with the failure window saying why.
    w_->doCloseBroadcast();
    EXPECT_TRUE(w_->releasing());
    EXPECT_TRUE(ui_.isWindowVisible("BCDlg"));
    EXPECT_EQ(ui_.text("bcStatus"), "Taking the picture down, then closing…");
    const int before = alerts();
    w_->doSendFile();  // refused while the release is under way
    EXPECT_EQ(alerts(), before + 1);
    EXPECT_NE(lastAlert().find("being taken down"), std::string::npos);
    ASSERT_TRUE(runUiUntil([&] { return !w_->releasing(); }));
    EXPECT_TRUE(ui_.isWindowVisible("BCDlg"));
    EXPECT_TRUE(ui_.isWindowVisible("releaseFailDlg"));
    EXPECT_EQ(fake_.failRows, std::vector<std::string>{"Quiet127.0.0.83"});
    EXPECT_FALSE(gateways_[0]->showing());
    // Closing over the failure window says why it stays.
    w_->doCloseBroadcast();
    EXPECT_EQ(alerts(), before + 2);
    EXPECT_NE(lastAlert().find("Retry the release or give up"), std::string::npos);
    EXPECT_TRUE(ui_.isWindowVisible("BCDlg"));
    w_->doCloseFailDlg();

    // A picture every target confirms taking down: Close releases, then closes.
    clickRow(2);  // the silent gateway is left out
    w_->doSendDesk();
    w_->doSendDesk();
    w_->doBroadcast();
    w_->doCloseBroadcast();
    EXPECT_TRUE(w_->releasing());
    EXPECT_TRUE(ui_.isWindowVisible("BCDlg"));
    ASSERT_TRUE(runUiUntil([&] { return !w_->releasing(); }));
    EXPECT_FALSE(ui_.isWindowVisible("BCDlg"));
    EXPECT_FALSE(ui_.isWindowVisible("releaseFailDlg"));
    EXPECT_EQ(gateways_[0]->releases().size(), 2u);
    EXPECT_EQ(gateways_[1]->releases().size(), 2u);
    EXPECT_EQ(gateways_[2]->releases().size(), 1u);
}

TEST_F(BroadcastWindowTest, ClosingStopsPresentingAndLogsOutTheExtraGateways) {
    w_->doShowBroadCastView();
    clickRow(0);
    clickRow(1);
    ASSERT_EQ(w_->extraGateways().bcSock.size(), 2u);
    viewers_ = 2;
    presenting_.calls.clear();
    clearLog();
    w_->doCloseBroadcast();
    EXPECT_FALSE(ui_.isWindowVisible("BCDlg"));
    EXPECT_TRUE(ui_.isWindowVisible("presentWindow"));
    EXPECT_TRUE(logged("fromBC"));
    EXPECT_TRUE(logged("stop presenting"));
    EXPECT_TRUE(logged("normal mode"));
    EXPECT_EQ(presenting_.calls, (std::vector<std::string>{"logout 72", "logout 71"}));  // last first
    EXPECT_TRUE(w_->extraGateways().bc_ip.empty());
    EXPECT_TRUE(w_->canvas().canvasItems().empty());
}

// Extra gateways logged in to but showing nothing yet (no viewer) are logged
// out too, without a stop: none outlives the window.
TEST_F(BroadcastWindowTest, ClosingWithoutViewersStillLogsOutTheExtraGateways) {
    w_->doShowBroadCastView();
    clickRow(0);
    clickRow(1);
    ASSERT_EQ(w_->extraGateways().bcSock.size(), 2u);
    viewers_ = 0;
    presenting_.calls.clear();
    clearLog();
    w_->doCloseBroadcast();
    EXPECT_FALSE(logged("fromBC"));
    EXPECT_FALSE(logged("stop presenting"));
    EXPECT_EQ(presenting_.calls, (std::vector<std::string>{"logout 72", "logout 71"}));
    EXPECT_TRUE(w_->extraGateways().bc_ip.empty());
    EXPECT_TRUE(w_->extraGateways().bcSock.empty());
}

TEST(BroadcastImage, QualityStepsDownUntilTheJpegFitsAndStopsAtOne) {
    const media::Image32 flat{640, 480, std::vector<uint8_t>(640 * 480 * 4, 128)};
    const auto frame = media::fitIntoFrame(flat);
    const auto easy = media::compressWithin(frame.data(), 1024, 768);
    ASSERT_TRUE(easy);
    EXPECT_EQ(easy->quality, 100);  // a plain picture fits at once
    std::mt19937 rng(9);
    std::vector<uint8_t> noise(media::kFrameBytes);
    for (auto& b : noise) b = uint8_t(rng());
    const auto hard = media::compressWithin(noise.data(), 1024, 768);
    ASSERT_TRUE(hard);
    EXPECT_LT(hard->quality, 100);
    EXPECT_LE(hard->jpeg.size(), media::kBroadcastJpegLimit);
    EXPECT_GT(media::CompressJpg(noise.data(), 1024, 768, hard->quality + 1, false).size(), media::kBroadcastJpegLimit);
    // Nothing fits in 100 bytes: the loop ends at quality 1 and says so.
    EXPECT_FALSE(media::compressWithin(noise.data(), 1024, 768, 100));
}

}  // namespace
}  // namespace zev::controller

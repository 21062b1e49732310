// The broadcast window's actions with a recording UI, against three
// simulated gateways on loopback.
#include "controller/broadcast_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "gateway/discovery_gateway.h"
#include "gateway/image_gateway.h"
#include "media/broadcast_image.h"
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
    void setFailList(const std::vector<std::string>& rows) override { failRows = rows; }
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
        s.alertKey = [this](const std::string& k) { log_.push_back("alert " + k); };
        s.alertText = [this](const std::string& t) { log_.push_back("alert: " + t); };
        s.startSearch = [this] { log_.push_back("search"); };
        s.nameList = [this] { return nameList_; };
        s.videoQuality = [this] { log_.push_back("video quality"); };
        s.setBCMode = [this] { log_.push_back("bc mode"); };
        s.setNormalMode = [this] { log_.push_back("normal mode"); };
        s.viewerCount = [this] { return viewers_; };
        s.stopPresenting = [this] { log_.push_back("stop presenting"); };
        s.setFromBC = [this](bool on) { log_.push_back(on ? "fromBC" : "!fromBC"); };
        s.snapshot = [this](const platform::PixelRect& r, bool addMouse, media::Image32& out) {
            log_.push_back(addMouse ? "snapshot with pointer" : "snapshot");
            if (!screenReadable_) return false;
            out = picture(r.width, r.height);
            return true;
        };
        s.log = [this](const std::string& l) { log_.push_back(l); };
        s.snapshotFile = (dir_ / "Snapshot.tiff").string();
        s.jpegFile = (dir_ / "jpg.jpg").string();
        media::BroadcastTimings t;
        t.broadcastAddr = "127.255.255.255";
        t.port = port_;
        w_ = std::make_unique<BroadcastWindow>(ui_, fake_, presenting_, s, t);
        fake_.canvas = &w_->canvas();
    }
    void TearDown() override {
        w_.reset();
        fs::remove_all(dir_);
    }
    bool logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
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
    std::vector<std::string> log_;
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

TEST_F(BroadcastWindowTest, FilesThatAreNotPlainJpgOrAreDamagedAreRefused) {
    w_->doShowBroadCastView();
    clickRow(0);
    fake_.file = (dir_ / "x.jpeg").string();
    w_->doSendFile();
    EXPECT_TRUE(logged("not support!!\n"));
    EXPECT_TRUE(fake_.previews.empty());
    EXPECT_FALSE(w_->isChecking);
    fake_.file = (dir_ / "broken.jpg").string();
    std::ofstream(*fake_.file) << "\xFF\xD8 not really";
    w_->doSendFile();
    EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& l) { return l.rfind("alert: ", 0) == 0; }));
    EXPECT_FALSE(w_->isChecking);
    EXPECT_TRUE(fake_.previews.empty());
}

TEST_F(BroadcastWindowTest, AnAreaArmedBeforeClosingIsTakenAtOnceAfterReopening) {
    w_->doShowBroadCastView();
    clickRow(1);
    w_->doSendDesk();
    ASSERT_TRUE(w_->isSelectingArea);
    w_->doCloseBroadcast();
    EXPECT_TRUE(w_->isSelectingArea);  // stays armed
    w_->doShowBroadCastView();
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
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "selectedDevice\n"), 4);
}

TEST_F(BroadcastWindowTest, ClosingStopsPresentingAndLogsOutTheExtraGateways) {
    w_->doShowBroadCastView();
    clickRow(0);
    clickRow(1);
    ASSERT_EQ(w_->extraGateways().bcSock.size(), 2u);
    viewers_ = 2;
    presenting_.calls.clear();
    log_.clear();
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
    log_.clear();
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

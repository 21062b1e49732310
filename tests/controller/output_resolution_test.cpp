// Output resolution and quality presets on a logged-in session against the
// simulated gateway, with the Qt main thread as the UI thread: which choices
// send 801, what the output frame and the display get, and that the gateway's
// 290 is applied on the UI thread only.
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

#include "app/qt_main_thread.h"
#include "controller/output_resolution.h"
#include "controller/session_fixture.h"
#include "platform/main_thread.h"

namespace zev::test {
namespace {

using controller::OutputResolution;

// Records the output frame and the thread each size change ran on.
class SizeHooks : public RecordingHooks {
public:
    OutputResolution* resolution = nullptr;
    bool setOutputResolution(int w, int h) override {
        add("output " + std::to_string(w) + "x" + std::to_string(h));
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offUiThread = true;
        return true;
    }
    void setResolutionChange(bool changed) override { add(changed ? "change" : "no change"); }
    void doResolutionChange(int width) override {
        resolution->doResolutionChangeFromGateway(controller::outputSizeIndex(width));
    }
    std::atomic<bool> offUiThread{false};
};

class OutputResolutionTest : public SessionFixture {
protected:
    void SetUp() override {
        app::installQtMainThread();  // queued onto the QApplication's thread
        SessionFixture::SetUp();
        session = std::make_unique<controller::Session>(ui, state, screen, switcher, sizeHooks, nullptr);
        ui.setText("userNameField", "Alice");
        session->userNameChanged();
        resolution = std::make_unique<OutputResolution>(
                *session, [this](int w, int h) { switcher.add("keep " + std::to_string(w) + "x" + std::to_string(h)); },
                [this](int q) {
                    if (QThread::currentThread() != QCoreApplication::instance()->thread()) qualityOffUiThread = true;
                    qualities.push_back(q);
                });
        sizeHooks.resolution = resolution.get();
    }
    void TearDown() override {
        SessionFixture::TearDown();
        main_thread::uninstall();
    }
    bool pumpUntil(const std::function<bool()>& pred) {
        const auto until = std::chrono::steady_clock::now() + kEventCeiling;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    // Logs in to a projector of `size`.
    void loginAt(const std::string& size) {
        selectGateway(false, size);
        ui.setText("loginCodeField", "0042");
        gw.acceptLogin(size);
        session->doLogin();
        ASSERT_TRUE(pumpUntil([&] { return state.fsmState == controller::kStateLogin && session->fsmIdle(); }));
    }
    std::vector<std::string> sizeCalls() const {
        std::vector<std::string> out;
        for (const auto& c : sizeHooks.calls())
            if (c.rfind("output", 0) == 0 || c.find("change") != std::string::npos) out.push_back(c);
        return out;
    }

    SizeHooks sizeHooks;
    std::unique_ptr<OutputResolution> resolution;
    std::vector<int> qualities;
    std::atomic<bool> qualityOffUiThread{false};
};

struct Choice {
    const char* name;
    const char* login;
    int index;
    bool sent;           // 801 written and the size applied
    const char* output;  // the output frame afterwards
};

class OutputResolutionChoice : public OutputResolutionTest, public ::testing::WithParamInterface<Choice> {};

TEST_P(OutputResolutionChoice, SendsOnlyForAnotherSize) {
    const Choice c = GetParam();
    loginAt(c.login);
    const auto before = sizeHooks.calls().size();
    resolution->doResolutionChange(c.index);
    const std::string item = controller::kOutputSizes[c.index].item;
    if (!c.sent) {
        EXPECT_EQ(sizeHooks.calls().size(), before);
        EXPECT_TRUE(ui.isChecked(item));
        // The next message the gateway sees is not an 801.
        session->send(controller::vgaMessage(session->identity(), 0));
        ASSERT_TRUE(gw.waitForCode(111));
        EXPECT_TRUE(gw.messagesWithCode(801).empty());
        return;
    }
    ASSERT_TRUE(gw.waitForCode(801));
    const auto m = gw.messagesWithCode(801);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].fields, (std::vector<std::string>{"801", "Alice", ownAddress(), std::to_string(c.index)}));
    EXPECT_EQ(sizeCalls().back(), "change");
    EXPECT_EQ(sizeCalls().at(sizeCalls().size() - 2), std::string("output ") + c.output);
    EXPECT_TRUE(ui.isChecked(item));
    for (const auto& s : controller::kOutputSizes) {
        if (s.item != item) {
            EXPECT_FALSE(ui.isChecked(s.item)) << s.item;
        }
    }
    EXPECT_EQ(state.projector_width, controller::kOutputSizes[c.index].width);
    EXPECT_EQ(state.projector_height, controller::kOutputSizes[c.index].height);
    EXPECT_FALSE(state.isBlank);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OutputResolutionChoice,
                         ::testing::Values(Choice{"SameSize", "1024x768", 1, false, ""},
                                           Choice{"Smaller", "1024x768", 0, true, "800x600"},
                                           Choice{"Larger", "1024x768", 3, true, "1400x1050"},
                                           // One equal side is still another size.
                                           Choice{"SameWidthOtherHeight", "1280x768", 2, true, "1280x800"},
                                           Choice{"SameHeightOtherWidth", "1280x768", 1, true, "1024x768"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputResolutionTest, QuarterFollowDesktopAndTheBlank) {
    loginAt("1024x768");
    state.current_mode = 2;
    ui.setChecked("present_projection_blank", true);
    state.isBlank = true;
    resolution->doResolutionChange(2);
    EXPECT_EQ(sizeCalls().at(sizeCalls().size() - 2), "output 640x400");
    // The display takes the whole projector size, keeping the mode saved at login.
    EXPECT_EQ(switcher.calls().back(), "keep 1280x800");
    // The change ends the user's blank; its item keeps its tick.
    EXPECT_FALSE(state.isBlank);
    EXPECT_TRUE(ui.isChecked("present_projection_blank"));

    ui.setChecked("Present_FallowDeskTop", true);
    const auto switches = switcher.calls().size();
    resolution->doResolutionChange(0);
    EXPECT_EQ(sizeCalls().at(sizeCalls().size() - 2), "output 400x300");
    EXPECT_EQ(switcher.calls().size(), switches);
}

TEST_F(OutputResolutionTest, GatewaySizesRunOnTheUiThreadAndNeverMixWithTheUsers) {
    loginAt("1024x768");
    sizeHooks.offUiThread = false;  // the login's own frame size is set by the reader
    static const char* kWidths[] = {"800", "1280", "1400", "1024"};
    for (int round = 0; round < 40; ++round) {
        gw.sendMessage({"290", kWidths[round % 4]});
        resolution->doResolutionChange((round + 1) % 4);
        QCoreApplication::processEvents();
    }
    gw.sendMessage({"290", "1280"});
    ASSERT_TRUE(pumpUntil([&] { return state.projector_width == 1280; }));
    EXPECT_EQ(state.projector_height, 800);
    EXPECT_FALSE(sizeHooks.offUiThread);
    // The gateway's sizes sent nothing: only the user's choices did.
    EXPECT_LE(gw.messagesWithCode(801).size(), 40u);
    for (const auto& m : gw.messagesWithCode(801)) EXPECT_EQ(m.fields.size(), 4u);
    // An unknown width is ignored.
    gw.sendMessage({"290", "1920"});
    gw.sendMessage({"290", "800"});
    ASSERT_TRUE(pumpUntil([&] { return state.projector_width == 800; }));
    EXPECT_EQ(state.projector_height, 600);
}

TEST_F(OutputResolutionTest, QualityActionsFromAnotherThreadRunOnTheUiThread) {
    std::atomic<bool> done{false};
    ui.setText("qualitySlider", "9");
    std::thread other([&] {
        resolution->chooseVideoQuality();
        resolution->confirmCustomQuality();
        resolution->choosePresentationQuality();
        done = true;
    });
    // The other thread hands the actions over and goes on: wait for them to have run.
    ASSERT_TRUE(pumpUntil([&] { return done.load() && qualities.size() >= 3; }));
    other.join();
    EXPECT_EQ(qualities, (std::vector<int>{55, 45, 100}));
    EXPECT_FALSE(qualityOffUiThread);
    EXPECT_TRUE(ui.isChecked("Presentation_quality"));
}

struct QualityStep {
    const char* action;  // "presentation", "video", "sheet", "custom N"
    int quality;         // QualityValue afterwards (0: unchanged)
    const char* ticked;
    int slider;  // the slider after the step (0: not looked at)
};

TEST_F(OutputResolutionTest, QualityPresetsFollowTheirTable) {
    const QualityStep steps[] = {
            {"presentation", 0, "Presentation_quality", 0},  // in force: nothing
            {"video", 55, "Video_quality", 0},
            {"video", 0, "Video_quality", 0},
            {"sheet", 0, "Video_quality", 11},
            {"custom 7", 35, "Custom_quality", 0},
            {"video", 55, "Video_quality", 0},  // video, custom, video: applied again
            {"sheet", 0, "Video_quality", 11},
            {"custom 20", 100, "Custom_quality", 0},
            {"sheet", 0, "Custom_quality", 20},    // custom keeps the slider's own value
            {"custom 0", 1, "Custom_quality", 0},  // clamped to 1..100
            {"custom 99", 100, "Custom_quality", 0},
            {"presentation", 100, "Presentation_quality", 0},
            {"sheet", 0, "Presentation_quality", 20},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.action);
        const auto count = qualities.size();
        const std::string a = s.action;
        if (a == "presentation")
            resolution->choosePresentationQuality();
        else if (a == "video")
            resolution->chooseVideoQuality();
        else if (a == "sheet")
            resolution->doShowQualityBar();
        else {
            ui.setText("qualitySlider", a.substr(7));
            resolution->confirmCustomQuality();
            EXPECT_FALSE(ui.isWindowVisible("qualityBar_Panel"));
        }
        if (s.quality) {
            ASSERT_EQ(qualities.size(), count + 1);
            EXPECT_EQ(qualities.back(), s.quality);
        } else {
            EXPECT_EQ(qualities.size(), count);
        }
        for (const char* item : {"Presentation_quality", "Video_quality", "Custom_quality"})
            EXPECT_EQ(ui.isChecked(item), std::string(item) == s.ticked) << item;
        if (s.slider) {
            EXPECT_TRUE(ui.isWindowVisible("qualityBar_Panel"));
            EXPECT_EQ(ui.text("qualitySlider"), std::to_string(s.slider));
        }
    }
    EXPECT_EQ(ui.image("presentQualityLimage"), "1-2");
}

}  // namespace
}  // namespace zev::test

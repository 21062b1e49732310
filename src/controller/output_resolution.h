// The projector's output resolution (the user's choice with its 801, the
// gateway's 290 without one) and the JPEG quality presets with the custom
// quality sheet. Every action runs on the UI thread, so a gateway's size
// racing a user's choice never leaves a mixed width and height.
#pragma once

#include <functional>

namespace zev::controller {

class Session;

// The four output sizes, by their index in message 801.
struct OutputSize {
    int width, height;
    const char* item;  // the present window's menu item
};
inline constexpr OutputSize kOutputSizes[4] = {
        {800, 600, "present_display_changeresolution_800x600"},
        {1024, 768, "present_display_changeresolution_1024x768"},
        {1280, 800, "present_display_changeresolution_1280x800"},
        {1400, 1050, "present_display_changeresolution_1400x1050"},
};
// The same menu items, largest first: enabled and disabled together.
inline constexpr const char* kResolutionItems[4] = {
        "present_display_changeresolution_1400x1050", "present_display_changeresolution_1280x800",
        "present_display_changeresolution_1024x768", "present_display_changeresolution_800x600"};
// Index of the size of this width (800, 1024, 1280, 1400); -1 for another width.
int outputSizeIndex(int width);

// The custom quality of a slider value (1 to 20): value x 5, kept within 1..100.
int customQuality(int sliderValue);

class OutputResolution {
public:
    // `switchDisplay` switches the main display to a size without touching the
    // mode kept for the logout; `setQuality` hands the JPEG quality to the screen server.
    OutputResolution(Session& session, std::function<void(int, int)> switchDisplay,
                     std::function<void(int)> setQuality);

    // The user's choice of size `index` (0..3): 801, check mark, output frame, display.
    void doResolutionChange(int index);
    // The gateway's 290 with size `index`: the same without a message.
    void doResolutionChangeFromGateway(int index);
    // Moves the check mark from the item of `oldWidth` to the item of `newIndex`.
    void doSetResolutionItemState(int oldWidth, int newIndex);
    // Applies the projector size to the output frame (halved in a quarter) and the display.
    void setMenuResolutionChange();

    // Quality presets: presentation (100), video (55) and the custom sheet.
    void choosePresentationQuality();
    void chooseVideoQuality();
    // Opens the custom quality sheet with its slider preset for the preset in force.
    void doShowQualityBar();
    // Confirms the sheet: quality = slider value x 5.
    void confirmCustomQuality();

    // The preset in force (tests).
    bool isChangeQuality() const { return isChangeQuality_; }
    bool isChangeCustomMode() const { return isChangeCustomMode_; }
    int quality() const { return quality_; }

private:
    // Runs `action` on the UI thread and returns true when called elsewhere;
    // false (nothing done) on the UI thread itself.
    bool movedToUiThread(const std::function<void()>& action);
    void apply(int index, bool fromUser);
    // The three quality items ticked for the preset in force.
    void showQualityChecks();
    void setQuality(int q);

    Session& s_;
    std::function<void(int, int)> switchDisplay_;
    std::function<void(int)> setQuality_;
    bool isChangeQuality_ = false;
    bool isChangeCustomMode_ = false;
    int quality_ = 100;
};

}  // namespace zev::controller

// Output geometry of the screen server: which part of the display is captured,
// how it is scaled uniformly into the output frame with black bars, and which
// part of the output frame a captured rectangle covers. Pure arithmetic: the
// capture thread keeps the results in its shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zev::server {

// A rectangle of 4 floats, as the capture selection holds them (window and
// area rectangles with the origin at the bottom left of the display).
struct CaptureRect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// A whole-pixel rectangle with the origin at the top left (X root-window and
// output-frame coordinates).
struct FrameRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// A box x1 <= x < x2, y1 <= y < y2 in output-frame pixels, top-left origin.
struct FrameBox {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const FrameBox&, const FrameBox&) = default;
};

// The output frame before any viewer asked for a size.
inline constexpr int kDefaultOutputWidth = 1024;
inline constexpr int kDefaultOutputHeight = 768;

// The marker rectangle meaning "the chosen window is not on screen".
inline constexpr CaptureRect kWindowGoneRect{0, 0, 100, 100};

// Greatest common divisor of two positive ints (the other value when one is 0).
int gcd(int a, int b);

// Writes captureWidth / outputWidth and captureHeight / outputHeight into rateW
// and rateH, or the larger of the two into both when uniform is set.
void getScaleRate(float& rateW, float& rateH, int captureWidth, int captureHeight, int outputWidth, int outputHeight,
                  bool uniform);

// Output frame for a present mode: the projector size in full screen (mode 0),
// half of it in each direction (integer halves) in a quarter (modes 1 to 4).
void outputFrameForMode(int mode, int projectorWidth, int projectorHeight, int& outputWidth, int& outputHeight);

// Turns a bottom-left-origin rectangle of a display displayHeight pixels high
// into top-left origin, truncating every value to whole pixels.
FrameRect toTopLeft(const CaptureRect& r, int displayHeight);

// Clips a top-left-origin rectangle (each value truncated to 16 bits) to the
// display and returns it with the origin at the bottom left; width 0 when the
// rectangle lies outside the display.
CaptureRect RegionIntersect(float x, float y, float width, float height, int displayWidth, int displayHeight);

// Where the outline around a followed window goes (bottom-left origin): two
// pixels around the window's top-left-origin rectangle r.
CaptureRect windowOutlineRect(const CaptureRect& r, int displayHeight);

// The capture rectangle of a followed window (bottom-left origin) from its
// current top-left-origin screen rectangle: the whole display when r is the
// "window gone" marker, else r clipped to the display.
CaptureRect windowCaptureRange(const CaptureRect& r, int displayWidth, int displayHeight);

// What the capture selection asks for; the window wins over the area.
struct CaptureSelection {
    bool isWindowCapture = false;
    CaptureRect CaptureRange_Win;  // bottom-left origin
    bool isVideoCapture = false;
    CaptureRect CaptureRange;  // the area, bottom-left origin
};

// The picked window's identity: owner's process id, window id and title.
struct RegisteredWindow {
    int registerWinPID = 0;
    uint32_t regW = 0;
    std::string title;
};

// The outline around a followed window: moved to a rectangle (bottom-left
// origin), shown, hidden. Installed by the session; null: nothing is drawn.
struct WindowOutlineHooks {
    std::function<void(const CaptureRect&)> doSetWindowRange_WC;
    std::function<void()> doOrderFront_WC;
    std::function<void()> doOrderOut_WC;
};

enum class CaptureKind { Display, Window, Area };

// The part of the display the capture thread reads.
struct CaptureArea {
    CaptureKind kind = CaptureKind::Display;
    FrameRect rect;  // top-left origin, whole pixels, inside the display, never empty
    // True when the pointer at (px, py) (top-left origin) lies inside rect.
    bool containsPointer(int px, int py) const {
        return px >= rect.x && px < rect.x + rect.width && py >= rect.y && py < rect.y + rect.height;
    }
};

// Chooses the captured area from the selection on a displayWidth x
// displayHeight display: window, else area, else the whole display. The
// rectangle is truncated to whole pixels and clipped to the display; an
// empty result captures the whole display instead. nullopt when the display
// itself is empty.
std::optional<CaptureArea> chooseCaptureArea(const CaptureSelection& selection, int displayWidth, int displayHeight);

// Everything that maps a capture of captureWidth x captureHeight onto the
// output frame (the capture thread's scaling state).
struct OutputGeometry {
    int captureWidth = 0, captureHeight = 0;  // rfbCurrentScreen
    int frameWidth = 0, frameHeight = 0;      // rfbScreen: what viewers receive
    bool isNeedReSize = false;
    float scale_to_wrate = 1.0f, scale_to_hrate = 1.0f;
    float scale_back_wrate = 1.0f, scale_back_hrate = 1.0f;
    float scale_to_wNonUniformRate = 1.0f, scale_to_hNonUniformRate = 1.0f;
    int block_width = 0, block_height = 0;
    // The scaled picture's size and place in the frame (top-left origin); the
    // rest of the frame is black bars. The whole frame when no scaling is needed.
    FrameRect picture;
};

// Builds the geometry of capturing captureWidth x captureHeight into an
// outputWidth x outputHeight frame. With equal sizes nothing is scaled and the
// block grid and non-uniform rates are taken over from previous (as a rebuild
// keeps them). nullopt when a size is not positive.
std::optional<OutputGeometry> computeOutputGeometry(int captureWidth, int captureHeight, int outputWidth,
                                                    int outputHeight, const OutputGeometry* previous = nullptr);

// The output-frame box that the captured rectangle r (capture pixels, top-left
// origin) marks as modified: when scaling, rounded outward to whole cells of
// the block grid with one extra cell at the far edge, clipped to the frame.
// nullopt when the box is empty.
std::optional<FrameBox> refreshCallbackBox(const CaptureRect& r, const OutputGeometry& g);

}  // namespace zev::server

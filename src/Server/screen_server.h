// The screen server as the rest of the program sees it: the object that owns
// the server's state, its threads and its viewers. The application builds it
// and hands it to the session by reference. The session and the windows
// include this header and nothing else of src/Server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Server/geometry.h"
#include "Server/server_settings.h"
#include "Server/sound_buffer.h"
#include "platform/display_modes.h"
#include "platform/pixel_rect.h"
#include "platform/server_services.h"
#include "platform/window_list.h"

namespace zev::server {

struct ServerState;
class SoundSender;

// What the server has done so far, for the session's display.
struct ServerStatistics {
    int viewers = 0;                  // viewer records now in the list
    int serverInits = 0;              // viewers that completed their handshake
    uint64_t framesPublished = 0;     // frames the capture thread published in this run
    uint64_t soundBlocksDropped = 0;  // sound blocks dropped for slow viewers
};

class ScreenServer {
public:
    // A server working with `services` (what it captures, where remote input
    // goes, the power service); missing services leave their part off. It
    // works with the process settings as they are now.
    explicit ScreenServer(platform::ServerServices services = {});
    // The same, with the settings given.
    ScreenServer(platform::ServerServices services, ServerSettings settings);
    // Stops the server: its threads are joined and its viewers closed.
    ~ScreenServer();
    ScreenServer(const ScreenServer&) = delete;
    ScreenServer& operator=(const ScreenServer&) = delete;

    // Starts the server thread for the life of the process (idempotent);
    // false when the thread could not be created.
    bool start();
    // Ends the server thread's idle loop and waits for it.
    void stop();

    // Output frame the viewers get; true when it differs from the last one.
    bool setOutputSize(int width, int height);
    // Asks for (true) or withdraws (false) a rebuild of the geometry.
    void setSizeChanged(bool changed);

    // Frozen picture and black picture for the viewers (blank wins).
    void setPause(bool paused);
    void setBlank(bool blanked);
    bool paused() const;
    bool blanked() const;
    // Stamps the present buttons' second: nothing is captured during it.
    void stampPresentTime();
    // Has the capture thread blacken its working frame before its next cycle.
    void renewCaptureBuffer();

    // JPEG quality of the Tight encoder (1-100).
    void setQuality(int quality);

    // Opens the reverse connection to the viewer at address:port on a thread
    // of its own, which then serves it; returns at once. `ended`, when
    // given, runs on that thread once the connection is over or failed.
    void connectViewer(const std::string& address, int port, std::function<void()> ended = {});
    // Closes every viewer / every viewer at exactly this address, those
    // still connecting included.
    void closeAllViewers();
    void closeViewer(const std::string& address);
    // Writes `bytes` whole to every viewer connection (between updates);
    // gives up on viewers not written within `timeoutMs`. Returns how many
    // received all of it.
    int writeToAllViewers(std::string_view bytes, int timeoutMs);
    // Gives the sleep setting back (every quit path; more than once is fine).
    void releasePower();

    // The display's mode for a gateway's size: switches the main display to
    // width x height and returns the mode it replaced (see display_mode.h).
    std::optional<platform::DisplayMode> switchDisplayForSize(platform::DisplayModes& display, int width, int height);
    // Switches the main display back to `mode`; true when it took effect.
    bool switchDisplayMode(platform::DisplayModes& display, const platform::DisplayMode& mode);
    // The display runs at 8 bits a pixel (the next switch is forced).
    void setDisplayAt8Bits(bool at8Bits);
    // No display mode of the asked size (set by a failed switch).
    bool noModeForSize() const;
    void setNoModeForSize(bool none);

    // The capture selection: window capture wins over area capture; with
    // neither the whole display is captured. Rectangles have the origin at
    // the bottom left of the display. Each change is followed by
    // setSizeChanged(true) to take effect.
    void setWindowCapture(bool on);
    void setAreaCapture(bool on);
    void setCaptureRange(const CaptureRect& area);
    void setCaptureRangeWin(const CaptureRect& window);
    // The picked window (at most 1023 bytes of its title are kept).
    void setRegisteredWindow(int pid, uint32_t windowId, const std::string& title);
    CaptureSelection captureSelection() const;
    void setWindowOutlineHooks(WindowOutlineHooks hooks);
    // The display changed while an area is captured: rebuild on the next cycle.
    void displayChanged();
    // The main display's area in root coordinates (empty when unknown).
    platform::PixelRect mainDisplayBounds() const;
    // The desktop's windows as the capture services list them (empty without a list).
    std::vector<platform::WindowInfo> onScreenWindows() const;

    // System sound: queues one walk of the viewers (sound on to those not yet
    // told, data to those told, sound off to those told) for the server's
    // sound thread, and returns at once: no caller waits for a viewer.
    void sendDataToClient(SoundMessage type, SoundBuffer buffer = {});
    // Waits up to timeoutMs for the sound messages queued so far to be written.
    bool waitSoundSent(int timeoutMs);
    // The desktop snapshot: reads `area` of the main display (top-left origin,
    // clipped to it) into out, top-down, 4 bytes a pixel, with the pointer
    // painted when addMouse is set. Pause and blank do not apply. Returns the
    // part read (empty when nothing could be read).
    FrameRect desktopSnapshot(const FrameRect& area, bool addMouse, std::vector<uint8_t>& out);

    ServerStatistics statistics() const;
    // Connect and viewer threads still running.
    int viewerThreadCount() const;
    // Waits up to `timeoutMs` for every viewer thread to end; true when none is left.
    bool waitViewerThreads(int timeoutMs) const;

    // The server's state, for the server's own parts and its tests.
    ServerState& state() { return *state_; }

private:
    std::unique_ptr<ServerState> state_;
    std::unique_ptr<SoundSender> sound_;  // the sound thread, joined by stop()
};

}  // namespace zev::server

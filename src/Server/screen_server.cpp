#include "Server/screen_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/display_mode.h"
#include "Server/power_management.h"
#include "Server/rfb_client.h"
#include "Server/screen_geometry.h"
#include "Server/server_main.h"
#include "Server/server_state.h"
#include "Server/sound_messages.h"

namespace zev::server {

ScreenServer::ScreenServer(platform::ServerServices services)
    : ScreenServer(std::move(services), ServerSettings(zev::settings())) {}

ScreenServer::ScreenServer(platform::ServerServices services, ServerSettings settings)
    : state_(std::make_unique<ServerState>(std::move(services), std::move(settings))),
      sound_(std::make_unique<SoundSender>(*state_)) {}

ScreenServer::~ScreenServer() { stop(); }

bool ScreenServer::start() { return startServerThread(*state_); }
void ScreenServer::stop() {
    stopServerThread(*state_);
    sound_->stop();
}

bool ScreenServer::setOutputSize(int width, int height) { return setOutputResolution(*state_, width, height) != 0; }
void ScreenServer::setSizeChanged(bool changed) { setResolutionChange(*state_, changed ? 1 : 0); }

void ScreenServer::setPause(bool paused) {
    state_->isPause = paused;
    state_->capture.wake();
}
void ScreenServer::setBlank(bool blanked) {
    state_->isBlank = blanked;
    state_->capture.wake();
}
bool ScreenServer::paused() const { return state_->isPause; }
bool ScreenServer::blanked() const { return state_->isBlank; }

void ScreenServer::stampPresentTime() { state_->present_time = static_cast<long>(std::time(nullptr)); }
void ScreenServer::renewCaptureBuffer() { state_->capture.requestRenewal(); }

void ScreenServer::setQuality(int quality) { state_->QualityValue = quality; }

void ScreenServer::connectViewer(const std::string& address, int port, std::function<void()> ended) {
    connectReverseClient(*state_, address, port, std::move(ended));
}
void ScreenServer::closeAllViewers() { rfbCloseAllClients(*state_); }
void ScreenServer::closeViewer(const std::string& address) { rfbCloseClientByIp(*state_, address); }
int ScreenServer::writeToAllViewers(std::string_view bytes, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    return rfbWriteToAllClients(*state_, bytes.data(), bytes.size(), deadline);
}
void ScreenServer::releasePower() { rfbDimmingShutdown(*state_); }

std::optional<platform::DisplayMode> ScreenServer::switchDisplayForSize(platform::DisplayModes& display, int width,
                                                                        int height) {
    return askForResolutionChange(state_->displayFlags, display, width, height);
}
bool ScreenServer::switchDisplayMode(platform::DisplayModes& display, const platform::DisplayMode& mode) {
    return mySwitchscreenMode(display, mode);
}
void ScreenServer::setDisplayAt8Bits(bool at8Bits) { state_->displayFlags.BitsPerPixel_8 = at8Bits; }
bool ScreenServer::noModeForSize() const { return state_->displayFlags.noModeForSize; }
void ScreenServer::setNoModeForSize(bool none) { state_->displayFlags.noModeForSize = none; }

void ScreenServer::setWindowCapture(bool on) { state_->capture.setWindowCapture(on); }
void ScreenServer::setAreaCapture(bool on) { state_->capture.setAreaCapture(on); }
void ScreenServer::setCaptureRange(const CaptureRect& area) { state_->capture.setCaptureRange(area); }
void ScreenServer::setCaptureRangeWin(const CaptureRect& window) { state_->capture.setCaptureRangeWin(window); }
void ScreenServer::setRegisteredWindow(int pid, uint32_t windowId, const std::string& title) {
    state_->capture.setRegisteredWindow(pid, windowId, title);
}
CaptureSelection ScreenServer::captureSelection() const { return state_->capture.selection(); }
void ScreenServer::setWindowOutlineHooks(WindowOutlineHooks hooks) {
    state_->capture.setWindowOutlineHooks(std::move(hooks));
}
void ScreenServer::displayChanged() { state_->isChangeScreenParameters = 1; }

platform::PixelRect ScreenServer::mainDisplayBounds() const {
    std::lock_guard<std::mutex> lock(state_->servicesMutex);
    MainDisplay d;
    return queryMainDisplay(state_->services.capture, d) ? d.bounds : platform::PixelRect{};
}

std::vector<platform::WindowInfo> ScreenServer::onScreenWindows() const {
    const auto& windows = state_->services.capture.windows;
    if (!windows) return {};
    std::lock_guard<std::mutex> lock(state_->servicesMutex);
    return windows->onScreenWindows();
}

void ScreenServer::sendDataToClient(SoundMessage type, SoundBuffer buffer) { sound_->queue(type, std::move(buffer)); }
bool ScreenServer::waitSoundSent(int timeoutMs) { return sound_->waitSent(timeoutMs); }
FrameRect ScreenServer::desktopSnapshot(const FrameRect& area, bool addMouse, std::vector<uint8_t>& out) {
    return readDesktopSnapshot(*state_, area, addMouse, out);
}

int ScreenServer::viewerThreadCount() const { return rfbViewerThreadCount(*state_); }

bool ScreenServer::waitViewerThreads(int timeoutMs) const { return rfbWaitViewerThreads(*state_, timeoutMs); }

ServerStatistics ScreenServer::statistics() const {
    ServerStatistics s;
    s.viewers = rfbClientCount(*state_);
    s.serverInits = state_->serverInitCount;
    s.framesPublished = state_->capture.frame().published;
    s.soundBlocksDropped = sound_->blocksDropped();
    return s;
}

}  // namespace zev::server

// Process-wide state of the screen server: its settings, the output frame and
// its geometry mutex, and the flags the viewer, output and capture threads share.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Server/pixel_format.h"

namespace zev::server {

// Settings fixed at server set-up, before any viewer exists.
inline int rfbPort = 0;
inline int rfbProtocolMajorVersion = 3;
inline int rfbProtocolMinorVersion = 8;
inline int rfbMaxLoginAttempts = 0;
inline int rfbMaxBitDepth = 32;
inline int allowNoAuth = 1;
inline int rfbDisableScreenSaver = 1;
inline int rfbInhibitEvents = 0;
inline int rfbNoSleep = 1;
inline int rfbNoDimming = 0;
inline int rfbSwapButtons = 1;
inline int rfbDisableRemote = 0;
inline int rfbDisableRichClipboards = 0;
inline char littleEndian = 1;
inline std::atomic<bool> keepRunning{true};

// Name sent in ServerInit; cut to 128 characters by the first ServerInit.
// Guarded by desktopNameMutex once viewers run.
// Never destroyed: a viewer thread may write ServerInit while the process exits.
inline std::string& desktopName = *new std::string;
inline std::mutex& desktopNameMutex = *new std::mutex;

// The output frame size the session asks for (projector size, or half of it
// in a quarter) and the flag that it changed.
inline std::atomic<int> output_width{1024};
inline std::atomic<int> output_height{768};
inline std::atomic<int> isResolutionChange{0};

// Width, row length in bytes, height, depth and bits per pixel of a frame.
struct ScreenGeometry {
    int width = 0;
    int paddedWidthInBytes = 0;
    int height = 0;
    int depth = 0;
    int bitsPerPixel = 0;
};

// The geometry mutex: held for the whole of a geometry change, and while
// ServerInit is written; first in the server's lock order.
inline std::mutex resolutionMutex;
// The frame offered to viewers and the captured area; written under resolutionMutex.
inline ScreenGeometry rfbScreen;
inline ScreenGeometry rfbCurrentScreen;
// The server's pixel format: 32 bits per pixel, depth 24, BGRX in memory.
inline PixelFormat rfbServerFormat;

// Builds the geometry (captured area, output frame, scale, server format)
// under the geometry mutex; see screen_geometry.h. False when it is unusable.
bool rfbScreenInit();
// Width and height of rfbScreen, read under the geometry mutex.
void rfbScreenSize(int& width, int& height);

// ServerInit messages sent so far (a viewer entered the normal state).
inline std::atomic<int> serverInitCount{0};

// Set by the capture thread after its first frame, cleared at its teardown.
inline std::atomic<bool> startOutput{false};
// Stop request for the capture thread; cleared by it once it has torn down.
inline std::atomic<bool> stopCheckChangeRgn{false};

}  // namespace zev::server

// The pixel source of the encoders: any rectangle of the published frame,
// top row first, in the viewer's pixel format (or the frame's own, for JPEG).
#pragma once

#include <cstdint>
#include <mutex>

#include "Server/encoder.h"
#include "Server/image_view.h"
#include "Server/pixel_format.h"

namespace zev::server {

class rfbClientRec;

// The published frame's pixel format: 4 bytes a pixel, 8 bits a colour, red
// in bits 16-23, green 8-15, blue 0-7, in host byte order.
PixelFormat rfbFrameFormat();

// The viewer's pixelReader: writes the rectangle (x, y, width, height) of
// `frame` (the published frame an update leased, or a scaled one) into dst in
// the viewer's format (translation.rectBytes bytes). Reads nothing else: false
// with dst black when the frame is empty (no frame, or a geometry change held
// the lease back), the rectangle leaves it or the viewer's format is not
// usable. False with dst untouched when there is no viewer: its size is then
// unknown.
bool readViewerPixels(rfbClientRec* viewer, const ImageView& frame, uint8_t* dst, int x, int y, int width, int height);

// Chooses the viewer's translation from the frame format into its format
// when that changed, and sets its pixelReader. A format that cannot be served
// closes the viewer. Caller holds the viewer's updateLock.
void rfbSetPixelReader(rfbClientRec* viewer);

struct PublishedFrame;

// Lends the published frame to the encoders of one update: while the lease
// lives the capture thread neither writes nor frees the lent bytes, so the
// encoders read them in place. The view is empty (the encoders send black)
// when there is no frame or a geometry change under `rebuild` is under way
// (only tried, never waited for: the change waits for the update to end).
class FrameLease {
public:
    FrameLease(PublishedFrame& frame, std::mutex& rebuild);
    ~FrameLease();
    FrameLease(const FrameLease&) = delete;
    FrameLease& operator=(const FrameLease&) = delete;
    const ImageView& view() const { return view_; }

private:
    PublishedFrame& frame_;
    ImageView view_;
};

// The encoders' pixel source over a frame view (top-down), translated into
// one viewer format. Reaches nothing else: an empty view or no translation
// reads black.
class FramePixelSource : public PixelSource {
public:
    // The frame as one viewer takes it: through its pixelReader, in its
    // format. The viewer's format and translation stay as they are while the
    // source lives (the caller holds its updateLock).
    FramePixelSource(const ImageView& frame, rfbClientRec& viewer);
    // translation: null when the viewer's format is not usable.
    FramePixelSource(const ImageView& frame, const PixelTranslation* translation, const PixelFormat& format)
        : frame_(frame), translation_(translation), format_(format) {}
    bool readPixels(uint8_t* dst, int x, int y, int w, int h) override;
    bool readFramePixels(uint8_t* dst, int x, int y, int w, int h) override;
    const PixelTranslation* translation() const override { return translation_; }
    ImageView frame() const override { return frame_; }

private:
    ImageView frame_;
    rfbClientRec* viewer_ = nullptr;
    const PixelTranslation* translation_;
    const PixelFormat& format_;
};

}  // namespace zev::server

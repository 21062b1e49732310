// Tight (encoding 7) behind the encoder interface: the glue between the update
// being built and the pure encoder of tight_encoder.h, and the presentation
// quality it encodes at.
#pragma once

#include "Server/encoder.h"
#include "Server/tight_encoder.h"

namespace zev::server {

// One viewer's Tight encoder: JPEG from the frame's own pixels (read in place
// when the pixel source lends the frame) compressed straight into the update,
// full colour in the viewer's format.
class TightRectEncoder : public Encoder {
public:
    int32_t encoding() const override { return kEncodingTight; }
    // Appends one Tight rectangle (or several bands of it, counted in the
    // update's header). False when the update must be abandoned.
    bool writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& params) override;
    void resetStreams() override { state.resetPending = true; }

    TightEncoderState state;
};

}  // namespace zev::server

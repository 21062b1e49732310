#include "Server/encoder_install.h"

#include <memory>
#include <mutex>

#include "Server/output_thread.h"
#include "Server/rre_encoder.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "Server/zlib_encoder.h"

namespace zev::server {

void rfbInstallTightEncoder() {
    rfbSetRectEncoderIfNone(srv(), kEncodingTight, [] { return std::make_unique<TightRectEncoder>(); });
}

TightEncoderState& rfbTightEncoderState(rfbClientRec* cl) {
    rfbInstallTightEncoder();
    return static_cast<TightRectEncoder&>(rfbEncoderFor(cl, kEncodingTight)).state;
}

void rfbInstallRreZlibEncoders() {
    rfbSetRectEncoder(srv(), kEncodingRRE, [] { return std::make_unique<RreEncoder>(false); });
    rfbSetRectEncoder(srv(), kEncodingCoRRE, [] { return std::make_unique<RreEncoder>(true); });
    rfbSetRectEncoder(srv(), kEncodingZlib, [] { return std::make_unique<ZlibEncoder>(); });
}

}  // namespace zev::server

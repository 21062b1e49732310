#include "Server/encoder_install.h"

#include <memory>
#include <mutex>

#include "Server/output_thread.h"
#include "Server/rre_encoder.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "Server/viewer_record.h"
#include "Server/zlib_encoder.h"

namespace zev::server {

void rfbInstallTightEncoder(ServerState& s) {
    rfbSetRectEncoderIfNone(s, kEncodingTight, [] { return std::make_unique<TightRectEncoder>(); });
}

TightEncoderState& rfbTightEncoderState(rfbClientRec* cl) {
    rfbInstallTightEncoder(cl->server);
    return static_cast<TightRectEncoder&>(rfbEncoderFor(cl, kEncodingTight)).state;
}

void rfbInstallRreZlibEncoders(ServerState& s) {
    rfbSetRectEncoder(s, kEncodingRRE, [] { return std::make_unique<RreEncoder>(false); });
    rfbSetRectEncoder(s, kEncodingCoRRE, [] { return std::make_unique<RreEncoder>(true); });
    rfbSetRectEncoder(s, kEncodingZlib, [] { return std::make_unique<ZlibEncoder>(); });
}

}  // namespace zev::server

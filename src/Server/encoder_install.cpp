#include "Server/encoder_install.h"

#include <memory>

#include "Server/output_thread.h"
#include "Server/rre_encoder.h"
#include "Server/zlib_encoder.h"

namespace zev::server {

void rfbInstallRreZlibEncoders() {
    rfbSetRectEncoder(kEncodingRRE, [] { return std::make_unique<RreEncoder>(false); });
    rfbSetRectEncoder(kEncodingCoRRE, [] { return std::make_unique<RreEncoder>(true); });
    rfbSetRectEncoder(kEncodingZlib, [] { return std::make_unique<ZlibEncoder>(); });
}

}  // namespace zev::server

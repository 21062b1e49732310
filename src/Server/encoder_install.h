// Puts the RRE, CoRRE and Zlib encoders behind their encoding numbers.
#pragma once

namespace zev::server {

// Installs RRE (2), CoRRE (4) and Zlib (6). Each call installs them anew, so
// records make fresh encoders: call it before viewers connect.
void rfbInstallRreZlibEncoders();

}  // namespace zev::server

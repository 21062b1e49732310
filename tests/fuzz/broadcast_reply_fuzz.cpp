// Feeds arbitrary bytes to the image broadcast's reply reader as one datagram
// from anyone on the network, read as the broadcaster reads it (at most the
// reply limit, NUL-terminated): fields split, then the reply taken from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/broadcast_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zev::media;
    const size_t n = std::min(size, kReplyLimit);
    // An exact-size buffer, so that a read past the datagram's NUL is caught.
    std::vector<char> buf(n + 1);
    if (n) std::memcpy(buf.data(), data, n);
    buf[n] = '\0';
    size_t rest = 0;
    const auto fields = get_args(buf.data(), n + 1, &rest);
    if (fields.size() > kMaxFields || rest > n + 1) std::abort();
    for (const auto& f : fields)
        if (f.find('\n') != std::string::npos || f.find('\0') != std::string::npos) std::abort();
    const BroadcastReply reply = readReply(fields);
    for (int32_t index : reply.indexes)
        if (reply.kind != BroadcastReply::Kind::Resend || index <= 0) std::abort();
    if (reply.kind != BroadcastReply::Kind::Released && !reply.name.empty()) std::abort();
    return 0;
}

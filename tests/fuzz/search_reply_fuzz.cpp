// Feeds arbitrary bytes to the gateway search's reply reader as one datagram
// from anyone on the network: each reply it accepts must be a whole, valid
// UTF-8 field set, and its login-window item exactly four lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controller/gateway_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zev::controller;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto replies = parseSearchReplies(datagram);
    // Each reply takes at least its nine fields' eight separators.
    if (replies.size() * 8 > std::min(size, kMaxReplyBytes)) std::abort();
    for (const SearchReply& r : replies) {
        for (const std::string* field : {&r.name, &r.size, &r.openLogin}) {
            if (field->find('\n') != std::string::npos) std::abort();
            if (!isValidUtf8(*field)) std::abort();
        }
        const std::string item = gatewayItemText(r, "127.0.0.2");
        size_t lines = 1;
        for (char c : item) lines += c == '\n';
        if (lines != 4) std::abort();
    }
    return 0;
}

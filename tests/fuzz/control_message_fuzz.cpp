// Feeds arbitrary bytes to the control-message splitter as a gateway's
// stream: cut at the end marks, each body split into fields and read as the
// session reads it, and masked for the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "controller/control_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zev::controller;
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    while (!stream.empty()) {
        const size_t end = stream.find(kEndMark);
        const std::string_view body = stream.substr(0, end);
        const FieldList fields = FieldList::split(body);
        if (fields.size() > kMaxFields) std::abort();
        volatile unsigned sink = static_cast<unsigned>(fields.code());
        for (size_t i = 0; i <= fields.size(); ++i) {
            sink = sink + static_cast<unsigned>(fields.number(i)) + static_cast<unsigned>(fields.field(i).size());
            sink = sink + (fields.startsWith(i, "P") ? 1u : 0u) + static_cast<unsigned>(modeFromText(fields.field(i)));
        }
        const std::string masked = maskedForLog(body);
        for (char c : masked)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
        if (end == std::string_view::npos) break;
        stream.remove_prefix(end + kEndMark.size());
    }
    return 0;
}

// Feeds arbitrary bytes to the viewer-message reader as one viewer's stream,
// from the protocol version on, with a handler that moves through the
// handshake as the server does. Whatever the bytes, the reader must neither
// read past its buffer nor ask for less than it has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Server/viewer_messages.h"

namespace {

using namespace zev::server;

class StateHandler : public ViewerMessageHandler {
public:
    int state = kStateVersion;
    std::string viewerAddress() const override { return "127.0.0.2"; }
    ReadResult protocolVersion(int major, int minor) override {
        if (major != 3) return ReadResult::close();
        if (minor >= 7) state = kStateSecurity;
        return ReadResult::done();
    }
    ReadResult securityType(uint8_t type) override {
        if (type == 1) state = kStateInit;
        return type == 1 || type == 13 ? ReadResult::done() : ReadResult::close("Invalid Security Type");
    }
    ReadResult clientInit(bool) override {
        state = kStateNormal;
        return ReadResult::done();
    }
    ReadResult setPixelFormat(const PixelFormat& pf) override {
        return pixelFormatProblem(pf) ? ReadResult::close("refused\n") : ReadResult::done();
    }
    ReadResult setEncodings(const std::vector<int32_t>& list) override {
        return list.size() <= 65535 ? ReadResult::done() : ReadResult::close();
    }
    ReadResult framebufferUpdateRequest(bool, int, int, int, int) override { return ReadResult::done(); }
    ReadResult keyEvent(bool, uint32_t) override { return ReadResult::done(); }
    ReadResult pointerEvent(int, int, int) override { return ReadResult::done(); }
    ReadResult clientCutText(uint32_t) override { return ReadResult::done(); }
    ReadResult scaleRequest(uint8_t, int) override { return ReadResult::done(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StateHandler h;
    size_t at = 0;
    while (at <= size) {
        const size_t left = size - at;
        const ReadResult r = readViewerMessage(h.state, data + at, left, h);
        if (r.kind == ReadResult::Kind::NeedMore) {
            if (r.needed <= left || r.needed > kMaxViewerMessage) std::abort();
            break;
        }
        if (r.isClose()) break;
        if (r.used == 0 || r.used > left) std::abort();
        at += r.used;
        const uint64_t rest = size - at;
        at += static_cast<size_t>(r.discard < rest ? r.discard : rest);
        if (at == size) break;
    }
    return 0;
}

#include "Server/viewer_messages.h"

#include <cstdio>
#include <cstring>

#include "Server/wire.h"

namespace zev::server {
namespace {

// Bytes of each normal message after its type byte (types without a fixed
// body are handled apart); -1: unknown type.
int bodySize(uint8_t type) {
    switch (type) {
    case 0:
        return 19;  // SetPixelFormat: 3 padding, 16 format
    case 1:
        return 5;  // FixColourMapEntries
    case 2:
        return 3;  // SetEncodings: padding, U16 count (the list follows)
    case 3:
        return 9;  // FramebufferUpdateRequest
    case 4:
        return 7;  // KeyEvent
    case 5:
        return 5;  // PointerEvent
    case 6:
        return 7;  // ClientCutText: 3 padding, U32 length (the text follows)
    case 8:
    case 15:
        return 3;  // ScaleRequest
    case 13:
        return 0;
    default:
        return -1;
    }
}

ReadResult readVersion(const uint8_t* data, size_t size, ViewerMessageHandler& h) {
    if (size < 12) return ReadResult::needMore(12);
    char pv[13] = {0};
    std::memcpy(pv, data, 12);
    int major = 0, minor = 0;
    if (std::sscanf(pv, "RFB %03d.%03d\n", &major, &minor) != 2) {
        // A web browser's request is closed without a word.
        if (std::strncmp(pv, "GET", 3) == 0) return ReadResult::close();
        return ReadResult::close("rfbProcessClientProtocolVersion: not a valid RFB client\n");
    }
    ReadResult r = h.protocolVersion(major, minor);
    if (r.isDone()) r.used = 12;
    return r;
}

ReadResult readNormal(const uint8_t* data, size_t size, ViewerMessageHandler& h) {
    if (size < 1) return ReadResult::needMore(1);
    const uint8_t type = data[0];
    const int body = bodySize(type);
    if (body < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "ERROR: Client Sent Message: unknown message type %d\n", type);
        return ReadResult::close(std::string(text) + "...... Closing connection to client " + h.viewerAddress() + "\n");
    }
    const size_t fixed = 1 + static_cast<size_t>(body);
    if (size < fixed) return ReadResult::needMore(fixed);
    WireReader in(data + 1, size - 1);
    ReadResult r;
    size_t used = fixed;
    switch (type) {
    case 0: {
        in.skip(3);
        r = h.setPixelFormat(pixelFormatFromWire(in.take(16)));
        break;
    }
    case 1:
        return ReadResult::close("rfbProcessClientNormalMessage: FixColourMapEntries unsupported\n");
    case 2: {
        in.skip(1);
        const size_t count = in.u16();
        used = fixed + count * 4;
        if (size < used) return ReadResult::needMore(used);
        std::vector<int32_t> list(count);
        for (auto& e : list) e = in.s32();
        r = h.setEncodings(list);
        break;
    }
    case 3: {
        const bool incremental = in.u8() != 0;
        const int x = static_cast<int>(in.u16()), y = static_cast<int>(in.u16());
        const int w = static_cast<int>(in.u16()), hh = static_cast<int>(in.u16());
        r = h.framebufferUpdateRequest(incremental, x, y, w, hh);
        break;
    }
    case 4: {
        const bool down = in.u8() != 0;
        in.skip(2);
        r = h.keyEvent(down, in.u32());
        break;
    }
    case 5: {
        const int mask = in.u8();
        const int x = static_cast<int>(in.u16());
        r = h.pointerEvent(mask, x, static_cast<int>(in.u16()));
        break;
    }
    case 6: {
        in.skip(3);
        const uint32_t length = in.u32();
        r = h.clientCutText(length);
        if (r.isDone()) r.discard = length;
        break;
    }
    case 8:
    case 15:
        r = h.scaleRequest(type, in.u8());
        break;
    case 13:
        r = ReadResult::done();
        break;
    }
    if (r.isDone()) r.used = used;
    return r;
}

}  // namespace

ReadResult readViewerMessage(int state, const uint8_t* data, size_t size, ViewerMessageHandler& h) {
    switch (state) {
    case kStateVersion:
        return readVersion(data, size, h);
    case kStateSecurity: {
        if (size < 1) return ReadResult::needMore(1);
        ReadResult r = h.securityType(data[0]);
        if (r.isDone()) r.used = 1;
        return r;
    }
    case kStateInit: {
        if (size < 1) return ReadResult::needMore(1);
        ReadResult r = h.clientInit(data[0] != 0);
        if (r.isDone()) r.used = 1;
        return r;
    }
    default:
        return readNormal(data, size, h);
    }
}

ReadResult viewerStreamEnded(int state, bool error, int err) {
    const char* where = nullptr;
    const char* gone = nullptr;
    switch (state) {
    case kStateVersion:
        where = "rfbProcessClientProtocolVersion: read";
        gone = "rfbProcessClientProtocolVersion: client gone\n";
        break;
    case kStateSecurity:
        where = "rfbProcessAuthVersion: read";
        break;
    case kStateInit:
        where = "rfbProcessClientInitMessage: read";
        gone = "rfbProcessClientInitMessage: client gone\n";
        break;
    default:
        where = "rfbProcessClientNormalMessage: read";
        break;
    }
    if (error) return ReadResult::close(where, err);
    return ReadResult::close(gone ? gone : "");
}

}  // namespace zev::server

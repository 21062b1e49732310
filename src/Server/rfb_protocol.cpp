#include "Server/rfb_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Server/keyboard.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/rfb_socket.h"
#include "Server/server_state.h"

namespace zev::server {
namespace {

constexpr int kStateVersion = 0, kStateSecurity = 1, kStateInit = 3, kStateNormal = 4;

// Big-endian stores and loads of the wire's integers.
void put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
unsigned get16(const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads `n` bytes of a normal message; on failure logs as the message
// reader does and closes the viewer.
bool readNormal(rfbClientRec* cl, void* buf, size_t n) {
    int rc = ReadExact(cl, buf, n);
    if (rc > 0) return true;
    if (rc < 0) rfbLogPerror("rfbProcessClientNormalMessage: read");
    rfbCloseClient(cl);
    return false;
}

// Writes a handshake reply; the viewer is not yet in state 4, so no update
// can meet it, but the write lock is still the rule for every message.
bool writeReply(rfbClientRec* cl, const void* data, size_t n, const char* what) {
    if (rfbWriteMessage(cl, data, n) < 0) {
        rfbLogPerror(what);
        rfbCloseClient(cl);
        return false;
    }
    return true;
}

// State 0: the viewer's protocol version.
void processProtocolVersion(rfbClientRec* cl) {
    char pv[13] = {0};
    int rc = ReadExact(cl, pv, 12);
    if (rc <= 0) {
        if (rc == 0)
            rfbLog("rfbProcessClientProtocolVersion: client gone\n");
        else
            rfbLogPerror("rfbProcessClientProtocolVersion: read");
        rfbCloseClient(cl);
        return;
    }
    int major = 0, minor = 0;
    if (std::sscanf(pv, "RFB %03d.%03d\n", &major, &minor) != 2) {
        if (std::strncmp(pv, "GET", 3) != 0) rfbLog("rfbProcessClientProtocolVersion: not a valid RFB client\n");
        rfbCloseClient(cl);
        return;
    }
    cl->viewerMajorVersion = major;
    cl->viewerMinorVersion = minor;
    rfbLog("Protocol version %d.%d\n", major, minor);
    if (major != 3) {
        rfbLog("Major version mismatch\n");
        char reason[128];
        int len = std::snprintf(reason, sizeof reason, "RFB protocol version mismatch - server %d.%d, client %d.%d",
                                rfbProtocolMajorVersion, rfbProtocolMinorVersion, major, minor);
        len = std::min(len, static_cast<int>(sizeof reason) - 1);
        uint8_t msg[8 + sizeof reason];
        put32(msg, 0);
        put32(msg + 4, static_cast<uint32_t>(len));
        std::memcpy(msg + 8, reason, static_cast<size_t>(len));
        if (rfbWriteMessage(cl, msg, 8 + static_cast<size_t>(len)) < 0) rfbLogPerror("rfbClientConnFailed: write");
        rfbCloseClient(cl);
        return;
    }
    if (minor != rfbProtocolMinorVersion) rfbLog("Ignoring minor version mismatch\n");
    if (minor >= 7) {
        const uint8_t types[2] = {1, 1};  // one type: None
        if (writeReply(cl, types, 2, "rfbAuthNewClient: write")) cl->protocolState = kStateSecurity;
    }
    // 3.3 to 3.6: nothing is sent; the next 12 bytes are read as a version again.
}

// State 1: the security type the viewer chose.
void processSecurityType(rfbClientRec* cl) {
    uint8_t type = 0;
    int rc = ReadExact(cl, &type, 1);
    if (rc <= 0) {
        if (rc < 0) rfbLogPerror("rfbProcessAuthVersion: read");
        rfbCloseClient(cl);
        return;
    }
    if (type == 1) {
        if (cl->viewerMinorVersion >= 8) {
            const uint8_t ok[4] = {0, 0, 0, 0};
            if (!writeReply(cl, ok, 4, "rfbSecurityResultMessage: write")) return;
        }
        cl->protocolState = kStateInit;
        return;
    }
    if (type == 13) return;  // read again as the security type
    rfbLog("rfbProcessAuthVersion: Invalid Authorization Type from %s\n", cl->viewerAddress.c_str());
    static const char reason[] = "Invalid Security Type";
    uint8_t msg[8 + sizeof reason];
    size_t n = 4;
    put32(msg, 1);
    if (cl->viewerMinorVersion >= 8) {
        put32(msg + 4, 21);
        std::memcpy(msg + 8, reason, 21);
        n = 8 + 21;
    }
    if (rfbWriteMessage(cl, msg, n) < 0) rfbLogPerror("rfbSecurityResultMessage: write");
    rfbLog("%s", reason);
    rfbCloseClient(cl);
}

// State 3: ClientInit, answered with ServerInit.
void processClientInit(rfbClientRec* cl) {
    uint8_t shared = 0;
    int rc = ReadExact(cl, &shared, 1);
    if (rc <= 0) {
        if (rc == 0)
            rfbLog("rfbProcessClientInitMessage: client gone\n");
        else
            rfbLogPerror("rfbProcessClientInitMessage: read");
        rfbCloseClient(cl);
        return;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(desktopNameMutex);
        if (desktopName.size() > 128) desktopName.resize(128);
        name = desktopName;
    }
    // Under the geometry mutex: a geometry change cannot slip between the size
    // sent here and the viewer's move to the normal state (which makes it
    // receive NewFBSize and updates).
    std::lock_guard<std::mutex> geometry(resolutionMutex);
    std::vector<uint8_t> msg(24 + name.size());
    put16(msg.data(), static_cast<unsigned>(rfbScreen.width));
    put16(msg.data() + 2, static_cast<unsigned>(rfbScreen.height));
    pixelFormatToWire(rfbServerFormat, msg.data() + 4);
    put32(msg.data() + 20, static_cast<uint32_t>(name.size()));
    std::memcpy(msg.data() + 24, name.data(), name.size());
    if (!writeReply(cl, msg.data(), msg.size(), "rfbProcessClientInitMessage: write")) return;
    cl->protocolState = kStateNormal;
    ++serverInitCount;
}

// Writes a pixel format's description to the server log.
void logPixelFormat(const PixelFormat& pf) {
    rfbLog("  %d bpp, depth %d%s\n", pf.bitsPerPixel, pf.depth,
           pf.bitsPerPixel == 8 ? "" : (pf.bigEndian ? ", big endian" : ", little endian"));
    if (pf.trueColour)
        rfbLog("  true colour: max r %d g %d b %d, shift r %d g %d b %d\n", pf.redMax, pf.greenMax, pf.blueMax,
               pf.redShift, pf.greenShift, pf.blueShift);
    else
        rfbLog("  uses a colour map (not true colour).\n");
}

// SetPixelFormat: validated whole before anything of the record changes.
void processSetPixelFormat(rfbClientRec* cl) {
    uint8_t body[19];
    if (!readNormal(cl, body, sizeof body)) return;
    const PixelFormat pf = pixelFormatFromWire(body + 3);
    if (rfbMaxBitDepth && pf.bitsPerPixel > rfbMaxBitDepth) {
        rfbLog("rfbProcessClientNormalMessage: Unable to set requested bit depth %d to greater than MaxBitDepth (%d)",
               pf.bitsPerPixel, rfbMaxBitDepth);
        return;
    }
    // Refused before anything changes: the record keeps its working format.
    if (const char* why = pixelFormatProblem(pf)) {
        rfbLog("rfbProcessClientNormalMessage: unsupported pixel format for client %s: %s\n",
               cl->viewerAddress.c_str(), why);
        rfbCloseClient(cl);
        return;
    }
    int width = 0, height = 0;
    rfbScreenSize(width, height);
    std::lock_guard<std::mutex> lock(cl->updateLock);
    // The encoders write up to 4 bytes a pixel whatever the format: the
    // buffer never becomes smaller than a whole 32-bit frame.
    if (!rfbReserveUpdateBuffer(cl, width, height)) {
        rfbCloseClient(cl);
        return;
    }
    cl->viewerFormat = pf;
    rfbSetTranslateFunction(cl);
}

// Unknown encodings of one SetEncodings logged one by one.
constexpr unsigned kUnknownEncodingsLogged = 16;

// SetEncodings: the first of Raw, RRE, CoRRE, Zlib and Tight wins; pseudo-encodings set options.
void processSetEncodings(rfbClientRec* cl) {
    uint8_t body[3];
    if (!readNormal(cl, body, sizeof body)) return;
    const unsigned count = get16(body + 1);
    // The whole list first: the output thread is never kept waiting on a slow viewer.
    std::vector<int32_t> list(count);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t e[4];
        if (!readNormal(cl, e, 4)) return;
        list[i] = static_cast<int32_t>(get32(e));
    }
    const char* addr = cl->viewerAddress.c_str();
    std::lock_guard<std::mutex> lock(cl->updateLock);
    cl->chosenEncoding = -1;
    cl->wantsLastRect = 0;
    cl->wantsXCursor = 0;
    cl->wantsCursorShape = 1;
    cl->wantsCursorPos = 0;
    cl->wantsSizeChange = 1;
    cl->immediateWanted = 0;
    unsigned unknown = 0;
    for (int32_t enc : list) {
        switch (static_cast<uint32_t>(enc)) {
        case 0: case 2: case 4: case 6: case 7:
            if (cl->chosenEncoding == -1) {
                cl->chosenEncoding = enc;
                rfbLog("ENCODING: %s for client %s\n", encName(enc), addr);
            }
            break;
        case 1:
            break;
        case static_cast<uint32_t>(-224):
            cl->wantsLastRect = 1;
            rfbLog("\tEnabling LastRect protocol extension for client %s\n", addr);
            break;
        case static_cast<uint32_t>(-240):
            cl->wantsXCursor = 1;
            rfbLog("Enabling XCursor protocol extension for client %s\n", addr);
            break;
        case static_cast<uint32_t>(-239):
            cl->wantsCursorShape = 1;
            cl->cursorSeedSent = 0;
            rfbLog("\tEnabling Cursor Shape protocol extension for client %s\n", addr);
            break;
        case static_cast<uint32_t>(-232):
            cl->wantsCursorPos = 1;
            cl->pointerX = cl->pointerY = -1.0f;
            rfbLog("\tEnabling Cursor Position protocol extension for client %s\n", addr);
            break;
        case static_cast<uint32_t>(-223):
            cl->wantsSizeChange = 1;
            rfbLog("\tEnabling Dynamic Desktop Sizing for client %s\n", addr);
            break;
        case 0x80000000u:
            cl->immediateWanted = 1;
            rfbLog("\tEnabling Immediate updates for client %s\n", addr);
            break;
        case 0x80010000u:
            cl->pasteboardState = -2;
            rfbLog("\tEnabling Pasteboard Request %s\n", addr);
            break;
        case 0x80010001u:
            if (!rfbDisableRichClipboards) {
                cl->richPasteboardWanted = 1;
                if (cl->pasteboardState != -2) cl->pasteboardState = -3;
                rfbLog("\tEnabling Rich Pasteboard %s\n", addr);
            }
            break;
        default:
            // A viewer may send up to 65535 entries: the log names a few, then counts.
            if (++unknown <= kUnknownEncodingsLogged)
                rfbLog("\tUnknown Encoding Type(ignored): %u (%X)\n", static_cast<uint32_t>(enc),
                       static_cast<uint32_t>(enc));
        }
    }
    if (unknown > kUnknownEncodingsLogged)
        rfbLog("\t%u more unknown encoding types ignored for client %s\n", unknown - kUnknownEncodingsLogged, addr);
    if (cl->chosenEncoding == -1) cl->chosenEncoding = 2;
}

// PointerEvent: injected unless another viewer holds a button down.
void processPointerEvent(rfbClientRec* cl) {
    uint8_t body[5];
    if (!readNormal(cl, body, sizeof body)) return;
    if (cl->remoteInputOff) return;
    ++cl->stats.pointerEventCount;
    const int mask = body[0];
    rfbClientRec* holder = pointerClient.load();
    if (holder && holder != cl) return;  // another viewer holds a button down
    if (mask) {
        rfbClientRec* expected = nullptr;
        if (!holder && !pointerClient.compare_exchange_strong(expected, cl) && expected != cl) return;
    } else if (holder == cl) {
        pointerClient.compare_exchange_strong(holder, nullptr);
    }
    const int s = cl->scaleFactor;
    const int x = (s + static_cast<int>(get16(body + 1)) - 1) * s;
    const int y = (s + static_cast<int>(get16(body + 3)) - 1) * s;
    PtrAddEvent(mask, x, y, cl);
}

// ClientCutText: read in full and discarded.
void processClientCutText(rfbClientRec* cl) {
    uint8_t body[7];
    if (!readNormal(cl, body, sizeof body)) return;
    uint32_t left = get32(body + 3);
    uint8_t chunk[4096];  // skipped in pieces: the length is the viewer's word
    while (left > 0) {
        const size_t n = std::min<size_t>(left, sizeof chunk);
        if (!readNormal(cl, chunk, n)) return;
        left -= static_cast<uint32_t>(n);
    }
}

// ScaleRequest types 8 (NewFBSize to every viewer) and 15 (ScaleReply).
void processScale(rfbClientRec* cl, uint8_t type) {
    uint8_t body[3];
    if (!readNormal(cl, body, sizeof body)) return;
    const int s = body[0];
    if (s == 0 || s == cl->scaleFactor) return;
    int W = 0, H = 0;
    rfbScreenSize(W, H);
    const int w2 = (s + W - 1) / s, h2 = (s + H - 1) / s;
    cl->scaleFactor = s;
    rfbLog("Server Side Scaling: %d for client %s\n", s, cl->viewerAddress.c_str());
    cl->ownScaleFrame.clear();
    cl->ownScaleFrame.shrink_to_fit();
    if (s == 1) {
        cl->scaleFrame = nullptr;  // the display frame
        cl->scaleRowBytes = W * 4;
    } else {
        try {
            cl->ownScaleFrame.resize(static_cast<size_t>(w2) * h2 * 4);
        } catch (const std::bad_alloc&) {
            rfbCloseClient(cl);
            return;
        }
        cl->scaleFrame = cl->ownScaleFrame.data();
        cl->scaleRowBytes = w2 * 4;
    }
    if (type == 15) {
        uint8_t reply[12] = {15, 0};
        put16(reply + 2, static_cast<unsigned>(W));
        put16(reply + 4, static_cast<unsigned>(H));
        put16(reply + 6, static_cast<unsigned>(w2));
        put16(reply + 8, static_cast<unsigned>(h2));
        if (rfbWriteMessage(cl, reply, sizeof reply) < 0) {
            rfbLogPerror("rfbProcessClientNormalMessage: write");
            rfbCloseClient(cl);
        }
        return;
    }
    // Type 8: one FramebufferUpdate with a NewFBSize rectangle, to every viewer.
    std::lock_guard<std::mutex> lock(cl->updateLock);
    cl->updateFill = 0;
    if (!rfbUpdateRoom(cl, 16)) {
        rfbLog("Server Side Scaling: no room for the new size for client %s\n", cl->viewerAddress.c_str());
        rfbCloseClient(cl);
        return;
    }
    uint8_t* b = cl->updateBuffer.data();
    b[0] = 0;
    b[1] = 0;
    put16(b + 2, 1);
    put16(b + 4, 0);
    put16(b + 6, 0);
    put16(b + 8, static_cast<unsigned>(w2));
    put16(b + 10, static_cast<unsigned>(h2));
    put32(b + 12, static_cast<uint32_t>(-223));
    cl->updateFill = 16;
    ++cl->stats.rectsByEncoding[12];
    cl->stats.bytesByEncoding[12] += 12;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rfbSendUpdateBuf(cl);
}

// State 4: one normal message, by its type.
void processNormalMessage(rfbClientRec* cl) {
    uint8_t type = 0;
    int rc = ReadExact(cl, &type, 1);
    if (rc <= 0) {
        if (rc < 0) rfbLogPerror("rfbProcessClientNormalMessage: read");
        rfbCloseClient(cl);
        return;
    }
    switch (type) {
    case 0:
        processSetPixelFormat(cl);
        return;
    case 1: {
        uint8_t body[5];
        if (!readNormal(cl, body, sizeof body)) return;
        rfbLog("rfbProcessClientNormalMessage: %s", "FixColourMapEntries unsupported\n");
        rfbCloseClient(cl);
        return;
    }
    case 2:
        processSetEncodings(cl);
        return;
    case 3: {
        uint8_t body[9];
        readNormal(cl, body, sizeof body);  // updates are pushed, not requested
        return;
    }
    case 4: {
        uint8_t body[7];
        if (!readNormal(cl, body, sizeof body)) return;
        if (cl->remoteInputOff) return;
        ++cl->stats.keyEventCount;
        KbdAddEvent(body[0], get32(body + 3), cl);
        return;
    }
    case 5:
        processPointerEvent(cl);
        return;
    case 6:
        processClientCutText(cl);
        return;
    case 8:
    case 15:
        processScale(cl, type);
        return;
    case 13:
        return;
    default:
        rfbLog("ERROR: Client Sent Message: unknown message type %d\n", type);
        rfbLog("...... Closing connection to client %s\n", cl->viewerAddress.c_str());
        rfbCloseClient(cl);
    }
}

}  // namespace

void rfbAuthInit() {
    // Failed attempts are not counted (rfbMaxLoginAttempts is 0): nothing to keep.
}

bool rfbSetTranslateFunction(rfbClientRec* cl) {
    rfbLog("Pixel format for client %s:\n", cl->viewerAddress.c_str());
    logPixelFormat(cl->viewerFormat);
    if (cl->viewerFormat.trueColour) return true;
    // 8-bit colour map: send the BGR233 map and serve that format.
    std::vector<uint8_t> msg(6 + 256 * 6);
    msg[0] = 1;
    msg[1] = 0;
    put16(msg.data() + 2, 0);
    put16(msg.data() + 4, 256);
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t* c = msg.data() + 6 + i * 6;
        put16(c, (i & 7) * 65535 / 7);
        put16(c + 2, ((i >> 3) & 7) * 65535 / 7);
        put16(c + 4, ((i >> 6) & 3) * 65535 / 3);
    }
    cl->viewerFormat = BGR233Format;
    if (rfbWriteMessage(cl, msg.data(), msg.size()) < 0) {
        rfbLogPerror("rfbSetClientColourMapBGR233: write");
        rfbCloseClient(cl);
        return false;
    }
    return true;
}

void rfbProcessClientMessage(rfbClientRec* cl) {
    switch (cl->protocolState.load()) {
    case kStateVersion:
        processProtocolVersion(cl);
        break;
    case kStateSecurity:
        processSecurityType(cl);
        break;
    case kStateInit:
        processClientInit(cl);
        break;
    default:
        processNormalMessage(cl);
    }
}

}  // namespace zev::server

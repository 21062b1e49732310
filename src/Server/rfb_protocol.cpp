#include "Server/rfb_protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Server/keyboard.h"
#include "Server/pixel_source.h"
#include "Server/pixel_translate.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/rfb_socket.h"
#include "Server/server_state.h"
#include "Server/viewer_messages.h"
#include "Server/wire.h"

namespace zev::server {
namespace {

// Writes a reply under the viewer's write lock (after any update in flight);
// a failure closes the viewer with `what` and the system's error text.
ReadResult writeReply(rfbClientRec* cl, const void* data, size_t n, const char* what) {
    if (rfbWriteMessage(cl, data, n) < 0) return ReadResult::close(what, errno);
    return ReadResult::done();
}

// Writes a pixel format's description to the server log.
void logPixelFormat(LogSink& log, const PixelFormat& pf) {
    rfbLog(log, "  %d bpp, depth %d%s\n", pf.bitsPerPixel, pf.depth,
           pf.bitsPerPixel == 8 ? "" : (pf.bigEndian ? ", big endian" : ", little endian"));
    if (pf.trueColour)
        rfbLog(log, "  true colour: max r %d g %d b %d, shift r %d g %d b %d\n", pf.redMax, pf.greenMax, pf.blueMax,
               pf.redShift, pf.greenShift, pf.blueShift);
    else
        rfbLog(log, "  uses a colour map (not true colour).\n");
}

// Unknown encodings of one SetEncodings logged one by one.
constexpr unsigned kUnknownEncodingsLogged = 16;

// What the server does with each unit one viewer sends.
class ViewerConnection : public ViewerMessageHandler {
public:
    explicit ViewerConnection(rfbClientRec* cl) : cl_(cl), s_(cl->server) {}

    std::string viewerAddress() const override { return cl_->viewerAddress; }

    ReadResult protocolVersion(int major, int minor) override {
        rfbClientRec* cl = cl_;
        cl->viewerMajorVersion = major;
        cl->viewerMinorVersion = minor;
        rfbLog(cl_->log, "Protocol version %d.%d\n", major, minor);
        if (major != 3) {
            rfbLog(cl_->log, "Major version mismatch\n");
            char reason[128];
            int len = std::snprintf(reason, sizeof reason, "RFB protocol version mismatch - server %d.%d, client %d.%d",
                                    s_.rfbProtocolMajorVersion, s_.rfbProtocolMinorVersion, major, minor);
            len = std::min(len, static_cast<int>(sizeof reason) - 1);
            std::vector<uint8_t> msg;
            WireWriter out(msg);
            out.u32(0);
            out.u32(static_cast<uint32_t>(len));
            out.bytes(reason, static_cast<size_t>(len));
            if (rfbWriteMessage(cl, msg.data(), msg.size()) < 0)
                return ReadResult::close("rfbClientConnFailed: write", errno);
            return ReadResult::close();
        }
        if (minor != s_.rfbProtocolMinorVersion) rfbLog(cl_->log, "Ignoring minor version mismatch\n");
        if (minor >= 7) {
            const uint8_t types[2] = {1, 1};  // one type: None
            ReadResult r = writeReply(cl, types, 2, "rfbAuthNewClient: write");
            if (r.isDone()) cl->protocolState = kStateSecurity;
            return r;
        }
        // 3.3 to 3.6: nothing is sent; the next 12 bytes are read as a version again.
        return ReadResult::done();
    }

    ReadResult securityType(uint8_t type) override {
        rfbClientRec* cl = cl_;
        if (type == 1) {
            if (cl->viewerMinorVersion >= 8) {
                const uint8_t ok[4] = {0, 0, 0, 0};
                ReadResult r = writeReply(cl, ok, 4, "rfbSecurityResultMessage: write");
                if (!r.isDone()) return r;
            }
            cl->protocolState = kStateInit;
            return ReadResult::done();
        }
        if (type == 13) return ReadResult::done();  // read again as the security type
        rfbLog(cl_->log, "rfbProcessAuthVersion: Invalid Authorization Type from %s\n", cl->viewerAddress.c_str());
        static const char reason[] = "Invalid Security Type";
        std::vector<uint8_t> msg;
        WireWriter out(msg);
        out.u32(1);
        if (cl->viewerMinorVersion >= 8) {
            out.u32(21);
            out.bytes(reason, 21);
        }
        if (rfbWriteMessage(cl, msg.data(), msg.size()) < 0) rfbLogPerror(cl_->log, "rfbSecurityResultMessage: write");
        return ReadResult::close(reason);
    }

    ReadResult clientInit(bool) override {
        rfbClientRec* cl = cl_;
        std::string name;
        {
            std::lock_guard<std::mutex> lock(s_.desktopNameMutex);
            if (s_.desktopName.size() > 128) s_.desktopName.resize(128);
            name = s_.desktopName;
        }
        // Under the geometry mutex: an announced size change cannot slip between
        // the size sent here and the viewer's move to the normal state (which
        // makes it receive NewFBSize and updates). The size is the one the
        // viewers have been told: a rebuild not yet announced reaches this
        // viewer as a NewFBSize like the others.
        std::lock_guard<std::mutex> geometry(s_.resolutionMutex);
        std::vector<uint8_t> msg;
        WireWriter out(msg);
        out.u16(static_cast<unsigned>(s_.announcedWidth));
        out.u16(static_cast<unsigned>(s_.announcedHeight));
        out.pixelFormat(s_.rfbServerFormat);
        out.u32(static_cast<uint32_t>(name.size()));
        out.bytes(name.data(), name.size());
        ReadResult r = writeReply(cl, msg.data(), msg.size(), "rfbProcessClientInitMessage: write");
        if (!r.isDone()) return r;
        cl->protocolState = kStateNormal;
        ++s_.serverInitCount;
        return r;
    }

    // Validated whole before anything of the record changes.
    ReadResult setPixelFormat(const PixelFormat& pf) override {
        rfbClientRec* cl = cl_;
        if (s_.rfbMaxBitDepth && pf.bitsPerPixel > s_.rfbMaxBitDepth) {
            rfbLog(cl_->log,
                   "rfbProcessClientNormalMessage: Unable to set requested bit depth %d to greater than MaxBitDepth "
                   "(%d)",
                   pf.bitsPerPixel, s_.rfbMaxBitDepth);
            return ReadResult::done();
        }
        // Refused before anything changes: the record keeps its working format.
        // Bits per pixel and colour maps are refused with the translation's
        // own texts, the remaining faults with ours.
        const TranslateSetup setup = chooseTranslation(rfbFrameFormat(), pf);
        if (!setup.ok) return ReadResult::close(setup.error);
        if (const char* why = pixelFormatProblem(pf)) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "rfbProcessClientNormalMessage: unsupported pixel format for client %s: %s\n",
                          cl->viewerAddress.c_str(), why);
            return ReadResult::close(text);
        }
        int width = 0, height = 0;
        rfbScreenSize(cl->server, width, height);
        std::lock_guard<std::mutex> lock(cl->updateLock);
        // The encoders write up to 4 bytes a pixel whatever the format: the
        // buffer never becomes smaller than a whole 32-bit frame.
        if (!rfbReserveUpdateBuffer(s_, width, height)) return ReadResult::close();
        cl->viewerFormat = pf;
        if (!rfbSetTranslateFunction(cl)) return ReadResult::close();
        return ReadResult::done();
    }

    // The first of Raw, RRE, CoRRE, Zlib and Tight wins; pseudo-encodings set options.
    ReadResult setEncodings(const std::vector<int32_t>& list) override {
        rfbClientRec* cl = cl_;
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
            case 0:
            case 2:
            case 4:
            case 6:
            case 7:
                if (cl->chosenEncoding == -1) {
                    cl->chosenEncoding = enc;
                    rfbLog(cl_->log, "ENCODING: %s for client %s\n", encName(enc), addr);
                }
                break;
            case 1:
                break;
            case static_cast<uint32_t>(-224):
                cl->wantsLastRect = 1;
                rfbLog(cl_->log, "\tEnabling LastRect protocol extension for client %s\n", addr);
                break;
            case static_cast<uint32_t>(-240):
                cl->wantsXCursor = 1;
                rfbLog(cl_->log, "Enabling XCursor protocol extension for client %s\n", addr);
                break;
            case static_cast<uint32_t>(-239):
                cl->wantsCursorShape = 1;
                cl->cursorSeedSent = 0;
                rfbLog(cl_->log, "\tEnabling Cursor Shape protocol extension for client %s\n", addr);
                break;
            case static_cast<uint32_t>(-232):
                cl->wantsCursorPos = 1;
                cl->pointerX = cl->pointerY = -1.0f;
                rfbLog(cl_->log, "\tEnabling Cursor Position protocol extension for client %s\n", addr);
                break;
            case static_cast<uint32_t>(-223):
                cl->wantsSizeChange = 1;
                rfbLog(cl_->log, "\tEnabling Dynamic Desktop Sizing for client %s\n", addr);
                break;
            case 0x80000000u:
                cl->immediateWanted = 1;
                rfbLog(cl_->log, "\tEnabling Immediate updates for client %s\n", addr);
                break;
            case 0x80010000u:
                cl->pasteboardState = -2;
                rfbLog(cl_->log, "\tEnabling Pasteboard Request %s\n", addr);
                break;
            case 0x80010001u:
                if (!s_.rfbDisableRichClipboards) {
                    cl->richPasteboardWanted = 1;
                    if (cl->pasteboardState != -2) cl->pasteboardState = -3;
                    rfbLog(cl_->log, "\tEnabling Rich Pasteboard %s\n", addr);
                }
                break;
            default:
                // A viewer may send up to 65535 entries: the log names a few, then counts.
                if (++unknown <= kUnknownEncodingsLogged)
                    rfbLog(cl_->log, "\tUnknown Encoding Type(ignored): %u (%X)\n", static_cast<uint32_t>(enc),
                           static_cast<uint32_t>(enc));
            }
        }
        if (unknown > kUnknownEncodingsLogged)
            rfbLog(cl_->log, "\t%u more unknown encoding types ignored for client %s\n",
                   unknown - kUnknownEncodingsLogged, addr);
        if (cl->chosenEncoding == -1) cl->chosenEncoding = 2;
        return ReadResult::done();
    }

    // Updates are pushed, not requested.
    ReadResult framebufferUpdateRequest(bool, int, int, int, int) override { return ReadResult::done(); }

    ReadResult keyEvent(bool down, uint32_t key) override {
        if (cl_->remoteInputOff) return ReadResult::done();
        ++cl_->stats.keyEventCount;
        KbdAddEvent(down ? 1 : 0, key, cl_);
        return ReadResult::done();
    }

    // Injected unless another viewer holds a button down.
    ReadResult pointerEvent(int mask, int px, int py) override {
        rfbClientRec* cl = cl_;
        if (cl->remoteInputOff) return ReadResult::done();
        ++cl->stats.pointerEventCount;
        rfbClientRec* holder = s_.pointerClient.load();
        if (holder && holder != cl) return ReadResult::done();  // another viewer holds a button down
        if (mask) {
            rfbClientRec* expected = nullptr;
            if (!holder && !s_.pointerClient.compare_exchange_strong(expected, cl) && expected != cl)
                return ReadResult::done();
        } else if (holder == cl) {
            s_.pointerClient.compare_exchange_strong(holder, nullptr);
        }
        const int s = cl->scaleFactor;
        PtrAddEvent(mask, (s + px - 1) * s, (s + py - 1) * s, cl);
        return ReadResult::done();
    }

    // The text is read and dropped by the caller.
    ReadResult clientCutText(uint32_t) override { return ReadResult::done(); }

    // ScaleRequest types 8 (NewFBSize to every viewer) and 15 (ScaleReply).
    ReadResult scaleRequest(uint8_t type, int s) override {
        rfbClientRec* cl = cl_;
        if (s == 0 || s == cl->scaleFactor) return ReadResult::done();
        int W = 0, H = 0;
        rfbScreenSize(cl->server, W, H);
        const int w2 = (s + W - 1) / s, h2 = (s + H - 1) / s;
        cl->scaleFactor = s;
        rfbLog(cl_->log, "Server Side Scaling: %d for client %s\n", s, cl->viewerAddress.c_str());
        if (type == 15) {
            uint8_t reply[12] = {0};
            WireWriter out(reply, sizeof reply);
            out.u8(15);
            out.u8(0);
            out.u16(static_cast<unsigned>(W));
            out.u16(static_cast<unsigned>(H));
            out.u16(static_cast<unsigned>(w2));
            out.u16(static_cast<unsigned>(h2));
            return writeReply(cl, reply, sizeof reply, "rfbProcessClientNormalMessage: write");
        }
        // Type 8: one FramebufferUpdate with a NewFBSize rectangle, to every viewer.
        std::lock_guard<std::mutex> lock(cl->updateLock);
        uint8_t rect[kRectHeaderSize];
        WireWriter out(rect, sizeof rect);
        out.rectHeader(0, 0, w2, h2, -223);
        rfbBeginUpdate(s_);
        UpdateFanout& fanout = rfbUpdateFanout(s_);
        if (!out.ok() || !fanout.startUpdate(1) || !fanout.append(rect, sizeof rect)) {
            rfbEndUpdate(s_);
            char text[160];
            std::snprintf(text, sizeof text, "Server Side Scaling: no room for the new size for client %s\n",
                          cl->viewerAddress.c_str());
            return ReadResult::close(text);
        }
        ++cl->stats.rectsByEncoding[12];
        cl->stats.bytesByEncoding[12] += 12;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rfbSendUpdateBuf(s_);
        rfbEndUpdate(s_);
        return ReadResult::done();
    }

private:
    rfbClientRec* cl_;
    ServerState& s_;  // the server the viewer is connected to
};

// The one place where a refused or failed unit is acted on: its log line, then the close.
void closeOn(rfbClientRec* cl, const ReadResult& r) {
    if (r.error != 0) {
        errno = r.error;
        rfbLogPerror(cl->log, r.log.c_str());
    } else if (!r.log.empty()) {
        rfbLog(cl->log, "%s", r.log.c_str());
    }
    rfbCloseClient(cl);
}

}  // namespace

void rfbAuthInit() {
    // Failed attempts are not counted (rfbMaxLoginAttempts is 0): nothing to keep.
}

bool rfbSetTranslateFunction(rfbClientRec* cl) {
    rfbLog(cl->log, "Pixel format for client %s:\n", cl->viewerAddress.c_str());
    logPixelFormat(cl->log, cl->viewerFormat);
    if (cl->viewerFormat.trueColour) return true;
    // 8-bit colour map: send the BGR233 map and serve that format.
    rfbLog(cl->log, "setting the client's color map to BGR233\n");
    const std::vector<uint8_t> msg = bgr233ColourMapMessage();
    cl->viewerFormat = BGR233Format;
    if (rfbWriteMessage(cl, msg.data(), msg.size()) < 0) {
        rfbLogPerror(cl->log, "rfbSetClientColourMapBGR233: write");
        rfbCloseClient(cl);
        return false;
    }
    return true;
}

void rfbProcessClientMessage(rfbClientRec* cl) {
    ViewerConnection handler(cl);
    std::vector<uint8_t> unit;
    const int state = cl->protocolState.load();
    for (;;) {
        ReadResult r = readViewerMessage(state, unit.data(), unit.size(), handler);
        if (r.kind == ReadResult::Kind::NeedMore) {
            // Exactly what the unit still needs: never a byte of the next one.
            const size_t have = unit.size();
            if (r.needed <= have || r.needed > kMaxViewerMessage) {
                closeOn(cl, ReadResult::close());
                return;
            }
            unit.resize(r.needed);
            const int rc = ReadExact(cl, unit.data() + have, r.needed - have);
            if (rc <= 0) {
                closeOn(cl, viewerStreamEnded(state, rc < 0, errno));
                return;
            }
            continue;
        }
        if (r.isClose()) {
            closeOn(cl, r);
            return;
        }
        // Skipped in pieces: the length is the viewer's word.
        uint8_t chunk[4096];
        for (uint64_t left = r.discard; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof chunk));
            const int rc = ReadExact(cl, chunk, n);
            if (rc <= 0) {
                closeOn(cl, viewerStreamEnded(state, rc < 0, errno));
                return;
            }
            left -= n;
        }
        return;
    }
}

}  // namespace zev::server

// The reader of what a viewer sends: the handshake (protocol version,
// security type, ClientInit) and every normal message, parsed from a byte
// buffer and handed to a handler. No sockets: the input thread feeds it the
// bytes it asks for, tests and the fuzz target feed it whatever they like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Server/pixel_format.h"

namespace zev::server {

// Protocol states of a viewer (its record's protocolState).
inline constexpr int kStateVersion = 0, kStateSecurity = 1, kStateInit = 3, kStateNormal = 4;

// The one result of reading (and handling) a unit: done, more bytes needed,
// or the viewer must be closed. The reader's caller acts on it in one place.
struct ReadResult {
    enum class Kind { Done, NeedMore, Close };
    Kind kind = Kind::Done;
    size_t used = 0;       // Done: bytes the unit took
    size_t needed = 0;     // NeedMore: bytes the unit needs in all
    uint64_t discard = 0;  // Done: bytes after the unit to read and drop (ClientCutText's text)
    std::string log;       // Close: server-log text (none when empty)
    int error = 0;         // Close: when non-zero, log is written as "<log>: <strerror(error)>\n"

    static ReadResult done(size_t used = 0, uint64_t discard = 0) { return {Kind::Done, used, 0, discard, {}, 0}; }
    static ReadResult needMore(size_t needed) { return {Kind::NeedMore, 0, needed, 0, {}, 0}; }
    static ReadResult close(std::string log = {}, int error = 0) {
        return {Kind::Close, 0, 0, 0, std::move(log), error};
    }
    bool isDone() const { return kind == Kind::Done; }
    bool isClose() const { return kind == Kind::Close; }
};

// What the server does with each unit. Each call returns ReadResult::done()
// to go on or ReadResult::close(...) to have the viewer closed.
class ViewerMessageHandler {
public:
    virtual ~ViewerMessageHandler() = default;
    // The viewer's address (for log lines).
    virtual std::string viewerAddress() const = 0;

    // State 0: a well-formed version "RFB xxx.yyy\n".
    virtual ReadResult protocolVersion(int major, int minor) = 0;
    // State 1: the security type the viewer chose.
    virtual ReadResult securityType(uint8_t type) = 0;
    // State 3: ClientInit with its shared flag.
    virtual ReadResult clientInit(bool shared) = 0;

    // State 4, by message type.
    virtual ReadResult setPixelFormat(const PixelFormat& format) = 0;
    virtual ReadResult setEncodings(const std::vector<int32_t>& encodings) = 0;
    virtual ReadResult framebufferUpdateRequest(bool incremental, int x, int y, int w, int h) = 0;
    virtual ReadResult keyEvent(bool down, uint32_t key) = 0;
    virtual ReadResult pointerEvent(int buttonMask, int x, int y) = 0;
    // ClientCutText: the text (length bytes) follows and is dropped unread.
    virtual ReadResult clientCutText(uint32_t length) = 0;
    // ScaleRequest type 8 (NewFBSize to every viewer) or 15 (ScaleReply).
    virtual ReadResult scaleRequest(uint8_t type, int scale) = 0;
};

// Parses one unit of the given protocol state from the front of `data`.
// NeedMore says how many bytes the unit needs in all (always more than
// `size`); Done says how many it took, after the handler's answer. Refused
// units come back as Close with their log text. Never reads past `size`.
ReadResult readViewerMessage(int state, const uint8_t* data, size_t size, ViewerMessageHandler& handler);

// The result of the stream ending (error false) or failing (error true, with
// errno's value in `err`) while a unit of `state` was read.
ReadResult viewerStreamEnded(int state, bool error, int err);

// Most bytes one unit can need (a SetEncodings of 65535 encodings).
inline constexpr size_t kMaxViewerMessage = 4 + 65535 * 4;

}  // namespace zev::server

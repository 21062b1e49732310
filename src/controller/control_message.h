// The control protocol's messages: building every message the client writes,
// and splitting a received message into its field list. Pure: no sockets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zev::controller {

// Message codes, both directions.
enum Code : int {
    CMD_PLAY = 100,
    CMD_PAUSE = 101,
    CMD_RESUME = 102,
    CMD_VOLUME = 103,
    CMD_LOGIN = 105,
    CMD_ECHO = 107,
    CMD_SEARCH = 110,
    CMD_VGA = 111,
    REP_VGA = 112,
    CMD_CLOSEUSER = 130,
    CMD_VIDEO_CLOSE = 131,
    REP_OK = 200,
    CMD_PING = 220,
    REP_ECHO = 227,
    REP_CLOSE_VIDEO = 230,
    CMD_VPLAYTIME = 250,
    REP_VPLAYTIME = 260,
    CMD_VNCMODE = 270,
    REP_VNCMODE_CHANGE = 280,
    CMD_RESOLUTION = 290,
    REP_QUEUED = 300,
    CMD_REMOTE_PRESENT = 350,
    REP_REJECT = 500,
    REP_LOGIN = 600,
    CMD_LOGOUT = 700,
    REP_SERVERDEAD = 777,
    CMD_SET_RESOLUTION = 801,
    REP_VNC_REJECT = 850,
    CMD_FULLHD_VIDEO = 900,
    CMD_MACECHO = 998,
    REP_MACECHO = 999,
};

// The end mark after a message's last field.
inline constexpr std::string_view kEndMark = "\x1A\n";
// Most fields a received message keeps (the rest are ignored).
inline constexpr std::size_t kMaxFields = 99;

// Formats fields, each ended by "\n", then the end mark unless `endMark` is false.
std::string encodeMessage(const std::vector<std::string_view>& fields, bool endMark = true);

// Present mode as sent: 0 "P", 1..4 "P1".."P4"; anything else "P".
std::string modeText(int mode);
// Parses "P", "P1".."P4" (exact); -1 for anything else.
int modeFromText(std::string_view text);

// Removes control characters (below 0x20, and 0x7F) so a name can't add
// fields or end a message early.
std::string sanitizeField(std::string_view text);

// The common fields of the client's messages.
struct Identity {
    std::string name;     // NAME: the user name, UTF-8, already sanitized
    std::string os;       // OS: system name from uname
    std::string display;  // DISPLAY: "1024x768"
    std::string ip;       // IP: own address on the control connection
    std::string token;    // TOKEN: the group token
};

// Origin of a request: local user, or the gateway's remote command.
inline constexpr char kOriginLocal = 'L';
inline constexpr char kOriginRemote = 'W';

// 105: log in with the login-code field's text as typed (or the token, for an extra gateway).
std::string loginMessage(const Identity& id, std::string_view codeText);
// 100: present request to the main gateway; the size field is always "1024x768".
std::string presentMessage(const Identity& id, int mode, char origin);
// 100: present request sent to an extra gateway after its login answer.
std::string extraPresentMessage(const Identity& id);
// 100: video play request.
std::string videoPlayMessage(const Identity& id, int loginCode, char origin);
// 101: video pause.
std::string pauseMessage();
// 102: video resume.
std::string resumeMessage(const Identity& id, int loginCode, char origin);
// 103: volume for slider level 0..17 (sent as percent, level*100/17).
std::string volumeMessage(const Identity& id, int level);
// 111: input request: 0 query, 1 network picture, 2 VGA input, 3 toggle.
std::string vgaMessage(const Identity& id, int request);
// 130: stop presenting.
std::string closeUserMessage(const Identity& id);
// 131: stop the video (written without the end mark).
std::string videoCloseMessage(const Identity& id);
// 227: answer to the gateway's echo request.
std::string echoReplyMessage(const Identity& id, bool notPresenting, int currentMode);
// 250: play-time query.
std::string playTimeQueryMessage();
// 270: announce a new present mode.
std::string modeChangeMessage(const Identity& id, int mode, int loginCode, char origin);
// 801: projector output resolution, index 0 800x600, 1 1024x768, 2 1280x800, 3 1400x1050.
std::string setResolutionMessage(const Identity& id, int index);
// 900: the chosen video is full-HD wide.
std::string fullHdVideoMessage(const Identity& id);
// 998: keep-alive.
std::string keepAliveMessage(const Identity& id);
// 110: the UDP search request.
std::string searchMessage(std::string_view name, std::string_view os);

// A received message split at "\n" (the end mark removed), at most kMaxFields fields.
class FieldList {
public:
    FieldList() = default;
    explicit FieldList(std::vector<std::string> fields) : fields_(std::move(fields)) {}

    // Splits one message body (the bytes before its end mark).
    static FieldList split(std::string_view body);

    // Value of field 0's leading digits; 0 when it has none.
    int code() const { return number(0); }
    // True when field `index` equals `text` exactly.
    bool is(std::size_t index, std::string_view text) const { return field(index) == text; }
    // Field `index`, empty when missing.
    std::string_view field(std::size_t index) const;
    // Leading-digit value of field `index`; 0 when missing or without digits.
    int number(std::size_t index) const;
    // True when field `index` begins with `prefix`.
    bool startsWith(std::size_t index, std::string_view prefix) const;
    std::size_t size() const { return fields_.size(); }
    const std::vector<std::string>& fields() const { return fields_; }

private:
    std::vector<std::string> fields_;
};

// The message with its secrets (login code, group token) masked, printable,
// for logs.
std::string maskedForLog(std::string_view message);

// Projector sizes the client can present to: each side 2 to 8192 pixels.
inline constexpr int kMinProjectorSide = 2;
inline constexpr int kMaxProjectorSide = 8192;
// Splits a "WxH" size at the first "x" into the leading numbers of its parts
// (0 when a part has none); true when both are within the projector limits.
bool projectorSizeFrom(std::string_view text, int& width, int& height);

}  // namespace zev::controller

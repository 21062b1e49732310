#include "controller/control_message.h"

#include <climits>

namespace zev::controller {
namespace {

std::string num(long long n) { return std::to_string(n); }

// Leading decimal digits of `text`, clamped to INT_MAX; 0 without digits.
int leadingNumber(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

}  // namespace

std::string encodeMessage(const std::vector<std::string_view>& fields, bool endMark) {
    std::size_t size = endMark ? kEndMark.size() : 0;
    for (auto f : fields) size += f.size() + 1;
    std::string out;
    out.reserve(size);
    for (auto f : fields) {
        out.append(f);
        out.push_back('\n');
    }
    if (endMark) out.append(kEndMark);
    return out;
}

std::string modeText(int mode) {
    if (mode >= 1 && mode <= 4) return "P" + num(mode);
    return "P";
}

int modeFromText(std::string_view text) {
    if (text == "P") return 0;
    if (text.size() == 2 && text[0] == 'P' && text[1] >= '1' && text[1] <= '4') return text[1] - '0';
    return -1;
}

std::string sanitizeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out.push_back(c);
    }
    return out;
}

std::string loginMessage(const Identity& id, std::string_view codeText) {
    return encodeMessage({"105", "ZEV1", id.name, id.os, id.name, id.display, "P", codeText});
}

std::string presentMessage(const Identity& id, int mode, char origin) {
    const std::string m = modeText(mode);
    const char o[2] = {origin, '\0'};
    return encodeMessage({"100", "ZEV1", id.name, id.os, id.name, "1024x768", m, id.token, o, id.ip});
}

std::string extraPresentMessage(const Identity& id) {
    return encodeMessage({"100", "ZEV1", id.name, id.os, id.name, id.display, "P", id.token, "L", id.ip});
}

std::string videoPlayMessage(const Identity& id, int loginCode, char origin) {
    const std::string code = num(loginCode);
    const char o[2] = {origin, '\0'};
    return encodeMessage({"100", "ZEV1", id.name, id.os, id.name, id.display, "V", code, o, id.ip});
}

std::string pauseMessage() { return encodeMessage({"101"}); }

std::string resumeMessage(const Identity& id, int loginCode, char origin) {
    const std::string code = num(loginCode);
    const char o[2] = {origin, '\0'};
    return encodeMessage({"102", "ZEV1", id.name, id.os, id.name, id.display, "V", code, o, id.ip});
}

std::string volumeMessage(const Identity& id, int level) {
    if (level < 0) level = 0;
    if (level > 17) level = 17;
    const std::string percent = num(level * 100 / 17);
    return encodeMessage({"103", percent, id.name, id.ip});
}

std::string vgaMessage(const Identity& id, int request) {
    const std::string r = num(request);
    return encodeMessage({"111", r, id.name, id.ip});
}

std::string closeUserMessage(const Identity& id) { return encodeMessage({"130", "CLOSEUSER", id.name, id.ip}); }

std::string videoCloseMessage(const Identity& id) { return encodeMessage({"131", id.name, id.ip}, /*endMark=*/false); }

std::string echoReplyMessage(const Identity& id, bool notPresenting, int currentMode) {
    const std::string stop = notPresenting ? "1" : "0";
    const std::string mode = num(currentMode);
    return encodeMessage({"227", "ECHO", id.name, id.ip, stop, mode});
}

std::string playTimeQueryMessage() { return encodeMessage({"250"}); }

std::string modeChangeMessage(const Identity& id, int mode, int loginCode, char origin) {
    const std::string m = modeText(mode);
    const std::string code = num(loginCode);
    const char o[2] = {origin, '\0'};
    return encodeMessage({"270", "ZEV1", id.name, id.os, id.name, id.display, m, code, o, id.ip});
}

std::string setResolutionMessage(const Identity& id, int index) {
    const std::string i = num(index);
    return encodeMessage({"801", id.name, id.ip, i});
}

std::string fullHdVideoMessage(const Identity& id) { return encodeMessage({"900", id.name, id.ip}); }

std::string keepAliveMessage(const Identity& id) { return encodeMessage({"998", id.name, id.ip}); }

std::string searchMessage(std::string_view name, std::string_view os) {
    return encodeMessage({"110", "ZEV1", name, os, name, "7318", "MORVEL"});
}

FieldList FieldList::split(std::string_view body) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < body.size() && fields.size() < kMaxFields) {
        std::size_t nl = body.find('\n', start);
        if (nl == std::string_view::npos) {
            fields.emplace_back(body.substr(start));
            break;
        }
        fields.emplace_back(body.substr(start, nl - start));
        start = nl + 1;
    }
    return FieldList(std::move(fields));
}

std::string_view FieldList::field(std::size_t index) const {
    return index < fields_.size() ? std::string_view(fields_[index]) : std::string_view();
}

int FieldList::number(std::size_t index) const { return leadingNumber(field(index)); }

bool FieldList::startsWith(std::size_t index, std::string_view prefix) const {
    return field(index).substr(0, prefix.size()) == prefix;
}

bool projectorSizeFrom(std::string_view text, int& width, int& height) {
    const auto x = text.find('x');
    width = leadingNumber(text.substr(0, x));
    height = x == std::string_view::npos ? 0 : leadingNumber(text.substr(x + 1));
    auto usable = [](int side) { return side >= kMinProjectorSide && side <= kMaxProjectorSide; };
    return usable(width) && usable(height);
}

std::string maskedForLog(std::string_view message) {
    // Field 7 carries the login code or the group token in 100, 102, 105 and 270.
    const FieldList f = FieldList::split(message);
    const int code = f.code();
    const bool secret7 = code == CMD_PLAY || code == CMD_RESUME || code == CMD_LOGIN || code == CMD_VNCMODE;
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i) out += '|';
        if (secret7 && i == 7) {
            out += "****";
            continue;
        }
        for (char c : f.fields()[i]) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

}  // namespace zev::controller

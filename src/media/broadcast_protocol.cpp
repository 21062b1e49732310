#include "media/broadcast_protocol.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace zev::media {
namespace {

std::size_t digits(unsigned long long v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// The session number is drawn when the run starts, after the cutting; its
// longest form is reserved.
constexpr uint32_t kLongestSession = 2147483647u;

}  // namespace

std::string md5Hex(const uint8_t* data, std::size_t length) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(data, length, md, &mdLen, EVP_md5(), nullptr) != 1 || mdLen != 16) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (unsigned i = 0; i < 16; ++i) {
        out[i * 2] = kHex[md[i] >> 4];
        out[i * 2 + 1] = kHex[md[i] & 15];
    }
    return out;
}

std::size_t chunkHeaderLength(uint32_t session, int32_t index, std::size_t length) {
    // "129\n" session "\n" index "\n" md5 "\n" length "\n"
    return 4 + digits(session) + 1 + digits(uint32_t(index)) + 1 + 32 + 1 + digits(length) + 1;
}

std::vector<BroadcastChunk> createBroadcastImage(const uint8_t* jpeg, std::size_t length) {
    std::vector<BroadcastChunk> chunks;
    std::size_t pos = 0;
    while (jpeg && pos < length) {
        const int32_t index = int32_t(chunks.size() + 1);
        std::size_t take = std::min(length - pos, kChunkBaseLength);
        // Growth stops where the datagram (header, bytes, closing NUL) would pass the limit.
        auto fits = [&](std::size_t n) {
            return chunkHeaderLength(kLongestSession, index, n) + n + 1 <= kChunkDatagramLimit;
        };
        while (pos + take < length && static_cast<int8_t>(jpeg[pos + take]) <= 0x1F && fits(take + 1)) ++take;
        BroadcastChunk c;
        c.index = index;
        c.data.assign(jpeg + pos, jpeg + pos + take);
        c.md5 = md5Hex(c.data.data(), c.data.size());
        chunks.push_back(std::move(c));
        pos += take;
    }
    for (auto& c : chunks) c.total = int32_t(chunks.size());
    return chunks;
}

namespace {

void field(std::string& out, const std::string& text) {
    out += text;
    out += '\n';
}

std::string targetList(const std::vector<BroadcastTarget>& targets) {
    std::string out = std::to_string(targets.size()) + "\n";
    for (const auto& t : targets) field(out, t.entry());
    return out;
}

}  // namespace

std::string buildAnnounce(uint32_t session, const std::vector<BroadcastTarget>& targets, int32_t total) {
    std::string out;
    field(out, "120");
    field(out, std::to_string(session));
    field(out, "7318");
    field(out, "MORVEL");
    out += targetList(targets);
    field(out, std::to_string(total));
    out += '\0';
    return out;
}

std::string buildChunk(uint32_t session, const BroadcastChunk& chunk) {
    std::string out;
    out.reserve(chunkHeaderLength(session, chunk.index, chunk.data.size()) + chunk.data.size() + 1);
    field(out, "129");
    field(out, std::to_string(session));
    field(out, std::to_string(chunk.index));
    field(out, chunk.md5);
    field(out, std::to_string(chunk.data.size()));
    out.append(reinterpret_cast<const char*>(chunk.data.data()), chunk.data.size());
    out += '\0';
    return out;
}

std::string buildRelease(uint32_t session, const std::vector<BroadcastTarget>& targets) {
    std::string out;
    field(out, "121");
    field(out, std::to_string(session));
    field(out, "7318");
    field(out, "MORVEL");
    out += targetList(targets);
    out += '\0';
    return out;
}

std::vector<std::string> get_args(const char* text, std::size_t length, std::size_t* rest) {
    std::vector<std::string> fields;
    if (rest) *rest = length;
    std::size_t start = 0;
    for (std::size_t i = 0; text && i < length && fields.size() < kMaxFields; ++i) {
        if (text[i] != '\n') continue;
        if (i > 0 && text[i - 1] == '\x1A') {
            // End of the message; the field holding the end mark is dropped.
            if (rest && i + 1 < length && text[i + 1] != '\0') *rest = i + 1;
            break;
        }
        // A field ends at its first NUL, as C text does.
        std::string f(text + start, i - start);
        if (auto nul = f.find('\0'); nul != std::string::npos) f.resize(nul);
        fields.push_back(std::move(f));
        start = i + 1;
    }
    return fields;
}

long long fieldNumber(const std::string& f) {
    std::size_t i = 0;
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t' || f[i] == '\r' || f[i] == '\v' || f[i] == '\f')) ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = f[i++] == '-';
    long long v = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
        if (v > (LLONG_MAX - 9) / 10) {
            v = LLONG_MAX;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
            break;
        }
        v = v * 10 + (f[i] - '0');
    }
    return negative ? -v : v;
}

BroadcastReply readReply(const std::vector<std::string>& fields) {
    BroadcastReply r;
    if (fields.size() < 2) return r;  // every reply needs field 1
    switch (fieldNumber(fields[0])) {
    case REP_BC_RESEND: {
        const long long n = fieldNumber(fields[1]);
        if (n <= 0) return r;
        r.kind = BroadcastReply::Kind::Resend;
        // The list ends at the reply's last field, whatever the count says.
        for (std::size_t i = 2; i < fields.size() && (long long)(i - 2) < n; ++i) {
            const long long idx = fieldNumber(fields[i]);
            if (idx > 0 && idx <= INT32_MAX) r.indexes.push_back(int32_t(idx));
        }
        return r;
    }
    case REP_BC_DONE:
        r.kind = BroadcastReply::Kind::Done;
        return r;
    case REP_BC_RELEASED:
        r.kind = BroadcastReply::Kind::Released;
        r.name = fields[1];
        return r;
    default:
        return r;
    }
}

SessionNumbers::SessionNumbers() { initstate_r(1, state_, sizeof state_, &data_); }

uint32_t SessionNumbers::next() {
    std::lock_guard lock(m_);
    int32_t v = 0;
    random_r(&data_, &v);
    return uint32_t(v);
}

SessionNumbers& sessionNumbers() {
    static SessionNumbers s;
    return s;
}

}  // namespace zev::media

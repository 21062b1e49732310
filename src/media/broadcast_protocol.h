// The image broadcast's wire format, without sockets: cutting a JPEG into
// checksummed chunks, building the announcement (120), chunk (129) and
// release (121) datagrams, splitting replies into fields and reading the
// gateways' replies (123 resend, 124 done, 125 released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>  // random_data

namespace zev::media {

// Every datagram of the broadcast stays within this many bytes.
inline constexpr std::size_t kChunkDatagramLimit = 1450;
// A chunk takes at least this many bytes (fewer only at the end).
inline constexpr std::size_t kChunkBaseLength = 1375;
// Replies are read up to this many bytes.
inline constexpr std::size_t kReplyLimit = 1024;
// get_args stores at most this many fields.
inline constexpr std::size_t kMaxFields = 255;

enum BroadcastCode : int {
    CMD_BC_ANNOUNCE = 120,
    CMD_BC_RELEASE = 121,
    REP_BC_RESEND = 123,
    REP_BC_DONE = 124,
    REP_BC_RELEASED = 125,
    CMD_BC_CHUNK = 129,
};

// One chunk of the image.
struct BroadcastChunk {
    int32_t index = 0;          // counted from 1
    std::vector<uint8_t> data;  // the chunk's bytes
    std::string md5;            // 32 lower-case hexadecimal digits
    int32_t total = 0;          // chunks of the image
    int32_t length() const { return int32_t(data.size()); }
};

// A gateway the image goes to: its name and dotted address. On the wire it
// is the name immediately followed by the address.
struct BroadcastTarget {
    std::string name;
    std::string address;
    std::string entry() const { return name + address; }
    bool operator==(const BroadcastTarget&) const = default;
};

// MD5 of `length` bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(const uint8_t* data, std::size_t length);

// Cuts a JPEG into chunks: each takes 1375 bytes (or what remains), then keeps
// taking the next byte while it is 0x00..0x1F or 0x80..0xFF (a signed value
// of at most 0x1F), but never so far that its datagram would pass 1450 bytes.
std::vector<BroadcastChunk> createBroadcastImage(const uint8_t* jpeg, std::size_t length);

// The datagrams (each ends with the NUL the gateways expect after the text).
std::string buildAnnounce(uint32_t session, const std::vector<BroadcastTarget>& targets, int32_t total);
std::string buildChunk(uint32_t session, const BroadcastChunk& chunk);
std::string buildRelease(uint32_t session, const std::vector<BroadcastTarget>& targets);
// Header bytes of a chunk datagram for these values (before the chunk's bytes).
std::size_t chunkHeaderLength(uint32_t session, int32_t index, std::size_t length);

// Splits `length` bytes into at most 255 fields at "\n". A "\n" after 0x1A
// ends the message (the field holding 0x1A is not stored); text after the
// last "\n" is no field. `rest`, when given, gets the offset where a following
// message begins (or `length` when none).
std::vector<std::string> get_args(const char* text, std::size_t length, std::size_t* rest = nullptr);

// Field 0 read as the gateways write numbers: leading blanks and a sign, then
// digits up to the first other character; 0 when none. Saturates.
long long fieldNumber(const std::string& field);

// A gateway's reply, read from its fields.
struct BroadcastReply {
    enum class Kind { Ignored, Resend, Done, Released };
    Kind kind = Kind::Ignored;
    std::vector<int32_t> indexes;  // Resend: the positive indexes named, in order
    std::string name;              // Released: the gateway's name
};
BroadcastReply readReply(const std::vector<std::string>& fields);

// The session numbers of the runs: the sequence of the C library's `random`
// generator as it runs unseeded (seed 1), on a state of its own so that no
// other caller of random() shifts it.
class SessionNumbers {
public:
    SessionNumbers();
    uint32_t next();

private:
    std::mutex m_;
    random_data data_{};
    char state_[128]{};
};

// The process's generator.
SessionNumbers& sessionNumbers();

}  // namespace zev::media

// Packets of the remote debugging protocol, written and read against one table that gives, for every message, the
// fields of its request and of its reply.
//
// A packet is a 44-byte header, the message's fixed fields (32-bit words, little-endian) and, when the message has
// texts or buffers, a variable part: a 16-byte header, whose last word counts the bytes of the items behind it (the
// variable size is that count + 16), and one item for each such field. On the wire such a field
// holds its item's length (4 + the data rounded up to 4), or -4 for a null value, whose item is only its offset
// word; each item begins with the offset of the field that refers to it. A reader replaces nothing: it checks every
// size, offset and length and hands out views of the item data inside the bytes it was given.
//
// A packet that breaks a rule is malformed, and the connection that brought it cannot be trusted any further: its
// reader closes it and the operation that waited fails with the remote-connection error.
#pragma once

#include "debugger/win32src/dbkret.h"
#include "debugger/win32src/remote/rtrans.h"
#include "platform/bytes.h"
#include "platform/com.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::dbk::remote {

using platform::Bytes;
using platform::ByteSpan;
using platform::HResult;

constexpr uint16_t defaultPort = 8000;
constexpr size_t headerSize = 44;
constexpr size_t variableHeaderSize = 16;
// No message needs more; a larger size is taken for damage before anything is allocated for it.
constexpr size_t maximumVariableSize = 64u << 20;
constexpr int32_t nullItemLength = -4;

enum class Direction : uint32_t { reply = 0, request = 1 };

// The kind of one fixed field. Every field but the items is a word; the kinds of words only say what the word means.
enum class FieldKind : uint8_t {
    word,
    status,         // a DbkRet_t
    result,         // the return value of the operation
    object_id,      // an object of the receiver: a server object in requests of the client
    proxy_id,       // a call-back proxy of the client
    text,           // item: a zero-terminated text, or null
    bytes,          // item: bytes, or null
    position,       // item: a 12-byte code position, or null
    option,         // item: the 20-byte option record and the value it points at
    option_value,   // item: the value that an option record points at, or null
    err_info,       // item: a 48-byte completion record
    registers,      // item: the 174-byte register block
    exception_info, // item: the 84-byte record of the thread's last exception
};

constexpr bool is_item(FieldKind kind)
{
    return kind >= FieldKind::text;
}

// Who sends the requests of a message: the client, or the server with a call-back.
enum class Sender : uint8_t { client, server };

struct MessageSchema {
    RTrans code;
    RObj object;
    Sender sender;
    std::span<const FieldKind> request;
    std::span<const FieldKind> reply;

    std::span<const FieldKind> fields(Direction direction) const
    {
        return direction == Direction::request ? request : reply;
    }
    uint32_t fixed_size(Direction direction) const
    {
        return static_cast<uint32_t>(headerSize + 4 * fields(direction).size());
    }
};

// The layout of each message. Null for a code that has no messages: the client never sends it, and serves no
// call-back of it. Defined with the message table, beside the declarations that the framing does not include.
const MessageSchema* find_schema(uint32_t code);
std::span<const MessageSchema> all_schemas();

struct PacketHeader {
    uint32_t objectType = 0;
    uint32_t objectId = 0;
    Direction direction = Direction::request;
    uint32_t code = 0;
    uint32_t sequence = 0;
    uint32_t flags = 0;
    uint32_t fixedSize = headerSize;
    uint32_t variableSize = 0;

    size_t total_size() const { return size_t{fixedSize} + variableSize; }
};

// Reads and checks the header alone, so that a transport knows how many bytes the packet has. Null, with the
// reason in `problem`, when the header cannot begin a sound packet.
std::optional<PacketHeader> decode_header(ByteSpan bytes, std::string* problem = nullptr);

// Writes the fields of one message in the order of its schema. A field of the wrong kind, or a wrong number of
// fields, makes finish() give nothing: that is a fault of the caller, not of the peer.
class PacketWriter {
public:
    PacketWriter(RTrans code, Direction direction, uint32_t objectId, uint32_t sequence);
    // The reply to a request: the same code, object type, object id and sequence number.
    static PacketWriter reply_to(const PacketHeader& request);

    PacketWriter& word(uint32_t value);
    PacketWriter& status(DbkRet_t ret) { return word(ret.word); }
    PacketWriter& result(HResult value) { return word(static_cast<uint32_t>(value)); }
    PacketWriter& text(std::optional<std::string_view> value);
    PacketWriter& item(std::optional<ByteSpan> data);
    // The object type is the schema's own unless the message serves more than one (an ORB breakpoint's call-back).
    PacketWriter& object_type(RObj type);

    std::optional<Bytes> finish();

private:
    FieldKind next_kind();

    const MessageSchema* schema_;
    PacketHeader header_;
    std::vector<uint32_t> words_;
    std::vector<std::pair<size_t, std::optional<Bytes>>> items_; // field index and data
    bool broken_ = false;
};

// A request of the sender: direction 1, with a sequence number of the sending transport.
class RPacketRqst : public PacketWriter {
public:
    RPacketRqst(RTrans code, uint32_t objectId, uint32_t sequence)
        : PacketWriter(code, Direction::request, objectId, sequence)
    {
    }
};

// The reply to a request: direction 0, the request's code, object type, object id and sequence number.
class RPacketRepl : public PacketWriter {
public:
    explicit RPacketRepl(const PacketHeader& request) : PacketWriter(reply_to(request)) {}
};

// A packet that has passed every check. Its views point into the bytes that were decoded.
class RPacket {
public:
    const PacketHeader& header() const { return header_; }
    const MessageSchema& schema() const { return *schema_; }
    RTrans code() const { return static_cast<RTrans>(header_.code); }
    size_t field_count() const { return words_.size(); }

    uint32_t word(size_t field) const { return words_.at(field); }
    DbkRet_t status(size_t field) const { return DbkRet_t{word(field)}; }
    HResult result() const; // the last field of a reply that has one, else S_OK
    // The first status field of the message, if it has one.
    std::optional<DbkRet_t> first_status() const;
    std::optional<ByteSpan> item(size_t field) const { return items_.at(field); }
    std::optional<std::string_view> text(size_t field) const;

private:
    friend struct PacketDecoder;
    PacketHeader header_;
    const MessageSchema* schema_ = nullptr;
    std::vector<uint32_t> words_;                // the fixed fields as they came; an item's holds its length
    std::vector<std::optional<ByteSpan>> items_; // item data, by field; null for a null item or a word
};

enum class DecodeStatus { ok, unknown_message, malformed };

struct Decoded {
    DecodeStatus status = DecodeStatus::malformed;
    PacketHeader header; // good when status is not malformed
    std::optional<RPacket> packet;
    std::string problem; // what was wrong with a malformed packet
};

// Checks a whole packet against its header and its message's schema. The packet's views point into `bytes`, which
// must outlive it.
Decoded decode_packet(ByteSpan bytes);
Decoded decode_packet(Bytes&& bytes) = delete;

} // namespace qz::dbk::remote

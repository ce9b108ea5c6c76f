// The packet codec: the header, the fixed part and the items of a packet, checked against the layout of its message.
// The layouts come from the message table (rschemas.cpp), which the framing reaches only through find_schema.
#include "debugger/win32src/remote/rpacket.h"

#include <algorithm>
#include <array>

namespace qz::dbk::remote {
namespace {

using platform::ByteReader;
using platform::ByteWriter;

// The object types that may carry a message: the breakpoint call-backs also serve ORB breakpoints.
bool object_type_fits(const MessageSchema& schema, uint32_t type)
{
    if (type == static_cast<uint32_t>(schema.object))
        return true;
    return schema.object == RObj::BKPTCLNT && type == static_cast<uint32_t>(RObj::ORBEVBKPTCLNT);
}

constexpr size_t padded(size_t size)
{
    return (size + 3) & ~size_t{3};
}

// The size that an item of a fixed-size record must have, or 0 for items of any size.
constexpr size_t record_size(FieldKind kind)
{
    switch (kind) {
    case FieldKind::position: return 12;
    case FieldKind::err_info: return 48;
    case FieldKind::registers: return 174;
    case FieldKind::exception_info: return 84;
    default: return 0;
    }
}

constexpr bool may_be_null(FieldKind kind)
{
    return kind == FieldKind::text || kind == FieldKind::bytes || kind == FieldKind::position ||
           kind == FieldKind::option_value;
}

void set_problem(std::string* problem, std::string text)
{
    if (problem)
        *problem = std::move(text);
}

} // namespace

std::optional<PacketHeader> decode_header(ByteSpan bytes, std::string* problem)
{
    if (bytes.size() < headerSize) {
        set_problem(problem, "packet shorter than its header");
        return std::nullopt;
    }
    ByteReader reader(bytes.first(headerSize));
    reader.skip(8);
    uint32_t has_variable = reader.u32();
    PacketHeader header;
    header.objectType = reader.u32();
    header.objectId = reader.u32();
    uint32_t direction = reader.u32();
    header.code = reader.u32();
    header.sequence = reader.u32();
    header.flags = reader.u32();
    header.fixedSize = reader.u32();
    header.variableSize = reader.u32();
    header.direction = static_cast<Direction>(direction);
    if (direction > 1) {
        set_problem(problem, "bad direction");
        return std::nullopt;
    }
    if (header.fixedSize < headerSize || header.fixedSize % 4 != 0 || header.fixedSize > headerSize + 4 * 256) {
        set_problem(problem, "bad fixed size");
        return std::nullopt;
    }
    if (header.variableSize > maximumVariableSize || header.variableSize % 4 != 0 ||
        (header.variableSize != 0 && header.variableSize < variableHeaderSize) ||
        (has_variable == 0) != (header.variableSize == 0)) {
        set_problem(problem, "bad variable size");
        return std::nullopt;
    }
    return header;
}

PacketWriter::PacketWriter(RTrans code, Direction direction, uint32_t objectId, uint32_t sequence)
    : schema_(find_schema(static_cast<uint32_t>(code)))
{
    header_.code = static_cast<uint32_t>(code);
    header_.direction = direction;
    header_.objectId = objectId;
    header_.sequence = sequence;
    if (!schema_) {
        broken_ = true;
        return;
    }
    header_.objectType = static_cast<uint32_t>(schema_->object);
    bool starts_process = code == RTrans::SESSION_CREATEPROCESS || code == RTrans::SESSION_ATTACHPROCESS;
    header_.flags = starts_process && direction == Direction::request ? 1 : 0;
    header_.fixedSize = schema_->fixed_size(direction);
}

PacketWriter PacketWriter::reply_to(const PacketHeader& request)
{
    PacketWriter writer(static_cast<RTrans>(request.code), Direction::reply, request.objectId, request.sequence);
    if (writer.schema_ && object_type_fits(*writer.schema_, request.objectType))
        writer.header_.objectType = request.objectType;
    else
        writer.broken_ = true;
    return writer;
}

FieldKind PacketWriter::next_kind()
{
    std::span<const FieldKind> fields = schema_ ? schema_->fields(header_.direction) : std::span<const FieldKind>();
    if (words_.size() >= fields.size()) {
        broken_ = true;
        return FieldKind::word;
    }
    return fields[words_.size()];
}

PacketWriter& PacketWriter::word(uint32_t value)
{
    if (is_item(next_kind()))
        broken_ = true;
    words_.push_back(value);
    return *this;
}

PacketWriter& PacketWriter::text(std::optional<std::string_view> value)
{
    if (next_kind() != FieldKind::text) {
        broken_ = true;
        words_.push_back(0);
        return *this;
    }
    std::optional<Bytes> data;
    if (value) {
        data.emplace(value->begin(), value->end());
        data->push_back(0);
    }
    items_.emplace_back(words_.size(), std::move(data));
    words_.push_back(0);
    return *this;
}

PacketWriter& PacketWriter::item(std::optional<ByteSpan> data)
{
    FieldKind kind = next_kind();
    bool sized = data ? record_size(kind) == 0 || data->size() == record_size(kind) : may_be_null(kind);
    if (!is_item(kind) || kind == FieldKind::text || !sized)
        broken_ = true; // a text goes through text(), which adds its terminator
    items_.emplace_back(words_.size(), data ? std::optional<Bytes>(Bytes(data->begin(), data->end())) : std::nullopt);
    words_.push_back(0);
    return *this;
}

PacketWriter& PacketWriter::object_type(RObj type)
{
    if (!schema_ || !object_type_fits(*schema_, static_cast<uint32_t>(type)))
        broken_ = true;
    header_.objectType = static_cast<uint32_t>(type);
    return *this;
}

std::optional<Bytes> PacketWriter::finish()
{
    if (broken_ || words_.size() != schema_->fields(header_.direction).size())
        return std::nullopt;
    size_t variable_size = 0;
    if (!items_.empty()) {
        variable_size = variableHeaderSize;
        for (const auto& [field, data] : items_) {
            size_t length = 4 + (data ? padded(data->size()) : 0);
            words_[field] = data ? static_cast<uint32_t>(length) : static_cast<uint32_t>(nullItemLength);
            variable_size += length;
        }
    }
    if (variable_size > maximumVariableSize)
        return std::nullopt;
    header_.variableSize = static_cast<uint32_t>(variable_size);

    ByteWriter writer;
    writer.data().reserve(header_.total_size());
    writer.zeros(8); // the sender's own words
    writer.u32(variable_size != 0 ? 1 : 0);
    writer.u32(header_.objectType);
    writer.u32(header_.objectId);
    writer.u32(static_cast<uint32_t>(header_.direction));
    writer.u32(header_.code);
    writer.u32(header_.sequence);
    writer.u32(header_.flags);
    writer.u32(header_.fixedSize);
    writer.u32(header_.variableSize);
    for (uint32_t word : words_)
        writer.u32(word);
    if (variable_size != 0) {
        // The bytes used count the items alone, without this head; the capacity says the same, as a block that was
        // made for this packet has no room to spare.
        const auto used = static_cast<uint32_t>(variable_size - variableHeaderSize);
        writer.zeros(8);
        writer.u32(used); // capacity
        writer.u32(used); // bytes used
        for (const auto& [field, data] : items_) {
            writer.u32(static_cast<uint32_t>(headerSize + 4 * field));
            if (data) {
                writer.bytes(*data);
                writer.align(4);
            }
        }
    }
    return std::move(writer.data());
}

HResult RPacket::result() const
{
    std::span<const FieldKind> fields = schema_->fields(header_.direction);
    if (!fields.empty() && fields.back() == FieldKind::result)
        return static_cast<HResult>(words_.back());
    return platform::S_OK;
}

std::optional<DbkRet_t> RPacket::first_status() const
{
    std::span<const FieldKind> fields = schema_->fields(header_.direction);
    auto found = std::find(fields.begin(), fields.end(), FieldKind::status);
    if (found == fields.end())
        return std::nullopt;
    return status(static_cast<size_t>(found - fields.begin()));
}

std::optional<std::string_view> RPacket::text(size_t field) const
{
    std::optional<ByteSpan> data = item(field);
    if (!data)
        return std::nullopt;
    std::string_view all = platform::as_text(*data);
    return all.substr(0, all.find('\0'));
}

struct PacketDecoder {
    static Decoded decode(ByteSpan bytes);
    static bool read_items(RPacket& packet, ByteSpan variable, std::string& problem);
};

bool PacketDecoder::read_items(RPacket& packet, ByteSpan variable, std::string& problem)
{
    std::span<const FieldKind> fields = packet.schema_->fields(packet.header_.direction);
    ByteReader header(variable);
    header.skip(12);
    // The items follow the head and fill the bytes that it counts as used; what lies behind them is not read.
    uint32_t used_by_items = header.u32();
    if (used_by_items > variable.size() - variableHeaderSize) {
        problem = "bad count of used bytes";
        return false;
    }
    const size_t used = variableHeaderSize + used_by_items;
    std::vector<bool> seen(fields.size(), false);
    size_t position = variableHeaderSize;
    while (position < used) {
        if (used - position < 4) {
            problem = "item cut short";
            return false;
        }
        uint32_t offset = platform::load<uint32_t>(variable.data() + position);
        if (offset < headerSize || offset % 4 != 0 || offset >= packet.header_.fixedSize) {
            problem = "item offset outside the fixed part";
            return false;
        }
        size_t field = (offset - headerSize) / 4;
        if (!is_item(fields[field]) || seen[field]) {
            problem = "item for a field that has none";
            return false;
        }
        seen[field] = true;
        auto length = static_cast<int32_t>(packet.words_[field]);
        if (length == nullItemLength) {
            if (!may_be_null(fields[field])) {
                problem = "null item for a record";
                return false;
            }
            position += 4;
            continue;
        }
        if (length < 4 || length % 4 != 0 || static_cast<size_t>(length) > used - position) {
            problem = "bad item length";
            return false;
        }
        ByteSpan data = variable.subspan(position + 4, static_cast<size_t>(length) - 4);
        size_t wanted = record_size(fields[field]);
        if (wanted != 0 && data.size() != padded(wanted)) {
            problem = "record item of the wrong size";
            return false;
        }
        if (fields[field] == FieldKind::text && std::find(data.begin(), data.end(), 0) == data.end()) {
            problem = "text without its end";
            return false;
        }
        if (wanted != 0)
            data = data.first(wanted);
        packet.items_[field] = data;
        position += static_cast<size_t>(length);
    }
    for (size_t field = 0; field < fields.size(); ++field)
        if (is_item(fields[field]) && !seen[field]) {
            problem = "field without its item";
            return false;
        }
    return true;
}

Decoded PacketDecoder::decode(ByteSpan bytes)
{
    Decoded decoded;
    std::optional<PacketHeader> header = decode_header(bytes, &decoded.problem);
    if (!header)
        return decoded;
    if (bytes.size() != header->total_size()) {
        decoded.problem = "packet size differs from its header";
        return decoded;
    }
    decoded.header = *header;
    const MessageSchema* schema = find_schema(header->code);
    if (!schema) {
        decoded.status = DecodeStatus::unknown_message;
        return decoded;
    }
    if (!object_type_fits(*schema, header->objectType)) {
        decoded.problem = "wrong object type";
        return decoded;
    }
    if (header->fixedSize != schema->fixed_size(header->direction)) {
        decoded.problem = "wrong fixed size";
        return decoded;
    }
    std::span<const FieldKind> fields = schema->fields(header->direction);
    bool has_items = std::any_of(fields.begin(), fields.end(), is_item);
    if (has_items != (header->variableSize != 0)) {
        decoded.problem = has_items ? "variable part missing" : "variable part not expected";
        return decoded;
    }
    RPacket packet;
    packet.header_ = *header;
    packet.schema_ = schema;
    ByteReader reader(bytes.subspan(headerSize, header->fixedSize - headerSize));
    packet.words_.resize(fields.size());
    for (uint32_t& word : packet.words_)
        word = reader.u32();
    packet.items_.resize(fields.size());
    if (has_items && !read_items(packet, bytes.subspan(header->fixedSize), decoded.problem))
        return decoded;
    decoded.status = DecodeStatus::ok;
    decoded.packet = std::move(packet);
    return decoded;
}

Decoded decode_packet(ByteSpan bytes)
{
    return PacketDecoder::decode(bytes);
}

} // namespace qz::dbk::remote

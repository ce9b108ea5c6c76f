// The fields of a message as named members, and the one codec that writes and reads every message from them.
//
// A message is a plain struct with a member for each fixed field and a `fields()` that ties them in the order in
// which they travel; the type of a member says what kind of field it is (a word, a status, an item, a block of words
// inline). The codec walks that tie: the client and the server write and read every message through it, and the table
// of layouts that the packet reader checks against is derived from the same structs, so a message's layout is written
// down once.
#pragma once

#include "debugger/win32src/dbktypes.h"
#include "debugger/win32src/remote/rpacket.h"

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace qz::dbk::remote {

// An object of the receiving side, named by its id there; the id of none is 0xFFFFFFFF.
struct ServerId {
    uint32_t value = 0xFFFFFFFF;
    ServerId() = default;
    ServerId(uint32_t id) : value(id) {}
    operator uint32_t() const { return value; }
};

// A call-back proxy of the client, named by its index in the client's map.
struct ProxyId {
    uint32_t value = 0;
    ProxyId() = default;
    ProxyId(uint32_t id) : value(id) {}
    operator uint32_t() const { return value; }
};

using Text = std::optional<std::string_view>;

// A block of zero-ended texts that travels as one text item: the block up to its last text, whose end is the item's
// terminator. Read, it keeps the zeros between its texts and drops those behind the last one and the padding.
struct TextBlock {
    Text text;
    TextBlock() = default;
    TextBlock(Text block) : text(block) {}
};

// An item that is not a text: its data, or null. Written, it points at bytes that the caller keeps until the
// packet is finished; read, it points into the packet.
template <FieldKind kind>
struct Item {
    std::optional<ByteSpan> data;
    Item() = default;
    Item(std::optional<ByteSpan> bytes) : data(bytes) {}
    Item(ByteSpan bytes) : data(bytes) {}
    Item(std::nullopt_t) {}
};
using Buffer = Item<FieldKind::bytes>;
using PositionItem = Item<FieldKind::position>;
using OptionItem = Item<FieldKind::option>;
using OptionValueItem = Item<FieldKind::option_value>;
using ErrInfoItem = Item<FieldKind::err_info>;
using RegistersItem = Item<FieldKind::registers>;
using ExceptionItem = Item<FieldKind::exception_info>;

// Words that lie inline in the fixed part: a record of the event log, an ORB event.
template <size_t count>
using Words = std::array<uint32_t, count>;

// The members that a message ties, in the order in which they travel, and their names for traces and tests.
#define QZ_FIELDS(...)                                                                                                 \
    static constexpr std::string_view field_names = #__VA_ARGS__;                                                      \
    auto fields()                                                                                                      \
    {                                                                                                                  \
        return std::tie(__VA_ARGS__);                                                                                  \
    }                                                                                                                  \
    auto fields() const                                                                                                \
    {                                                                                                                  \
        return std::tie(__VA_ARGS__);                                                                                  \
    }

// A request's code, the type of the object that it addresses, who sends it and the struct of its reply. A reply has
// no code of its own: it is the request's, and replies of one shape share a struct.
#define QZ_REQUEST_OF(CODE, OBJECT, SENDER, REPLY)                                                                     \
    static constexpr RTrans code = CODE;                                                                               \
    static constexpr RObj object = OBJECT;                                                                             \
    static constexpr Sender sender = SENDER;                                                                           \
    using Reply = REPLY;

// How one member travels: the kinds of the fixed fields it takes, and how it is written and read.
template <class T>
struct FieldCodec;

template <>
struct FieldCodec<uint32_t> {
    static constexpr std::array kinds{FieldKind::word};
    static void write(PacketWriter& writer, uint32_t value) { writer.word(value); }
    static uint32_t read(const RPacket& packet, size_t field) { return packet.word(field); }
};

template <>
struct FieldCodec<DbkRet_t> {
    static constexpr std::array kinds{FieldKind::status};
    static void write(PacketWriter& writer, DbkRet_t value) { writer.status(value); }
    static DbkRet_t read(const RPacket& packet, size_t field) { return packet.status(field); }
};

template <>
struct FieldCodec<HResult> {
    static constexpr std::array kinds{FieldKind::result};
    static void write(PacketWriter& writer, HResult value) { writer.result(value); }
    static HResult read(const RPacket& packet, size_t field) { return static_cast<HResult>(packet.word(field)); }
};

template <>
struct FieldCodec<ServerId> {
    static constexpr std::array kinds{FieldKind::object_id};
    static void write(PacketWriter& writer, ServerId value) { writer.word(value.value); }
    static ServerId read(const RPacket& packet, size_t field) { return packet.word(field); }
};

template <>
struct FieldCodec<ProxyId> {
    static constexpr std::array kinds{FieldKind::proxy_id};
    static void write(PacketWriter& writer, ProxyId value) { writer.word(value.value); }
    static ProxyId read(const RPacket& packet, size_t field) { return packet.word(field); }
};

template <>
struct FieldCodec<Text> {
    static constexpr std::array kinds{FieldKind::text};
    static void write(PacketWriter& writer, Text value) { writer.text(value); }
    static Text read(const RPacket& packet, size_t field) { return packet.text(field); }
};

template <>
struct FieldCodec<TextBlock> {
    static constexpr std::array kinds{FieldKind::text};
    static void write(PacketWriter& writer, const TextBlock& value) { writer.text(value.text); }
    static TextBlock read(const RPacket& packet, size_t field)
    {
        std::optional<ByteSpan> item = packet.item(field);
        if (!item)
            return TextBlock{};
        std::string_view block = platform::as_text(*item);
        return TextBlock{Text(block.substr(0, block.find_last_not_of('\0') + 1))};
    }
};

template <FieldKind kind>
struct FieldCodec<Item<kind>> {
    static constexpr std::array kinds{kind};
    static void write(PacketWriter& writer, const Item<kind>& value) { writer.item(value.data); }
    static Item<kind> read(const RPacket& packet, size_t field) { return packet.item(field); }
};

template <>
struct FieldCodec<DbkAddr_t> {
    static constexpr std::array kinds{FieldKind::word, FieldKind::word};
    static void write(PacketWriter& writer, DbkAddr_t value) { writer.word(value.offset).word(value.kindAndSelector); }
    static DbkAddr_t read(const RPacket& packet, size_t field) { return {packet.word(field), packet.word(field + 1)}; }
};

template <>
struct FieldCodec<DbkCodePos> {
    static constexpr std::array kinds{FieldKind::word, FieldKind::word, FieldKind::word};
    static void write(PacketWriter& writer, const DbkCodePos& value)
    {
        writer.word(value.fileIndex).word(value.line).word(value.linkUnitId);
    }
    static DbkCodePos read(const RPacket& packet, size_t field)
    {
        return {packet.word(field), packet.word(field + 1), packet.word(field + 2)};
    }
};

template <size_t count>
struct FieldCodec<Words<count>> {
    static constexpr auto kinds = [] {
        std::array<FieldKind, count> all{};
        all.fill(FieldKind::word);
        return all;
    }();
    static void write(PacketWriter& writer, const Words<count>& value)
    {
        for (uint32_t word : value)
            writer.word(word);
    }
    static Words<count> read(const RPacket& packet, size_t field)
    {
        Words<count> value{};
        for (size_t i = 0; i < count; ++i)
            value[i] = packet.word(field + i);
        return value;
    }
};

template <class Message>
using FieldTuple = decltype(std::declval<const Message&>().fields());

template <class T>
using Field = std::remove_cvref_t<T>;

// The kinds of a message's fixed fields in the order in which they travel.
template <class Message>
constexpr auto field_kinds()
{
    return []<size_t... index>(std::index_sequence<index...>)
    {
        constexpr size_t total =
            (size_t{0} + ... + FieldCodec<Field<std::tuple_element_t<index, FieldTuple<Message>>>>::kinds.size());
        std::array<FieldKind, total> kinds{};
        [[maybe_unused]] size_t next = 0;
        (
            [&] {
                for (FieldKind kind : FieldCodec<Field<std::tuple_element_t<index, FieldTuple<Message>>>>::kinds)
                    kinds[next++] = kind;
            }(),
            ...);
        return kinds;
    }
    (std::make_index_sequence<std::tuple_size_v<FieldTuple<Message>>>());
}

// Writes the fields of a message into a writer of its code and direction.
template <class Message>
void write_fields(PacketWriter& writer, const Message& message)
{
    std::apply([&](const auto&... field) { (FieldCodec<Field<decltype(field)>>::write(writer, field), ...); },
               message.fields());
}

// A request to object `objectId` of the receiver, with the sender's next sequence number.
template <class Request>
std::optional<Bytes> encode_request(const Request& request, uint32_t objectId, uint32_t sequence,
                                    std::optional<RObj> objectType = std::nullopt)
{
    PacketWriter writer(Request::code, Direction::request, objectId, sequence);
    if (objectType)
        writer.object_type(*objectType);
    write_fields(writer, request);
    return writer.finish();
}

// The reply to a request of `Request` that came: its code, object type, object id and sequence number.
template <class Request>
std::optional<Bytes> encode_reply(const typename Request::Reply& reply, const PacketHeader& request)
{
    if (request.code != static_cast<uint32_t>(Request::code))
        return std::nullopt;
    PacketWriter writer = PacketWriter::reply_to(request);
    write_fields(writer, reply);
    return writer.finish();
}

// The fields of a packet that decode_packet accepted, read as `Message` (a request, or the reply of a request
// `Request`); null when the packet is another message or goes the other way. Texts and items point into its bytes.
template <class Message>
std::optional<Message> read_fields(const RPacket& packet, RTrans code, Direction direction)
{
    if (packet.code() != code || packet.header().direction != direction)
        return std::nullopt;
    Message message{};
    [[maybe_unused]] size_t next = 0;
    std::apply(
        [&](auto&... field) {
            ((field = FieldCodec<Field<decltype(field)>>::read(packet, next),
              next += FieldCodec<Field<decltype(field)>>::kinds.size()),
             ...);
        },
        message.fields());
    return message;
}

template <class Request>
std::optional<Request> decode_request(const RPacket& packet)
{
    return read_fields<Request>(packet, Request::code, Direction::request);
}

template <class Request>
std::optional<typename Request::Reply> decode_reply(const RPacket& packet)
{
    return read_fields<typename Request::Reply>(packet, Request::code, Direction::reply);
}

} // namespace qz::dbk::remote

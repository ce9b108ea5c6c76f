#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rpacket.h"

#include <gmock/gmock.h>

#include <map>
#include <random>

namespace qz::dbk::remote {
namespace {

using platform::load;
using testing::ElementsAre;

// The fixed sizes of every message that travels: request and reply of what the client asks, and the reply that the
// client gives to each call-back it serves (0: the request's size is not fixed beforehand).
struct Sizes {
    uint32_t code;
    uint32_t request;
    uint32_t reply;
};
constexpr Sizes message_sizes[] = {
    {0, 44, 60},   {1, 44, 52},   {2, 44, 52},   {3, 44, 60},   {4, 48, 52},   {5, 48, 52},   {6, 0, 48},
    {7, 0, 52},    {20, 44, 56},  {29, 52, 56},  {30, 44, 56},  {31, 44, 56},  {32, 44, 56},  {33, 44, 52},
    {34, 52, 56},  {35, 52, 56},  {36, 44, 52},  {37, 44, 52},  {38, 48, 80},  {39, 48, 72},  {40, 48, 72},
    {41, 44, 52},  {42, 44, 52},  {43, 44, 52},  {44, 44, 52},  {45, 44, 52},  {46, 44, 60},  {47, 44, 52},
    {48, 44, 52},  {49, 44, 52},  {50, 44, 52},  {51, 48, 52},  {52, 52, 48},  {54, 44, 52},  {55, 44, 52},
    {56, 44, 52},  {57, 44, 52},  {58, 44, 60},  {59, 44, 52},  {60, 44, 52},  {61, 44, 92},  {62, 48, 52},
    {63, 48, 52},  {64, 0, 56},   {65, 0, 52},   {66, 0, 52},   {67, 0, 48},   {68, 0, 52},   {69, 0, 48},
    {70, 0, 52},   {71, 0, 48},   {72, 0, 52},   {73, 48, 52},  {74, 44, 48},  {78, 48, 48},  {79, 60, 64},
    {80, 56, 52},  {81, 48, 68},  {82, 44, 52},  {83, 52, 56},  {84, 52, 64},  {86, 52, 56},  {87, 44, 332},
    {88, 48, 72},  {89, 60, 52},  {90, 48, 52},  {91, 48, 64},  {92, 48, 52},  {93, 48, 52},  {95, 44, 52},
    {96, 64, 52},  {97, 52, 52},  {98, 44, 64},  {101, 48, 52}, {102, 44, 52}, {103, 44, 52}, {106, 56, 56},
    {108, 48, 52}, {109, 48, 52}, {111, 44, 52}, {112, 48, 52}, {113, 0, 48},  {118, 0, 48},  {120, 0, 52},
    {121, 60, 56}, {123, 68, 56}, {125, 44, 52}, {130, 48, 56}, {131, 48, 56}, {134, 48, 48}, {136, 0, 52},
    {137, 0, 52},  {138, 0, 48},  {139, 0, 52},  {140, 44, 60}, {141, 48, 60}, {142, 44, 52}, {143, 44, 52},
    {144, 44, 52}, {145, 48, 52}, {146, 48, 52}, {148, 0, 52},  {149, 0, 52},  {151, 44, 52}, {153, 44, 52},
    {154, 44, 56}, {156, 48, 52}, {157, 44, 52}, {158, 48, 52}, {159, 48, 52}, {160, 44, 52}, {161, 44, 52},
    {163, 44, 52}, {164, 44, 56}, {166, 52, 52}, {171, 44, 52}, {173, 0, 52},  {174, 0, 48},  {178, 48, 48},
    {179, 56, 56}, {180, 72, 72}, {181, 44, 52}, {182, 44, 52}, {183, 52, 52}, {184, 48, 88}, {185, 44, 52},
    {188, 44, 52}, {189, 44, 52}, {192, 44, 52}, {193, 44, 52}, {194, 52, 60}, {195, 56, 52}, {196, 52, 52},
    {199, 44, 52}, {201, 48, 52}, {202, 48, 52}, {204, 56, 52}, {205, 44, 76}, {206, 44, 52}, {208, 44, 52},
    {215, 0, 52},  {217, 48, 60}, {218, 52, 52},
};

size_t record_bytes(FieldKind kind)
{
    switch (kind) {
    case FieldKind::position: return 12;
    case FieldKind::err_info: return 48;
    case FieldKind::registers: return 174;
    case FieldKind::exception_info: return 84;
    case FieldKind::option: return 24; // the record and a flag
    default: return 0;
    }
}

// Fills every field of a message with a value of its own; some texts and buffers are null or empty.
struct SampleMessage {
    Bytes packet;
    std::vector<uint32_t> words;
    std::vector<std::optional<Bytes>> items;
};

SampleMessage sample(const MessageSchema& schema, Direction direction, uint32_t variant)
{
    SampleMessage result;
    PacketWriter writer(schema.code, direction, 1000 + variant, 7 + variant);
    std::span<const FieldKind> fields = schema.fields(direction);
    for (size_t i = 0; i < fields.size(); ++i) {
        auto value = static_cast<uint32_t>(static_cast<uint32_t>(schema.code) * 1000 + i * 17 + variant);
        if (!is_item(fields[i])) {
            writer.word(value);
            result.words.push_back(value);
            result.items.emplace_back();
            continue;
        }
        result.words.push_back(0);
        size_t size = record_bytes(fields[i]);
        std::optional<Bytes> data;
        if (fields[i] == FieldKind::text) {
            if ((i + variant) % 3 != 0) {
                std::string text = std::string((i + variant) % 3 == 1 ? 0 : i + 2, 'a' + i % 26);
                writer.text(text);
                data = Bytes(text.begin(), text.end());
            } else {
                writer.text(std::nullopt);
            }
        } else if (size != 0 && fields[i] != FieldKind::option) {
            data = Bytes(size);
            for (size_t b = 0; b < size; ++b)
                (*data)[b] = static_cast<uint8_t>(b * 3 + variant);
            writer.item(*data);
        } else if (fields[i] == FieldKind::option) {
            WireOption option;
            option.kind = DbkProcOpt::TRACED_EVENTS_MASK;
            option.value = 0x400 + variant;
            data = encode_option_record(option, OptionUse::set);
            writer.item(*data);
        } else if ((i + variant) % 2 == 0) {
            data = Bytes(i + variant, 0x5A);
            writer.item(*data);
        } else {
            writer.item(std::nullopt);
        }
        result.items.push_back(data);
    }
    result.packet = writer.finish().value();
    return result;
}

TEST(RemoteProtocol, EveryMessageHasTheFixedSizesOfTheProtocol)
{
    std::map<uint32_t, const MessageSchema*> schemas;
    for (const MessageSchema& schema : all_schemas())
        schemas[static_cast<uint32_t>(schema.code)] = &schema;
    ASSERT_EQ(schemas.size(), std::size(message_sizes));
    for (const Sizes& sizes : message_sizes) {
        const MessageSchema* schema = find_schema(sizes.code);
        ASSERT_NE(schema, nullptr) << rtrans_name(sizes.code);
        EXPECT_EQ(schema->sender, sizes.request == 0 ? Sender::server : Sender::client) << rtrans_name(sizes.code);
        if (sizes.request != 0) {
            EXPECT_EQ(schema->fixed_size(Direction::request), sizes.request) << rtrans_name(sizes.code);
        }
        EXPECT_EQ(schema->fixed_size(Direction::reply), sizes.reply) << rtrans_name(sizes.code);
    }
    EXPECT_EQ(find_schema(114), nullptr); // a call-back that the client does not serve
    EXPECT_EQ(find_schema(219), nullptr);
    EXPECT_STREQ(rtrans_name(106), "PROC_SETMEM");
    EXPECT_STREQ(rtrans_name(219), "UNKNOWN RTRANS code");
    EXPECT_STREQ(robj_name(18), "EVALUATORCLNT");
    EXPECT_STREQ(robj_name(19), "UNKNOWN ROBJ code");
}

TEST(RemoteProtocol, EveryRequestAndReplyComesBackAsItWasWritten)
{
    for (const MessageSchema& schema : all_schemas())
        for (Direction direction : {Direction::request, Direction::reply})
            for (uint32_t variant : {0u, 1u, 2u}) {
                SampleMessage message = sample(schema, direction, variant);
                Decoded decoded = decode_packet(message.packet);
                ASSERT_EQ(decoded.status, DecodeStatus::ok)
                    << rtrans_name(static_cast<uint32_t>(schema.code)) << ": " << decoded.problem;
                const RPacket& packet = *decoded.packet;
                EXPECT_EQ(packet.header().objectType, static_cast<uint32_t>(schema.object));
                EXPECT_EQ(packet.header().objectId, 1000 + variant);
                EXPECT_EQ(packet.header().sequence, 7 + variant);
                EXPECT_EQ(packet.header().direction, direction);
                ASSERT_EQ(packet.field_count(), message.words.size());
                for (size_t i = 0; i < message.words.size(); ++i) {
                    if (!is_item(schema.fields(direction)[i])) {
                        EXPECT_EQ(packet.word(i), message.words[i]);
                    } else if (schema.fields(direction)[i] == FieldKind::text) {
                        ASSERT_EQ(packet.text(i).has_value(), message.items[i].has_value());
                        if (message.items[i]) {
                            EXPECT_EQ(*packet.text(i), platform::as_text(*message.items[i]));
                        }
                    } else {
                        ASSERT_EQ(packet.item(i).has_value(), message.items[i].has_value());
                        if (message.items[i]) {
                            // Buffers come back padded to whole words, records at their own size.
                            const Bytes& sent = *message.items[i];
                            FieldKind kind = schema.fields(direction)[i];
                            bool record = record_bytes(kind) != 0 && kind != FieldKind::option;
                            ASSERT_EQ(packet.item(i)->size(), record ? sent.size() : (sent.size() + 3) / 4 * 4);
                            EXPECT_THAT(packet.item(i)->first(sent.size()), testing::ElementsAreArray(sent));
                        }
                    }
                }
            }
}

// Every message that has a variable part, with the fields that refer to its items: offset and what the item holds.
enum class Holds { text, bytes, position, option, value, completion, registers, exception };
struct ItemField {
    uint32_t offset;
    Holds holds;
};
struct VariableLayout {
    RTrans code;
    std::vector<ItemField> request;
    std::vector<ItemField> reply;
};

const std::vector<VariableLayout>& variable_layouts()
{
    using enum RTrans;
    using H = Holds;
    static const std::vector<VariableLayout> layouts = {
        {INSPECT_CHANGEINSPECTVALUE, {{48, H::text}}, {}},
        {INSPECT_CHANGEPROPERTYVALUE, {{48, H::text}}, {}},
        {INSPECT_ERRSTR, {}, {{44, H::text}}},
        {INSPECT_GETMEMBER, {}, {{44, H::text}, {48, H::text}, {52, H::text}}},
        {INSPECT_GETMETH, {}, {{44, H::text}, {48, H::text}, {52, H::text}}},
        {INSPECT_GETPROPERTY, {}, {{44, H::text}, {48, H::text}, {52, H::text}}},
        {INSPECT_ORIGINALSTRING, {}, {{44, H::text}}},
        {INSPECT_TITLELINE, {}, {{44, H::text}}},
        {INSPECT_TYPENAME, {}, {{44, H::text}}},
        {INSPECT_VALUE, {}, {{44, H::text}}},
        {PROCCLNT_ADDRTOSTRING, {}, {{44, H::text}}},
        {PROC_DISASMAT, {}, {{52, H::text}}},
        {PROC_FINDLINECODES, {{44, H::position}}, {}},
        {PROC_GETLINKNAME, {}, {{44, H::text}}},
        {PROC_GETMEM, {}, {{48, H::bytes}}},
        {PROC_GETNEARESTSYMNAME, {}, {{44, H::text}}},
        {PROC_GETOPT, {{44, H::option}}, {{52, H::value}}},
        {PROC_GETEVALUATORIDS, {}, {{48, H::bytes}}},
        {PROC_RESTART, {{44, H::text}}, {}},
        {PROC_SETMEM, {{52, H::bytes}}, {}},
        {PROC_SETOPT, {{44, H::option}}, {}},
        {SESSIONCLNT_APICOMPLETE, {{44, H::completion}, {48, H::text}, {52, H::text}}, {}},
        {SESSIONCLNT_OSPROCITER, {{44, H::text}}, {}},
        {SESSION_CREATEPROCESS, {{52, H::text}, {56, H::text}, {60, H::text}, {64, H::text}}, {}},
        {SRCBKPTCLNT_GETFN, {}, {{44, H::text}}},
        {SRCBKPT_GETLOCS, {}, {{48, H::bytes}}},
        {LINKUNITCLNT_COMPUNITINFO, {{44, H::text}}, {}},
        {LINKUNITCLNT_ENTRYPOINTINFO, {{44, H::text}}, {}},
        {LINKUNIT_GETFILENAME, {}, {{44, H::text}}},
        {LINKUNIT_GETFILEINDEX, {{44, H::text}}, {}},
        {LINKUNIT_MODULENAME, {}, {{44, H::text}}},
        {LINKUNIT_PATHNAME, {}, {{44, H::text}}},
        {LINKUNIT_SETFILENAME, {{48, H::text}}, {}},
        {TCONTEXT_REGS, {}, {{44, H::registers}}},
        {THREAD_EVALCONDITION, {{44, H::text}, {48, H::text}}, {}},
        {THREAD_EVALUATE, {{44, H::text}, {68, H::text}}, {{44, H::text}}},
        {THREAD_FAULTSTRING, {}, {{44, H::text}}},
        {THREAD_GETCALLHEADER, {}, {{44, H::text}}},
        {THREAD_MODIFY, {{44, H::text}}, {{44, H::text}}},
        {THREAD_NEWINSP, {{44, H::text}, {48, H::position}}, {}},
        {THREAD_NEWINSPLOCALS, {{44, H::position}}, {}},
        {THREAD_THREADOSINFO, {}, {{60, H::exception}}},
        {EVALUATOR_GETLINKUNITIDS, {}, {{48, H::bytes}}},
        {EVALUATOR_ISCLASSDERIVED, {{44, H::text}, {48, H::text}}, {}},
    };
    return layouts;
}

// The data of one item: a text with its terminator, a record of its own size, or a few bytes; none for a null one.
std::optional<Bytes> item_data(const ItemField& field, bool nulls)
{
    const bool nullable = field.holds == Holds::text || field.holds == Holds::bytes || field.holds == Holds::position ||
                          field.holds == Holds::value;
    if (nulls && nullable)
        return std::nullopt;
    size_t size = 0;
    switch (field.holds) {
    case Holds::text: {
        std::string text = "field at " + std::to_string(field.offset);
        Bytes data(text.begin(), text.end());
        data.push_back(0);
        return data;
    }
    case Holds::bytes: size = 7; break;
    case Holds::position: size = 12; break;
    case Holds::option: size = 24; break;
    case Holds::value: size = 8; break;
    case Holds::completion: size = 48; break;
    case Holds::registers: size = 174; break;
    case Holds::exception: size = 84; break;
    }
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(field.offset + i);
    return data;
}

// A packet as the protocol lays it out, written word by word without the codec: the header, the fixed fields (an
// item's field holds its length, or -4 when null), and a variable part whose head counts the bytes of its items
// alone. `junk` fills what the protocol leaves to the sender: its own words, the capacity and the padding.
Bytes laid_out(const MessageSchema& schema, Direction direction, const std::vector<ItemField>& items, bool nulls,
               uint8_t junk)
{
    const uint32_t fixed = schema.fixed_size(direction);
    Bytes fixedPart(fixed, 0);
    Bytes itemBytes;
    for (const ItemField& field : items) {
        std::optional<Bytes> data = item_data(field, nulls);
        const uint32_t length = data ? 4 + static_cast<uint32_t>((data->size() + 3) / 4 * 4) : 0xFFFFFFFC;
        platform::store<uint32_t>(&fixedPart[field.offset], length);
        Bytes item(4);
        platform::store<uint32_t>(item.data(), field.offset);
        if (data) {
            item.insert(item.end(), data->begin(), data->end());
            item.resize(4 + (data->size() + 3) / 4 * 4, junk);
        }
        itemBytes.insert(itemBytes.end(), item.begin(), item.end());
    }
    const auto used = static_cast<uint32_t>(itemBytes.size());
    const uint32_t flags = schema.code == RTrans::SESSION_CREATEPROCESS && direction == Direction::request ? 1 : 0;
    const uint32_t words[] = {junk * 0x01010101u,
                              junk * 0x01010101u,
                              1,
                              static_cast<uint32_t>(schema.object),
                              77,
                              static_cast<uint32_t>(direction),
                              static_cast<uint32_t>(schema.code),
                              5,
                              flags,
                              fixed,
                              used + 16};
    for (size_t i = 0; i < std::size(words); ++i)
        platform::store<uint32_t>(&fixedPart[4 * i], words[i]);
    Bytes packet = fixedPart;
    const uint32_t head[] = {junk * 0x01010101u, junk * 0x01010101u, used + junk, used};
    for (uint32_t word : head)
        for (int b = 0; b < 4; ++b)
            packet.push_back(static_cast<uint8_t>(word >> (8 * b)));
    packet.insert(packet.end(), itemBytes.begin(), itemBytes.end());
    return packet;
}

// The same packet through the codec, with the fixed words that are not items set to zero.
std::optional<Bytes> written(const MessageSchema& schema, Direction direction, const std::vector<ItemField>& items,
                             bool nulls)
{
    PacketWriter writer(schema.code, direction, 77, 5);
    uint32_t offset = headerSize;
    for (FieldKind kind : schema.fields(direction)) {
        auto field = std::find_if(items.begin(), items.end(), [&](const ItemField& f) { return f.offset == offset; });
        offset += 4;
        if (field == items.end()) {
            writer.word(0);
            continue;
        }
        std::optional<Bytes> data = item_data(*field, nulls);
        if (kind == FieldKind::text)
            writer.text(data ? std::optional<std::string_view>(platform::as_text(*data).substr(0, data->size() - 1))
                             : std::nullopt);
        else
            writer.item(data ? std::optional<ByteSpan>(ByteSpan(*data)) : std::nullopt);
    }
    return writer.finish();
}

// What the sender may fill as it likes: its own words in both heads, the capacity and the padding.
Bytes without_senders_words(Bytes packet, const std::vector<ItemField>& items, bool nulls)
{
    const uint32_t fixed = load<uint32_t>(&packet[36]);
    std::fill(packet.begin(), packet.begin() + 8, 0);
    std::fill(packet.begin() + fixed, packet.begin() + fixed + 12, 0);
    size_t at = fixed + 16;
    for (const ItemField& field : items) {
        std::optional<Bytes> data = item_data(field, nulls);
        const size_t size = data ? data->size() : 0;
        const size_t padded = (size + 3) / 4 * 4;
        std::fill(packet.begin() + static_cast<ptrdiff_t>(at + 4 + size),
                  packet.begin() + static_cast<ptrdiff_t>(at + 4 + padded), 0);
        at += 4 + padded;
    }
    return packet;
}

TEST(RemoteProtocol, EveryVariablePartIsLaidOutAsTheProtocolSays)
{
    std::map<uint32_t, const VariableLayout*> layouts;
    for (const VariableLayout& layout : variable_layouts())
        layouts[static_cast<uint32_t>(layout.code)] = &layout;
    for (const MessageSchema& schema : all_schemas()) {
        const char* name = rtrans_name(static_cast<uint32_t>(schema.code));
        const VariableLayout* layout = layouts.contains(static_cast<uint32_t>(schema.code))
                                           ? layouts[static_cast<uint32_t>(schema.code)]
                                           : nullptr;
        for (Direction direction : {Direction::request, Direction::reply}) {
            static const std::vector<ItemField> none;
            const std::vector<ItemField>& items =
                layout ? (direction == Direction::request ? layout->request : layout->reply) : none;
            std::span<const FieldKind> fields = schema.fields(direction);
            ASSERT_EQ(static_cast<size_t>(std::count_if(fields.begin(), fields.end(), is_item)), items.size())
                << name << (direction == Direction::request ? " request" : " reply");
            if (items.empty())
                continue;
            for (bool nulls : {false, true}) {
                SCOPED_TRACE(std::string(name) + (direction == Direction::request ? " request" : " reply") +
                             (nulls ? " with null items" : ""));
                // What this end writes is the protocol's packet, byte for byte where the protocol fixes the bytes.
                std::optional<Bytes> ours = written(schema, direction, items, nulls);
                ASSERT_TRUE(ours);
                const Bytes expected = laid_out(schema, direction, items, nulls, 0);
                EXPECT_EQ(load<uint32_t>(&(*ours)[schema.fixed_size(direction) + 12]) + 16,
                          load<uint32_t>(&(*ours)[40]))
                    << "the variable size is the items' bytes and the head";
                EXPECT_THAT(without_senders_words(*ours, items, nulls),
                            testing::ElementsAreArray(without_senders_words(expected, items, nulls)));

                // And what the peer writes in the protocol's form, whatever it leaves in its own words, is read.
                const Bytes theirs = laid_out(schema, direction, items, nulls, 0xEE);
                Decoded decoded = decode_packet(theirs);
                ASSERT_EQ(decoded.status, DecodeStatus::ok) << decoded.problem;
                for (const ItemField& field : items) {
                    const size_t index = (field.offset - headerSize) / 4;
                    std::optional<Bytes> data = item_data(field, nulls);
                    std::optional<ByteSpan> got = decoded.packet->item(index);
                    ASSERT_EQ(got.has_value(), data.has_value()) << field.offset;
                    if (data) {
                        EXPECT_THAT(got->first(data->size()), testing::ElementsAreArray(*data)) << field.offset;
                    }
                }
            }
        }
    }
    EXPECT_EQ(layouts.size(), variable_layouts().size());
}

TEST(RemoteProtocol, SetMemOfTenBytesAndTheShapesOfItems)
{
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes packet = encode_set_mem(5, 9, 0x401000, ten).value();
    EXPECT_EQ(load<uint32_t>(&packet[24]), 106u);
    EXPECT_EQ(load<uint32_t>(&packet[36]), 56u);
    EXPECT_EQ(load<uint32_t>(&packet[40]), 32u);
    EXPECT_NE(load<uint32_t>(&packet[8]), 0u);
    EXPECT_EQ(load<uint32_t>(&packet[52]), 16u);      // the item's length: 4 + 10 rounded up
    EXPECT_EQ(load<uint32_t>(&packet[56 + 12]), 16u); // the bytes used: the item, without the head
    EXPECT_EQ(load<uint32_t>(&packet[56 + 16]), 52u);
    ASSERT_EQ(packet.size(), 56u + 32u);
    Decoded decoded = decode_packet(packet);
    ASSERT_EQ(decoded.status, DecodeStatus::ok);
    EXPECT_THAT(decoded.packet->item(2)->first(10), testing::ElementsAreArray(ten));

    // A null text is an item of its offset alone, with -4 in its field; an empty one holds its terminator.
    Bytes texts = PacketWriter(RTrans::THREAD_EVALCONDITION, Direction::request, 1, 1)
                      .text(std::nullopt)
                      .text("")
                      .word(0)
                      .finish()
                      .value();
    EXPECT_EQ(static_cast<int32_t>(load<uint32_t>(&texts[44])), -4);
    EXPECT_EQ(load<uint32_t>(&texts[48]), 8u);
    EXPECT_EQ(load<uint32_t>(&texts[40]), 16u + 4 + 8);
    decoded = decode_packet(texts);
    ASSERT_EQ(decoded.status, DecodeStatus::ok);
    EXPECT_EQ(decoded.packet->text(0), std::nullopt);
    EXPECT_EQ(decoded.packet->text(1), "");

    // A reply without items has no variable part.
    Bytes run = PacketWriter(RTrans::PROC_RUN, Direction::reply, 1, 1).status({}).result(0).finish().value();
    EXPECT_EQ(load<uint32_t>(&run[8]), 0u);
    EXPECT_EQ(load<uint32_t>(&run[40]), 0u);
    EXPECT_EQ(run.size(), 52u);

    // Only the two requests that start a process carry the flag.
    Bytes attach = PacketWriter(RTrans::SESSION_ATTACHPROCESS, Direction::request, 1, 1)
                       .word(3)
                       .word(0)
                       .word(4242)
                       .word(0)
                       .finish()
                       .value();
    EXPECT_EQ(load<uint32_t>(&attach[32]), 1u);
    EXPECT_EQ(load<uint32_t>(&run[32]), 0u);
}

TEST(RemoteProtocol, FieldsThatTheMessagesPlaceByRulesOfTheirOwn)
{
    // 79: the address, the text size and a zero; back come length, call flag, text and status.
    Bytes request = encode_disasm_at(2, 3, {0x401000, 2}, 80).value();
    Decoded disasm = decode_packet(request);
    ASSERT_EQ(disasm.status, DecodeStatus::ok);
    EXPECT_EQ(disasm.packet->word(0), 0x401000u);
    EXPECT_EQ(disasm.packet->word(1), 2u);
    EXPECT_EQ(disasm.packet->word(2), 80u);
    EXPECT_EQ(disasm.packet->word(3), 0u);
    Bytes reply = PacketWriter(RTrans::PROC_DISASMAT, Direction::reply, 2, 3)
                      .word(1)
                      .word(0)
                      .text("push ebp")
                      .status({})
                      .result(0)
                      .finish()
                      .value();
    disasm = decode_packet(reply);
    ASSERT_EQ(disasm.status, DecodeStatus::ok);
    EXPECT_EQ(disasm.packet->text(2), "push ebp");
    char small[5];
    copy_text(disasm.packet->text(2), small, sizeof small);
    EXPECT_STREQ(small, "push");

    // 179 sends an empty text where the operation has the caller's result buffer.
    Bytes condition_request = encode_eval_condition(4, 1, "i > 2", 100).value();
    Decoded condition = decode_packet(condition_request);
    ASSERT_EQ(condition.status, DecodeStatus::ok);
    EXPECT_EQ(condition.packet->text(0), "i > 2");
    EXPECT_EQ(condition.packet->text(1), "");
    EXPECT_EQ(condition.packet->word(2), 100u);

    // 130 answers the count before the status; 102, 111 and 146 have their status in the first field.
    DbkRet_t refused = DbkRet_t::err(DbkErr::unknownHost);
    Bytes listing = PacketWriter(RTrans::SESSION_ENUMERATEOSPROCS, Direction::reply, 0, 1)
                        .word(12)
                        .status(refused)
                        .result(0)
                        .finish()
                        .value();
    Decoded enumerated = decode_packet(listing);
    EXPECT_EQ(enumerated.packet->word(0), 12u);
    EXPECT_EQ(enumerated.packet->first_status(), refused);
    for (RTrans code : {RTrans::PROC_RUN, RTrans::PROC_STOP, RTrans::SRCBKPT_SETOPT}) {
        Bytes answer = PacketWriter(code, Direction::reply, 0, 1).status(refused).result(0).finish().value();
        EXPECT_EQ(decode_packet(answer).packet->first_status(), refused) << rtrans_name(static_cast<uint32_t>(code));
    }
}

TEST(RemoteProtocol, OptionsTravelWithTheValuesTheyPointAt)
{
    uint32_t mask = 0xC00;
    DbkOption set_mask{sizeof(DbkOption), DbkProcOpt::TRACED_EVENTS_MASK, reinterpret_cast<uintptr_t>(&mask)};
    std::optional<WireOption> wire = read_native_option(set_mask, OptionUse::set);
    ASSERT_TRUE(wire);
    std::optional<WireOption> back = decode_option_record(encode_option_record(*wire, OptionUse::set), OptionUse::set);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, 0xC00u);

    DbkExceptRange ranges[] = {{0xC0000005, 0xC0000005}, {0xE0000000, 0xEFFFFFFF}, {1, 2}};
    DbkRangeCount pair{0, 3}; // a set gives the count in the second word, as the local process reads it
    DbkOption set_ranges{sizeof(DbkOption), DbkProcOpt::FIRST_CHANCE_EXCPT, reinterpret_cast<uintptr_t>(&pair), nullptr,
                         ranges};
    back = decode_option_record(encode_option_record(*read_native_option(set_ranges, OptionUse::set), OptionUse::set),
                                OptionUse::set);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->ranges.size(), 3u);
    EXPECT_EQ(back->ranges[1].high, 0xEFFFFFFFu);

    // A get with room for two of the three ranges: the full count comes back, and two ranges.
    DbkExceptRange room[2] = {};
    DbkRangeCount asked{0, 2};
    DbkOption get_ranges{sizeof(DbkOption), DbkProcOpt::FIRST_CHANCE_EXCPT, reinterpret_cast<uintptr_t>(&asked),
                         nullptr, room};
    std::optional<WireOption> request = read_native_option(get_ranges, OptionUse::get);
    ASSERT_TRUE(request);
    std::optional<WireOption> received =
        decode_option_record(encode_option_record(*request, OptionUse::get), OptionUse::get);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->rangeCount.capacity, 2u);
    WireOption answer = *back;
    answer.rangeCount.count = static_cast<uint32_t>(back->ranges.size());
    answer.rangeCount.capacity = received->rangeCount.capacity;
    Bytes reply_bytes = encode_get_opt_reply(1, 1, answer, {}, 0).value();
    Decoded reply = decode_packet(reply_bytes);
    ASSERT_EQ(reply.status, DecodeStatus::ok);
    std::optional<WireOption> got = decode_get_opt_reply(*reply.packet);
    ASSERT_TRUE(got);
    ASSERT_TRUE(write_native_option(*got, get_ranges));
    EXPECT_EQ(asked.count, 3u);
    EXPECT_EQ(room[1].low, 0xE0000000u);

    const char* prefix = "$";
    DbkOption set_prefix{sizeof(DbkOption), DbkProcOpt::DISASM_HEX_CONST_OPTION, reinterpret_cast<uintptr_t>(&prefix)};
    back = decode_option_record(encode_option_record(*read_native_option(set_prefix, OptionUse::set), OptionUse::set),
                                OptionUse::set);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "$");

    DbkOption evaluator{sizeof(DbkOption), DbkProcOpt::EVALUATOR_OPTION, reinterpret_cast<uintptr_t>(&mask)};
    EXPECT_FALSE(read_native_option(evaluator, OptionUse::set));
    DbkOption short_record = set_mask;
    short_record.structSize = 20;
    EXPECT_FALSE(read_native_option(short_record, OptionUse::set));
}

TEST(RemoteProtocol, CompletionTextsTravelAsItemsAndTheInspectorAsItsId)
{
    char result_text[] = "42";
    DbkErrInfo info;
    info.status = DbkStatus::OK;
    info.kind = DbkErrInfoKind::EVAL_RESULT;
    info.deferredNumber = 17;
    info.payload.eval = {nullptr, result_text, {1, 2, 3, 4}};
    Bytes request = encode_api_complete(3, 8, wire_err_info(info, 0)).value();
    Decoded decoded = decode_packet(request);
    ASSERT_EQ(decoded.status, DecodeStatus::ok);
    WireErrInfo wire = decode_api_complete(*decoded.packet).value();
    EXPECT_EQ(wire.deferredNumber, 17u);
    EXPECT_EQ(wire.errorText, std::nullopt);
    EXPECT_EQ(wire.resultText, "42");
    EXPECT_THAT(wire.payload, ElementsAre(0, 0, 1, 2, 3, 4, 0));
    DbkErrInfo native = native_err_info(wire, nullptr);
    EXPECT_EQ(native.kind, DbkErrInfoKind::EVAL_RESULT);
    EXPECT_EQ(native.payload.eval.errorText, nullptr);
    EXPECT_STREQ(native.payload.eval.resultText, "42");
    EXPECT_EQ(native.payload.eval.words[3], 4u);

    // The answer to a call-back keeps what identifies its request, an ORB breakpoint's object type too.
    Bytes occurs = PacketWriter(RTrans::BKPTCLNT_WHENOCCURS, Direction::request, 12, 99)
                       .object_type(RObj::ORBEVBKPTCLNT)
                       .word(0)
                       .word(3)
                       .finish()
                       .value();
    Decoded call = decode_packet(occurs);
    ASSERT_EQ(call.status, DecodeStatus::ok);
    Bytes answer = PacketWriter::reply_to(call.header).word(1).result(0).finish().value();
    Decoded answered = decode_packet(answer);
    ASSERT_EQ(answered.status, DecodeStatus::ok);
    EXPECT_EQ(answered.header.objectType, static_cast<uint32_t>(RObj::ORBEVBKPTCLNT));
    EXPECT_EQ(answered.header.objectId, 12u);
    EXPECT_EQ(answered.header.sequence, 99u);
    EXPECT_EQ(answered.header.direction, Direction::reply);

    info.kind = DbkErrInfoKind::INSPECT_RESULT;
    info.payload.inspect.inspector = reinterpret_cast<IDbkInspect*>(&info); // never travels as a word
    request = encode_api_complete(3, 9, wire_err_info(info, 55)).value();
    wire = decode_api_complete(*decode_packet(request).packet).value();
    EXPECT_EQ(wire.payload[0], 55u);
}

Bytes array_reply(RTrans code, uint32_t count, uint32_t carried)
{
    Bytes words;
    for (uint32_t i = 0; i < carried; ++i)
        for (int b = 0; b < 4; ++b)
            words.push_back(static_cast<uint8_t>(b == 0 ? 10 + i : 0));
    PacketWriter writer(code, Direction::reply, 1, 1);
    writer.word(count).item(ByteSpan(words)).word(count);
    if (code == RTrans::PROC_GETEVALUATORIDS)
        writer.word(0);
    return writer.result(0).finish().value();
}

TEST(RemoteProtocol, ReturnedCountsAreClampedToTheCallersBufferAndMustFitTheirItems)
{
    uint32_t out[2] = {};
    Bytes fitting = array_reply(RTrans::SRCBKPT_GETLOCS, 5, 2);
    Decoded fits = decode_packet(fitting);
    std::optional<ArrayAnswer> answer = copy_word_array(*fits.packet, out);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reportedCount, 5u);
    EXPECT_EQ(answer->copied, 2u);
    EXPECT_THAT(out, ElementsAre(10, 11));
    Bytes too_short = array_reply(RTrans::EVALUATOR_GETLINKUNITIDS, 2, 1);
    Decoded short_item = decode_packet(too_short);
    EXPECT_FALSE(copy_word_array(*short_item.packet, out));

    uint8_t memory[4] = {};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto memory_reply = [&](uint32_t count) {
        return PacketWriter(RTrans::PROC_GETMEM, Direction::reply, 1, 1)
            .word(0)
            .item(ByteSpan(eight))
            .word(count)
            .status({})
            .result(0)
            .finish()
            .value();
    };
    Bytes three = memory_reply(3);
    EXPECT_EQ(copy_memory(*decode_packet(three).packet, memory), 3u);
    EXPECT_THAT(memory, ElementsAre(1, 2, 3, 0));
    Bytes eight_counted = memory_reply(8);
    EXPECT_FALSE(copy_memory(*decode_packet(eight_counted).packet, memory)); // more than was asked for

    // The thread's exception record must come with its reply.
    DbkExceptionInfo exception{};
    exception.exceptionCode = 0xC0000005;
    exception.firstChance = 1;
    Bytes record = encode_exception_info(exception);
    Bytes info = PacketWriter(RTrans::THREAD_THREADOSINFO, Direction::reply, 1, 1)
                     .word(8)
                     .word(0x1234)
                     .word(0)
                     .word(0)
                     .item(ByteSpan(record))
                     .word(0)
                     .status({})
                     .result(0)
                     .finish()
                     .value();
    DbkExceptionInfo copy;
    DbkThreadOsInfo os = decode_thread_os_info(*decode_packet(info).packet, copy).value();
    EXPECT_EQ(os.osThreadId, 0x1234u);
    EXPECT_EQ(os.threadExceptInfo, &copy);
    EXPECT_EQ(copy.exceptionCode, 0xC0000005u);
    const uint8_t unterminated[2] = {'a', 'b'};
    EXPECT_FALSE(PacketWriter(RTrans::PROC_RESTART, Direction::request, 1, 1).item(ByteSpan(unterminated)).finish());
    EXPECT_FALSE(PacketWriter(RTrans::THREAD_THREADOSINFO, Direction::reply, 1, 1)
                     .word(0)
                     .word(0)
                     .word(0)
                     .word(0)
                     .item(std::nullopt)
                     .word(0)
                     .status({})
                     .result(0)
                     .finish());

    DbkRegisterBlock registers{};
    registers.Eip = 0x401234;
    registers.SegGs = 0x2B;
    registers.ST0[9] = 0x40;
    registers.FloatSave[111] = 7;
    DbkRegisterBlock again = decode_registers(encode_registers(registers));
    EXPECT_EQ(again.Eip, 0x401234u);
    EXPECT_EQ(again.SegGs, 0x2B);
    EXPECT_EQ(again.ST0[9], 0x40);
    EXPECT_EQ(again.FloatSave[111], 7);
}

struct Damage {
    const char* what;
    void (*apply)(Bytes&, std::mt19937&);
};

const Damage damages[] = {
    {"truncated", [](Bytes& p, std::mt19937& random) { p.resize(random() % p.size()); }},
    {"byte flipped",
     [](Bytes& p, std::mt19937& random) {
         for (int i = 1 + random() % 3; i > 0; --i)
             p[random() % p.size()] ^= static_cast<uint8_t>(1 + random() % 255);
     }},
    {"word replaced",
     [](Bytes& p, std::mt19937& random) {
         constexpr uint32_t values[] = {0, 4, 0xFFFFFFFC, 0x7FFFFFFF, 0x80000000, 44, 0xFFFFFFFF};
         size_t at = (random() % (p.size() / 4)) * 4;
         platform::store<uint32_t>(&p[at], values[random() % std::size(values)]);
     }},
    {"grown", [](Bytes& p, std::mt19937& random) { p.resize(p.size() + 1 + random() % 64, 0xAB); }},
};

// Whatever a decoder accepts, the readers of its fields must take without reading outside the packet.
void read_everything(const RPacket& packet)
{
    for (size_t i = 0; i < packet.field_count(); ++i) {
        if (packet.schema().fields(packet.header().direction)[i] == FieldKind::text)
            (void)packet.text(i);
        else if (std::optional<ByteSpan> data = packet.item(i))
            (void)std::count(data->begin(), data->end(), 0);
    }
    uint32_t words[4];
    uint8_t bytes[16];
    (void)copy_word_array(packet, words);
    (void)copy_memory(packet, bytes);
    (void)decode_get_opt_reply(packet);
    (void)decode_api_complete(packet);
    DbkExceptionInfo copy;
    (void)decode_thread_os_info(packet, copy);
    if (packet.code() == RTrans::PROC_SETOPT && packet.header().direction == Direction::request)
        (void)decode_option_record(*packet.item(0), OptionUse::set);
}

TEST(RemoteProtocol, DamagedPacketsAreRefusedOrReadSafely)
{
    std::mt19937 random(20260101);
    int refused = 0;
    int decoded = 0;
    for (const MessageSchema& schema : all_schemas())
        for (Direction direction : {Direction::request, Direction::reply})
            for (uint32_t variant = 0; variant < 3; ++variant) {
                SampleMessage message = sample(schema, direction, variant);
                for (const Damage& damage : damages)
                    for (int round = 0; round < 300; ++round) {
                        Bytes damaged = message.packet;
                        damage.apply(damaged, random);
                        Decoded result = decode_packet(damaged);
                        if (result.status == DecodeStatus::ok) {
                            ++decoded;
                            read_everything(*result.packet);
                        } else if (result.status == DecodeStatus::malformed) {
                            ++refused;
                            EXPECT_FALSE(result.problem.empty());
                        }
                        if (damaged.size() >= headerSize)
                            (void)decode_header(damaged);
                    }
            }
    // Both outcomes occur: a flipped byte inside a word's value is sound, a cut is not.
    EXPECT_GT(refused, 10000);
    EXPECT_GT(decoded, 1000);
}

} // namespace
} // namespace qz::dbk::remote

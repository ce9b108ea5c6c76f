#include "support/dkorbev41/orb_event_wire.h"

namespace qz::orbev {

using platform::ByteReader;
using platform::Bytes;
using platform::ByteSpan;
using platform::ByteWriter;

constexpr uint32_t valid_text_words =
    ((1u << (OrbEventInfo::first_word + OrbEventInfo::word_count)) - 1) & ~((1u << OrbEventInfo::first_word) - 1);

Bytes encode_frame(FrameType type, const Bytes& body)
{
    ByteWriter writer;
    writer.u32(static_cast<uint32_t>(type));
    writer.u32(static_cast<uint32_t>(body.size()));
    writer.bytes(body);
    return writer.data();
}

std::optional<FrameHeader> decode_frame_header(ByteSpan header)
{
    ByteReader reader(header);
    const uint32_t type = reader.u32();
    const uint32_t size = reader.u32();
    if (!reader.ok() || type < static_cast<uint32_t>(FrameType::hello) ||
        type > static_cast<uint32_t>(FrameType::go_on) || size > max_frame_body)
        return std::nullopt;
    return FrameHeader{static_cast<FrameType>(type), size};
}

Bytes encode_hello(const Hello& hello)
{
    ByteWriter writer;
    writer.u32(hello.process_id);
    writer.u32(hello.thread_id);
    writer.counted(hello.host);
    return writer.data();
}

std::optional<Hello> decode_hello(ByteSpan body)
{
    ByteReader reader(body);
    Hello hello;
    hello.process_id = reader.u32();
    hello.thread_id = reader.u32();
    hello.host = reader.counted();
    if (!reader.ok() || !reader.at_end())
        return std::nullopt;
    return hello;
}

Bytes encode_event(const OrbEventInfo& event)
{
    ByteWriter writer;
    writer.u32(event.kind);
    writer.u32(event.process_id);
    writer.u32(event.thread_id);
    uint32_t text_words = 0;
    for (int number = OrbEventInfo::first_word; number < OrbEventInfo::first_word + OrbEventInfo::word_count; ++number)
        if (event.word(number).text)
            text_words |= 1u << number;
    writer.u32(text_words);
    std::string texts;
    for (const OrbEventWord& word : event.words) {
        if (!word.text) {
            writer.u32(word.number);
            continue;
        }
        const std::string_view text = std::string_view(word.text).substr(0, max_event_text);
        writer.u32(static_cast<uint32_t>(text.size()));
        texts += text;
    }
    writer.text(texts);
    return writer.data();
}

bool decode_event(ByteSpan body, DecodedEvent& event)
{
    ByteReader reader(body);
    event.info = {};
    event.info.kind = reader.u32();
    event.info.process_id = reader.u32();
    event.info.thread_id = reader.u32();
    const uint32_t text_words = reader.u32();
    uint32_t values[OrbEventInfo::word_count];
    for (uint32_t& value : values)
        value = reader.u32();
    if (!reader.ok() || event.info.kind > last_event_kind || (text_words & ~valid_text_words))
        return false;
    for (int index = 0; index < OrbEventInfo::word_count; ++index) {
        OrbEventWord& word = event.info.words[index];
        if (!(text_words & (1u << (OrbEventInfo::first_word + index)))) {
            word.number = values[index];
            event.texts[index].clear();
            continue;
        }
        if (values[index] > max_event_text)
            return false;
        const std::string_view text = reader.text(values[index]);
        if (!reader.ok() || text.find('\0') != std::string_view::npos)
            return false;
        event.texts[index] = text;
    }
    if (!reader.at_end())
        return false;
    for (int index = 0; index < OrbEventInfo::word_count; ++index)
        if (text_words & (1u << (OrbEventInfo::first_word + index)))
            event.info.words[index].text = event.texts[index].c_str();
    return true;
}

} // namespace qz::orbev

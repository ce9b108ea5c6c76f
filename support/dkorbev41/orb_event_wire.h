// What travels between an ORB program and the event listener: frames of a type and a body, little-endian.
//
//   hello     program -> listener   process id, thread id, host name (a length byte and the text)
//   attached  listener -> program   nothing: the debugger has seen the program thread
//   event     program -> listener   kind, process id, thread id, a bit for each word 3 to 9 that is a text, then for
//                                   each of those words its number or its text's length, then the texts in word order
//   go_on     listener -> program   the number of the event, counted from 1 on the connection
//
// A frame that breaks these rules ends the connection.
#pragma once

#include "platform/bytes.h"
#include "support/dkorbev41/orb_event_library.h"

#include <optional>
#include <string>

namespace qz::orbev {

enum class FrameType : uint32_t { hello = 1, attached, event, go_on };

constexpr size_t frame_header_size = 8;
constexpr uint32_t max_frame_body = 16 * 1024;
constexpr uint32_t max_event_text = 4096;

struct FrameHeader {
    FrameType type;
    uint32_t body_size;
};

platform::Bytes encode_frame(FrameType type, const platform::Bytes& body);
// Nothing for an unknown type or a body over the limit.
std::optional<FrameHeader> decode_frame_header(platform::ByteSpan header);

struct Hello {
    uint32_t process_id = 0;
    uint32_t thread_id = 0;
    std::string host;
};
platform::Bytes encode_hello(const Hello& hello);
std::optional<Hello> decode_hello(platform::ByteSpan body);

// A missing text (a null text word) travels as a number.
platform::Bytes encode_event(const OrbEventInfo& event);

// A decoded event keeps its texts; `info` points into them, so the record must not be copied apart from its texts.
struct DecodedEvent {
    OrbEventInfo info;
    std::string texts[OrbEventInfo::word_count];
};
// Fills `event`; false for a malformed body or a kind above the last.
bool decode_event(platform::ByteSpan body, DecodedEvent& event);

} // namespace qz::orbev

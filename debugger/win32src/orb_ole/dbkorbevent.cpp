// Which words of an ORB event are texts, by kind. The event thread's copy, the event log and the event's own text
// all read this one table, so that none of them takes a number for a text or leaves a text behind.
#include "debugger/win32src/orb_ole/dbkorbevent.h"

#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbkresources.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace qz::dbk {
namespace {

constexpr uint32_t words(std::initializer_list<int> numbers)
{
    uint32_t mask = 1u << 3; // the machine name
    for (int number : numbers)
        mask |= 1u << number;
    return mask;
}

// By kind: interface, object and operation of a client request (and its exception when it failed); the texts that
// a reply shows; the forwarding object reference; interface, object and operation on the server side; the
// interface, object and object reference of a binding.
constexpr uint32_t text_words[] = {
    words({4, 5, 6}),    // ClientPrepareRequest
    words({4, 5, 6}),    // ClientSendRequest
    words({4, 5, 6, 8}), // ClientSendRequestFailed
    words({4, 5, 6}),    // ClientSendRequestSucceeded
    words({4, 5, 8}),    // ClientReceiveReply
    words({4, 5, 7}),    // ClientReceiveReplyFailed
    words({4, 5, 6}),    // ClientExceptionOccurred
    words({}),           // ServerLocate
    words({}),           // ServerLocateSucceeded
    words({5}),          // ServerLocateForwarded
    words({}),           // ServerLocateFailed
    words({4, 5, 7}),    // ServerReceiveRequest
    words({4, 5, 7}),    // ServerPrepareReply
    words({4, 5, 8}),    // ServerSendReply
    words({4, 5, 8, 9}), // ServerSendReplyFailed
    words({4, 5, 7}),    // ServerRequestCompleted
    words({5}),          // ServerExceptionOccurred
    words({}),           // ServerShutdown
    words({4, 5, 6}),    // Bind
    words({4, 5, 6}),    // BindFailed
    words({4, 5, 6}),    // BindSucceeded
    words({4, 5, 6}),    // Rebind
    words({4, 5, 6}),    // RebindFailed
    words({4, 5, 6}),    // RebindSucceeded
    words({4, 5, 6}),    // BindExceptionOccurred
};

// The texts of the string ids 1 to 40: the formats (2 to 14), the suffix (15) and the kinds' names (16 to 40). The
// formats of a reply, a failed reply and a request that the server received or completed show the words that those
// kinds pass, in the order in which they pass them. The kinds' names here are what the user reads, and a resource
// library may replace them; the trace names of the kinds are a table of their own, which keeps its spelling whatever
// the user's texts say (this one reads "ClientRecieveREply" where the trace reads "ClientReceiveReply").
constexpr const char* builtin_texts[] = {
    "",
    "%s: request: %ld, operation %s, interface: %s, object: %s",
    "%s: request: %ld, operation %s, interface: %s, object: %s, exception: %s",
    "%s: request: %ld, interface: %s, object: %s",
    "%s: request: %ld, interface: %s, object: %s, reply: %ld",
    "%s: request: %ld, interface: %s, object: %s, reply: %ld, exception: %s",
    "%s: request: %ld, interface: %s, object: %s, exception: %s",
    "%s: request: %ld, operation %s, interface: %s, object: %s",
    "%s: request: %ld",
    "%s: request: %ld, ior: %s",
    "%s: request: %ld, operation %s, interface: %s, object: %s, reply: %ld",
    "%s: request: %ld, operation %s, interface: %s, object: %s, reply: %ld, exception: %s",
    "%s: reason: %ld",
    "%s: interface: %s, object: %s, ior: %s",
    ", machine: %s, process: %ld, thread: %ld",
    "ClientPrepareRequest",
    "ClientSendRequest",
    "ClientSendRequestFailed",
    "ClientSendRequestSucceeded",
    "ClientRecieveREply",
    "ClientReceiveReplyFailed",
    "ClientExceptionOccurred",
    "ServerLocate",
    "ServerLocateSucceeded",
    "ServerLocateForwarded",
    "ServerLocateFailed",
    "ServerReceiveRequest",
    "ServerPrepareReply",
    "ServerSendReply",
    "ServerSendReplyFailed",
    "ServerRequestCompleted",
    "ServerExceptionOccurred",
    "ServerShutdown",
    "Bind",
    "BindFailed",
    "BindSucceeded",
    "Rebind",
    "RebindFailed",
    "RebindSucceeded",
    "BindExceptionOccurred",
};
constexpr uint32_t suffix_id = 15;
constexpr uint32_t first_name_id = 16;

// How a kind's text is made: its format, or `otherFormat` when the word `choice` holds an empty text, and the words
// that follow the name. A kind without a format has format 0.
struct KindFormat {
    uint32_t format;
    uint32_t otherFormat;
    int choice;
    std::initializer_list<int> words;
};

const KindFormat& kind_format(uint32_t kind)
{
    static const KindFormat none{0, 0, 0, {}};
    static const KindFormat request{2, 2, 0, {7, 6, 4, 5}};
    static const KindFormat failedRequest{3, 2, 8, {7, 6, 4, 5, 8}};
    static const KindFormat reply{6, 5, 8, {6, 4, 5, 7, 8}};
    static const KindFormat failedReply{7, 4, 7, {6, 4, 5, 7}};
    static const KindFormat locate{9, 9, 0, {4}};
    static const KindFormat forwarded{10, 10, 0, {4, 5}};
    static const KindFormat received{8, 8, 0, {6, 7, 4, 5}};
    static const KindFormat prepared{11, 11, 0, {6, 7, 4, 5, 8}};
    static const KindFormat sent{11, 11, 0, {6, 8, 4, 5, 7}};
    static const KindFormat failedSend{12, 11, 9, {6, 8, 4, 5, 7, 9}};
    static const KindFormat shutdown{13, 13, 0, {4}};
    static const KindFormat bind{14, 14, 0, {4, 5, 6}};
    static const KindFormat* const by_kind[] = {
        &request,   &request, &failedRequest, &request,  &reply, &failedReply, &request,  &locate, &locate,
        &forwarded, &locate,  &received,      &prepared, &sent,  &failedSend,  &received, &none,   &shutdown,
        &bind,      &bind,    &bind,          &bind,     &bind,  &bind,        &bind};
    return kind < std::size(by_kind) ? *by_kind[kind] : none;
}

// The conversions of a format, as their letters ("sds" for "%s %ld %s").
std::string conversions(std::string_view format)
{
    std::string letters;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.lh", format[j]))
            ++j;
        if (j < format.size())
            letters.push_back(format[j] == 's' ? 's' : format[j] == '%' ? '%' : 'd');
        i = j;
    }
    return letters;
}

// The texts of the ids, from the resource library where its text has the conversions of the built-in one.
const char* orb_text(uint32_t id)
{
    static ResStringTable table(1, std::size(builtin_texts), builtin_texts, &loadResourceDll());
    const char* text = table.get(id);
    const char* builtin = builtin_texts[id - 1];
    return conversions(text) == conversions(builtin) ? text : builtin;
}

struct Value {
    const char* text;
    uint32_t number;
};

// Writes a format with its values: %s takes a text, any other conversion a number, each in turn; a conversion past
// the last value writes nothing.
void put_formatted(std::string& out, std::string_view format, std::span<const Value> values)
{
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.lh", format[j]))
            ++j;
        if (j == format.size())
            break;
        const char letter = format[j];
        i = j;
        if (letter == '%') {
            out.push_back('%');
            continue;
        }
        if (next == values.size())
            continue;
        const Value& value = values[next++];
        if (letter == 's') {
            out += value.text ? value.text : "";
        } else {
            char digits[16];
            std::snprintf(digits, sizeof digits, letter == 'x' ? "%x" : letter == 'u' ? "%u" : "%d", value.number);
            out += digits;
        }
    }
}

Value value_of(const DbkOrbEvent& event, int number)
{
    const DbkOrbEvent::Word& word = event.word(number);
    const bool isText = (orbEventTextWords(event.kind) & 1u << number) != 0;
    return {isText ? (word.text ? word.text : "") : nullptr, word.number};
}

} // namespace

void OrbEventInfo::assign(const DbkOrbEvent& event)
{
    event_ = event;
    const uint32_t mask = orbEventTextWords(event.kind);
    for (int number = DbkOrbEvent::firstWord; number < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++number) {
        std::string& text = texts_[number - DbkOrbEvent::firstWord];
        if ((mask & 1u << number) == 0) {
            text.clear();
            event_.word(number).text = nullptr;
            continue;
        }
        text = event.word(number).text ? event.word(number).text : "";
        event_.word(number).text = text.c_str();
    }
}

void formatOrbEvent(const DbkOrbEvent& event, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = 0;
    const KindFormat& format = kind_format(event.kind);
    if (!dbkCheck(format.format != 0, "unknown orb event type"))
        return;
    std::vector<Value> values{{orb_text(first_name_id + event.kind), 0}};
    for (int number : format.words)
        values.push_back(value_of(event, number));
    const bool chosen = format.choice == 0 || *value_of(event, format.choice).text != 0;
    std::string text;
    put_formatted(text, orb_text(chosen ? format.format : format.otherFormat), values);
    const Value suffix[] = {value_of(event, 3), {nullptr, event.osProcessId}, {nullptr, event.osThreadId}};
    put_formatted(text, orb_text(suffix_id), suffix);
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

uint32_t orbEventTextWords(uint32_t kind)
{
    return kind < std::size(text_words) ? text_words[kind] : words({});
}

std::optional<PackedOrbEvent> packOrbEventStrings(const DbkOrbEvent& event, std::span<char> buffer)
{
    PackedOrbEvent packed{event, 0};
    uint32_t mask = orbEventTextWords(event.kind);
    if (!dbkCheck(std::popcount(mask) <= maximumOrbEventStrings, "nEvStrs <= ORBEV_MAX_EVSTRS"))
        return std::nullopt;
    for (int number = DbkOrbEvent::firstWord; number < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++number) {
        if ((mask & 1u << number) == 0)
            continue;
        const char* text = event.word(number).text ? event.word(number).text : "";
        size_t size = std::strlen(text) + 1;
        if (size > buffer.size() - packed.size)
            return std::nullopt;
        char* copy = buffer.data() + packed.size;
        std::memcpy(copy, text, size);
        packed.event.word(number).text = copy;
        packed.size += size;
    }
    return packed;
}

} // namespace qz::dbk

// Which words of an ORB event are texts, by kind. The event thread's copy, the event log and the event's own text
// all read this one table, so that none of them takes a number for a text or leaves a text behind.
#include "debugger/win32src/dbkorbevent.h"

#include "debugger/win32src/dbkassert.h"

#include <bit>
#include <cstring>
#include <iterator>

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

} // namespace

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

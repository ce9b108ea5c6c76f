// An ORB event as the kernel keeps it, the one table of which of its words are texts, and the packing of its texts
// into the event log.
//
// An event has a kind (0 to 24), the OS process and thread ids, and seven words, numbered 3 to 9 after their place in
// the record: word 3 is the machine name, and the meaning of the others depends on the kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qz::dbk {

struct DbkOrbEvent {
    static constexpr int firstWord = 3;
    static constexpr int wordCount = 7;

    // A word holds a text or a number, as orbEventTextWords says for its kind.
    struct Word {
        const char* text = nullptr;
        uint32_t number = 0;
    };

    uint32_t kind = 0;
    uint32_t osProcessId = 0;
    uint32_t osThreadId = 0;
    Word words[wordCount];

    Word& word(int number) { return words[number - firstWord]; }
    const Word& word(int number) const { return words[number - firstWord]; }
};

// The words of an event of that kind that hold texts, as bit (1 << word number); every kind has its machine name.
uint32_t orbEventTextWords(uint32_t kind);

constexpr int maximumOrbEventStrings = 8;

// Copies the event's texts one after another into `buffer`, each with its terminator (a missing text as an empty
// one), and returns the event with its text words pointing at the copies, and the bytes used. Nothing when they do
// not fit.
struct PackedOrbEvent {
    DbkOrbEvent event;
    size_t size;
};
std::optional<PackedOrbEvent> packOrbEventStrings(const DbkOrbEvent& event, std::span<char> buffer);

// An event that owns its texts: the text words of its kind point at its own copies (an absent text at an empty one),
// so that it outlives the call-back or the program memory that it came from.
class OrbEventInfo {
public:
    OrbEventInfo() = default;
    explicit OrbEventInfo(const DbkOrbEvent& event) { assign(event); }
    OrbEventInfo(const OrbEventInfo& other) { assign(other.event_); }
    OrbEventInfo& operator=(const OrbEventInfo& other)
    {
        if (this != &other)
            assign(other.event_);
        return *this;
    }

    void assign(const DbkOrbEvent& event);
    const DbkOrbEvent& event() const { return event_; }

private:
    DbkOrbEvent event_;
    std::array<std::string, DbkOrbEvent::wordCount> texts_;
};

// The event's text: its kind's format with its name and words, then the machine, process and thread, at most
// `size` - 1 characters and a terminator. Formats come from the kernel's resource library where it has them with the
// same conversions as the built-in ones, else they are the built-in ones. An unknown kind writes the empty text.
void formatOrbEvent(const DbkOrbEvent& event, char* buffer, size_t size);

} // namespace qz::dbk

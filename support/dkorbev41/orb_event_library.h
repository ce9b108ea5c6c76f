// The ORB event library: it listens for the ORB events of programs that the debugger does not control and hands each
// to the debugger's event thread, one call-back at a time for each delivering program thread.
//
// The debugger loads the library by name and calls `_orbEventListen` on a thread of its own; the call returns only
// when listening ends, after `_orbEventShutdown`. An ORB program reaches the listener through the object reference
// that the library gives the event thread (`objectReference`), and stays blocked in each event until the event
// thread's `newEvent` has returned. `orb_event_sender.h` is such a program's side.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qz::orbev {

// The kinds run from 0 (ClientPrepareRequest) to 24 (BindExceptionOccurred).
constexpr uint32_t last_event_kind = 24;

// One word of an event: a text, or a number when `text` is null.
struct OrbEventWord {
    const char* text = nullptr;
    uint32_t number = 0;
};

// The event record, words numbered as they travel: 0 kind, 1 process id, 2 thread id, 3 the machine name, 4 to 9 the
// kind's fields. The texts belong to the library and live only during the call-back that receives the record.
struct OrbEventInfo {
    static constexpr int first_word = 3;
    static constexpr int word_count = 7;

    uint32_t kind = 0;
    uint32_t process_id = 0;
    uint32_t thread_id = 0;
    OrbEventWord words[word_count];

    OrbEventWord& word(int number) { return words[number - first_word]; }
    const OrbEventWord& word(int number) const { return words[number - first_word]; }
};

// The debugger's event thread, as the library calls it. The slots keep this order; the destructor is never called by
// the library. `objectReference` comes first, once, as soon as the listener can be reached.
class OrbEventThread {
public:
    virtual ~OrbEventThread() = default;
    // A program thread has connected; the debugger may attach to the program before this returns.
    virtual void newInterceptor(uint32_t process_id, uint32_t thread_id, const char* host, int is_remote) = 0;
    // The program thread that raised the event waits until this returns. `source` names the sending peer.
    virtual void newEvent(uint32_t process_id, uint32_t thread_id, const char* source, const OrbEventInfo* event) = 0;
    virtual void trace(const char* format, std::va_list arguments) = 0;
    virtual void objectReference(const char* text) = 0;
};

// Where the listener listens, "address:port"; without it a free port of the loopback address. Only a numeric IPv4
// address is understood.
constexpr const char* address_variable = "DKORBEV41_ADDRESS";

} // namespace qz::orbev

extern "C" {
// Listens until `_orbEventShutdown`; the first two arguments are reserved and must be null. Answers 0 after a
// shutdown and -1 when it could not listen (traced). Every call-back has returned when it answers.
[[gnu::visibility("default")]] int _orbEventListen(void* reserved, void* reserved2, qz::orbev::OrbEventThread* thread);
// Ends every listening that is going on, without waiting for it; when none is, the next one ends at once. No new
// call-back starts after this, but one that is running is not cut short.
[[gnu::visibility("default")]] void _orbEventShutdown();
}

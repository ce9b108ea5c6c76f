// Events and critical sections with the semantics that the debugger kernel's threads rely on, on this host.
//
// An event is signalled or not. A manual-reset event stays signalled until someone resets it and releases every
// waiter; an automatic one releases one waiter and resets itself as it does. A critical section may be entered again
// by the thread that holds it and is free once that thread has left it as often as it entered.
//
// Every wait has a bound and says whether what it waited for came: a hang is a fault like a crash, and the caller
// decides what an overdue event means.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qz::platform {

using Milliseconds = std::chrono::milliseconds;

// How long a wait looks for what it waits for before it sleeps. The partner of a debugger's thread mostly answers
// within microseconds, sooner than a sleeping thread would be woken again on this host.
constexpr std::chrono::microseconds spin_before_sleep{50};

// Whether a processor stands idle, so that a thread that looks for its partner's answer keeps no runnable thread,
// the partner perhaps, from a processor. When every processor is taken, a waiter that looks or gives its time slice
// away delays the answer by a slice of whatever runs instead, while one that sleeps is woken at once. The answer is
// taken from the host's count of runnable threads at most every few milliseconds.
bool processors_to_spare();

// How soon the partner of one waiter has lately answered, which says whether the waiter looks for the answer before
// it sleeps. In a chain of hand-offs, as a step goes from the client thread to the event thread, on to the program and
// back, most waiters wait for a partner that itself waits for the next one in the chain, and their waits fill most of
// the time from one of their waits to the next. Only the waiter whose partner works on its answer now waits for less
// than half that time: it alone looks, and the others sleep at once and leave the processors to the threads that work.
// A waiter looks at its first wait and whenever its waits have lately been short again.
class AnswerTimes {
public:
    using Clock = std::chrono::steady_clock;

    // Starts a wait at `now`; whether it looks before it sleeps.
    bool start_wait(Clock::time_point now);
    // Ends the wait that started at `started`, answered or not.
    void end_wait(Clock::time_point started, Clock::time_point now);

private:
    // Means that weigh the latest waits most, in nanoseconds: how long the waits lasted, and how long it was from the
    // start of one to the start of the next.
    std::atomic<int64_t> waited_{0};
    std::atomic<int64_t> between_{0};
    std::atomic<int64_t> last_start_{0};
};

// One wait, timed for `times` from its start here to its end with this object.
class TimedWait {
public:
    explicit TimedWait(AnswerTimes& times)
        : times_(times), started_(AnswerTimes::Clock::now()), looks_(times.start_wait(started_))
    {
    }
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;
    ~TimedWait() { times_.end_wait(started_, AnswerTimes::Clock::now()); }

    // Whether the wait looks before it sleeps; it looks only while a processor is to spare as well.
    bool looks() const { return looks_; }

private:
    AnswerTimes& times_;
    const AnswerTimes::Clock::time_point started_;
    const bool looks_;
};

// Calls `done` until it is true or `budget` has passed; whether it came true. With no processor to spare it looks
// once.
template <class Done>
bool spin_until(Done done, std::chrono::nanoseconds budget)
{
    if (!processors_to_spare())
        return done();
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int round = 0; round < 64; ++round) {
            if (done())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause(); // lets the other hyperthread run while this one looks
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
        std::this_thread::yield(); // the partner may be waiting for this processor
    }
}

class Event {
public:
    enum class Reset { manual, automatic };

    explicit Event(Reset reset, bool signalled = false)
        : automatic_(reset == Reset::automatic), state_(signalled ? signalled_bit : 0)
    {
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool is_set() const;

    // True when the event was signalled within `bound`; an automatic event is reset by the waiter that it releases.
    [[nodiscard]] bool wait(Milliseconds bound);

private:
    static constexpr uint32_t signalled_bit = 1;
    static constexpr uint32_t one_waiter = 2; // the bits above the signal count the threads asleep in `wait`

    const bool automatic_;
    std::atomic<uint32_t> state_;
    AnswerTimes answer_times_; // of the threads that wait for this event, mostly one
};

// Events that a name finds, as one thread creates a completion event and another opens it by an agreed name. The
// table holds the events weakly: a name is free again once the last holder has let its event go.
std::shared_ptr<Event> create_named_event(std::string_view name, Event::Reset reset, bool signalled);
std::shared_ptr<Event> open_named_event(std::string_view name); // null when no such event lives

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Enters at once when this thread already holds the section; false when another holder kept it past `bound`.
    [[nodiscard]] bool enter(Milliseconds bound);
    [[nodiscard]] bool try_enter() { return enter(Milliseconds(0)); }
    // False, and nothing changes, when this thread does not hold the section.
    bool leave();

    bool held_by_this_thread() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
    int depth_of_this_thread() const { return held_by_this_thread() ? depth_ : 0; }

private:
    std::timed_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // written only by the owner
};

// Holds a critical section for its own lifetime, when it could enter it in time.
class CriticalSectionScope {
public:
    CriticalSectionScope(CriticalSection& section, Milliseconds bound)
        : section_(section), entered_(section.enter(bound))
    {
    }
    CriticalSectionScope(const CriticalSectionScope&) = delete;
    CriticalSectionScope& operator=(const CriticalSectionScope&) = delete;
    ~CriticalSectionScope()
    {
        if (entered_)
            section_.leave();
    }

    bool entered() const { return entered_; }

private:
    CriticalSection& section_;
    bool entered_;
};

} // namespace qz::platform

// An event is one word that holds its signal and the number of threads asleep on it, and a sleeper waits on that word
// itself. So a set that nobody waits for is one atomic operation, and one that wakes a waiter hands over no lock that
// the waiter would then have to fight for. The last thing a set touches is the word's address, given to the host's
// wake call: a waiter may free the event as soon as it returns. The critical section keeps its owner and depth beside a
// timed mutex, which gives re-entry and bounded entry without the undefined unlock of a section one does not hold.
#include "platform/sync.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qz::platform {
namespace {

// Sleeps while `word` still holds `expected`, at most `left`; it may also return early, and the caller looks again.
void sleep_on(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds left)
{
    const timespec bound{static_cast<time_t>(left.count() / 1'000'000'000),
                         static_cast<long>(left.count() % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &bound, nullptr, 0);
}

void wake_on(std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

} // namespace

namespace {

// The processors that this process may run on.
int usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// The threads of the whole host that run or wait for a processor now, the looker among them; -1 when unknown. The
// fourth field of the load file is "runnable/all".
int runnable_threads()
{
    const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    char text[128];
    ssize_t got;
    do
        got = read(file, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    close(file);
    if (got <= 0)
        return -1;
    text[got] = 0;
    const char* field = text;
    for (int skip = 0; skip < 3 && field; ++skip)
        if ((field = std::strchr(field, ' ')))
            ++field;
    if (!field)
        return -1;
    char* end = nullptr;
    const long runnable = std::strtol(field, &end, 10);
    return end != field && *end == '/' ? static_cast<int>(runnable) : -1;
}

} // namespace

bool processors_to_spare()
{
    using namespace std::chrono;
    constexpr int64_t look_again_ns = duration_cast<nanoseconds>(milliseconds(4)).count();
    static const int processors = usable_processors();
    static std::atomic<int64_t> looked_at{0};
    static std::atomic<bool> spare{true};
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    int64_t last = looked_at.load(std::memory_order_relaxed);
    // One thread looks when the answer is old; the others take the answer that stands.
    if (now - last < look_again_ns || !looked_at.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return spare.load(std::memory_order_relaxed);
    const int runnable = runnable_threads();
    const bool now_spare = runnable < 0 || runnable < processors;
    spare.store(now_spare, std::memory_order_relaxed);
    return now_spare;
}

namespace {

// A wait or a pause between two waits counts at most this long, so that one run of the program or one pause of the
// user weighs only the next few waits.
constexpr auto longest_counted_wait = std::chrono::milliseconds(1);

int64_t nanoseconds_of(AnswerTimes::Clock::duration duration)
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(std::min<AnswerTimes::Clock::duration>(duration, longest_counted_wait)).count();
}

// The mean with the new sample weighed a quarter; the first sample stands alone.
void add_sample(std::atomic<int64_t>& mean, int64_t sample)
{
    const int64_t before = mean.load(std::memory_order_relaxed);
    mean.store(before == 0 ? sample : (3 * before + sample) / 4, std::memory_order_relaxed);
}

} // namespace

bool AnswerTimes::start_wait(Clock::time_point now)
{
    using namespace std::chrono;
    const int64_t start = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    const int64_t last = last_start_.exchange(start, std::memory_order_relaxed);
    if (last != 0)
        add_sample(between_, nanoseconds_of(nanoseconds(start - last)));
    return 2 * waited_.load(std::memory_order_relaxed) <= between_.load(std::memory_order_relaxed);
}

void AnswerTimes::end_wait(Clock::time_point started, Clock::time_point now)
{
    add_sample(waited_, nanoseconds_of(now - started));
}

void Event::set()
{
    const uint32_t before = state_.fetch_or(signalled_bit, std::memory_order_acq_rel);
    if ((before & signalled_bit) == 0 && before >= one_waiter)
        wake_on(state_, automatic_ ? 1 : INT_MAX);
}

void Event::reset()
{
    state_.fetch_and(~signalled_bit, std::memory_order_acq_rel);
}

bool Event::is_set() const
{
    return state_.load(std::memory_order_acquire) & signalled_bit;
}

bool Event::wait(Milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    std::optional<TimedWait> timed;
    if (bound > Milliseconds::zero() && timed.emplace(answer_times_).looks())
        spin_until([this] { return is_set(); }, std::min<Clock::duration>(bound, spin_before_sleep));
    uint32_t seen = state_.load(std::memory_order_acquire);
    for (;;) {
        if (seen & signalled_bit) {
            if (!automatic_)
                return true;
            // An automatic event releases the one waiter that takes its signal away.
            if (state_.compare_exchange_weak(seen, seen & ~signalled_bit, std::memory_order_acq_rel))
                return true;
            continue;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        if (!state_.compare_exchange_weak(seen, seen + one_waiter, std::memory_order_acq_rel))
            continue;
        sleep_on(state_, seen + one_waiter, left);
        seen = state_.fetch_sub(one_waiter, std::memory_order_acq_rel) - one_waiter;
    }
}

namespace {

struct NamedEvents {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>, std::less<>> by_name;
};

NamedEvents& named_events()
{
    static NamedEvents events;
    return events;
}

} // namespace

std::shared_ptr<Event> create_named_event(std::string_view name, Event::Reset reset, bool signalled)
{
    NamedEvents& events = named_events();
    std::lock_guard lock(events.mutex);
    auto found = events.by_name.find(name);
    if (found != events.by_name.end())
        if (std::shared_ptr<Event> living = found->second.lock())
            return living;
    auto event = std::make_shared<Event>(reset, signalled);
    events.by_name.insert_or_assign(std::string(name), event);
    return event;
}

std::shared_ptr<Event> open_named_event(std::string_view name)
{
    NamedEvents& events = named_events();
    std::lock_guard lock(events.mutex);
    auto found = events.by_name.find(name);
    if (found == events.by_name.end())
        return nullptr;
    std::shared_ptr<Event> living = found->second.lock();
    if (!living)
        events.by_name.erase(found);
    return living;
}

bool CriticalSection::enter(Milliseconds bound)
{
    if (held_by_this_thread()) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock_for(bound))
        return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    depth_ = 1;
    return true;
}

bool CriticalSection::leave()
{
    if (!held_by_this_thread())
        return false;
    if (--depth_ > 0)
        return true;
    owner_.store(std::thread::id(), std::memory_order_release);
    mutex_.unlock();
    return true;
}

} // namespace qz::platform

// Events are a flag under a mutex with a condition variable. The critical section keeps its owner and depth beside a
// timed mutex, which gives re-entry and bounded entry without the undefined unlock of a section one does not hold.
#include "platform/sync.h"

#include <map>

namespace qz::platform {

void Event::set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (automatic_)
        signalled_changed_.notify_one();
    else
        signalled_changed_.notify_all();
}

void Event::reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::is_set() const
{
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool Event::wait(Milliseconds bound)
{
    std::unique_lock lock(mutex_);
    if (!signalled_changed_.wait_for(lock, bound, [this] { return signalled_; }))
        return false;
    if (automatic_)
        signalled_ = false;
    return true;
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

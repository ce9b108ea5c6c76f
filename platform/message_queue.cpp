// A thread's queue is a mutex with a condition variable over its posted messages, the messages sent to it and its
// timers. A sent message is a shared record: the sender waits on its own queue for the record to be answered, so that
// the messages sent to the sender meanwhile wake it too, and the receiver writes the answer under the sender's mutex.
// The two mutexes are never held together. The window table maps handles to their owner and procedure; nothing holds
// its lock while a procedure runs, so procedures may create windows, send and get messages as they please.
#include "platform/message_queue.h"

#include "platform/sync.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

struct SentMessage {
    Message message;
    Bytes copied_data; // a copy-data message's bytes, which its record points at
    CopyData copied_record;
    std::shared_ptr<ThreadQueue> sender; // its mutex guards the answer
    bool answered = false;
    bool no_window = false;
    LResult result = 0;
};

struct Timer {
    WindowHandle window;
    uintptr_t id;
    Milliseconds period;
    Clock::time_point due;
};

struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    std::optional<int> quit_code;
    bool alive = true;
    std::atomic<uint32_t> arrivals{0}; // of posted and sent messages, for a waiter that looks without the mutex
    AnswerTimes answer_times;          // of the owner's waits for a message
};

struct WindowRecord {
    std::shared_ptr<ThreadQueue> owner;
    std::shared_ptr<const WindowProcedure> procedure;
    std::string class_name;
    std::string title;
};

struct WindowTable {
    std::mutex mutex;
    std::unordered_map<WindowHandle, WindowRecord> by_handle;
    WindowHandle last_handle = 0;
};

WindowTable& windows()
{
    static WindowTable table;
    return table;
}

// What a message to a window needs: where it goes and what handles it.
struct WindowTarget {
    std::shared_ptr<ThreadQueue> owner;
    std::shared_ptr<const WindowProcedure> procedure;
};

std::optional<WindowTarget> find_record(WindowHandle window)
{
    WindowTable& table = windows();
    std::lock_guard lock(table.mutex);
    auto found = table.by_handle.find(window);
    if (found == table.by_handle.end())
        return std::nullopt;
    return WindowTarget{found->second.owner, found->second.procedure};
}

void answer(SentMessage& sent, LResult result, bool no_window)
{
    std::lock_guard lock(sent.sender->mutex);
    sent.answered = true;
    sent.no_window = no_window;
    sent.result = result;
    sent.sender->changed.notify_all();
}

void handle_sent(SentMessage& sent)
{
    std::optional<WindowTarget> record = find_record(sent.message.window);
    if (!record) {
        answer(sent, 0, true);
        return;
    }
    const Message& m = sent.message;
    answer(sent, (*record->procedure)(m.window, m.message, m.wparam, m.lparam), false);
}

// Windows and pending senders of a thread that ends: its windows go, and whoever waits for it gets "no window".
void close_queue(const std::shared_ptr<ThreadQueue>& queue)
{
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard lock(queue->mutex);
        queue->alive = false;
        unanswered.swap(queue->sent);
        queue->posted.clear();
        queue->timers.clear();
    }
    for (const std::shared_ptr<SentMessage>& sent : unanswered)
        answer(*sent, 0, true);
    std::vector<WindowRecord> gone; // destroyed outside the lock: a procedure's state may destroy windows too
    WindowTable& table = windows();
    std::lock_guard lock(table.mutex);
    for (auto entry = table.by_handle.begin(); entry != table.by_handle.end();) {
        if (entry->second.owner == queue) {
            gone.push_back(std::move(entry->second));
            entry = table.by_handle.erase(entry);
        } else {
            ++entry;
        }
    }
}

struct ThisThread {
    std::shared_ptr<ThreadQueue> queue;
    ~ThisThread()
    {
        if (queue)
            close_queue(queue);
    }
};

thread_local ThisThread this_thread;

const std::shared_ptr<ThreadQueue>& current_queue()
{
    if (!this_thread.queue)
        this_thread.queue = std::make_shared<ThreadQueue>();
    return this_thread.queue;
}

bool matches(WindowHandle wanted, WindowHandle window)
{
    return wanted == 0 || wanted == window;
}

// Handles the first message sent to this thread; false when there was none. Called and returns with `lock` held.
bool handle_one_sent(ThreadQueue& queue, std::unique_lock<std::mutex>& lock)
{
    if (queue.sent.empty())
        return false;
    std::shared_ptr<SentMessage> sent = std::move(queue.sent.front());
    queue.sent.pop_front();
    lock.unlock();
    handle_sent(*sent);
    lock.lock();
    return true;
}

enum class Found { nothing, message, quit };

// Looks for the next message in the order of the system: posted messages, then a quit request, then a due timer.
// `next_due` receives the time of the earliest timer of the window that is not due yet.
Found take_next(ThreadQueue& queue, Message& message, WindowHandle window, PeekMode mode,
                std::optional<Clock::time_point>& next_due)
{
    auto posted = std::find_if(queue.posted.begin(), queue.posted.end(),
                               [&](const Message& m) { return matches(window, m.window); });
    if (posted != queue.posted.end()) {
        message = *posted;
        if (mode == PeekMode::remove)
            queue.posted.erase(posted);
        return Found::message;
    }
    if (queue.quit_code) {
        message = {0, window_message::quit, static_cast<WParam>(*queue.quit_code), 0};
        if (mode == PeekMode::remove)
            queue.quit_code.reset();
        return Found::quit;
    }
    Clock::time_point now = Clock::now();
    next_due.reset();
    for (Timer& timer : queue.timers) {
        if (!matches(window, timer.window))
            continue;
        if (timer.due <= now) {
            message = {timer.window, window_message::timer, timer.id, 0};
            if (mode == PeekMode::remove)
                timer.due = now + timer.period;
            return Found::message;
        }
        if (!next_due || timer.due < *next_due)
            next_due = timer.due;
    }
    return Found::nothing;
}

SendResult wait_for_answer(const std::shared_ptr<SentMessage>& sent, Clock::time_point deadline)
{
    ThreadQueue& own = *sent->sender;
    std::unique_lock lock(own.mutex);
    for (;;) {
        if (sent->answered)
            return {sent->no_window ? SendResult::Outcome::no_window : SendResult::Outcome::answered, sent->result};
        if (handle_one_sent(own, lock))
            continue;
        if (own.changed.wait_until(lock, deadline) == std::cv_status::timeout && !sent->answered && own.sent.empty())
            return {SendResult::Outcome::timed_out, 0};
    }
}

SendResult send_record(std::shared_ptr<SentMessage> sent, Milliseconds bound)
{
    std::optional<WindowTarget> record = find_record(sent->message.window);
    if (!record)
        return {};
    const std::shared_ptr<ThreadQueue>& own = current_queue();
    const Message& m = sent->message;
    if (record->owner == own)
        return {SendResult::Outcome::answered, (*record->procedure)(m.window, m.message, m.wparam, m.lparam)};
    Clock::time_point deadline = Clock::now() + bound;
    sent->sender = own;
    {
        std::lock_guard lock(record->owner->mutex);
        if (!record->owner->alive)
            return {};
        record->owner->sent.push_back(sent);
        ++record->owner->arrivals;
        record->owner->changed.notify_all();
    }
    return wait_for_answer(sent, deadline);
}

std::shared_ptr<SentMessage> copy_data_message(WindowHandle window, WindowHandle sender, const CopyData& record)
{
    auto sent = std::make_shared<SentMessage>();
    if (record.size > 0 && record.data != nullptr) {
        const auto* first = static_cast<const uint8_t*>(record.data);
        sent->copied_data.assign(first, first + record.size);
    }
    sent->copied_record = {record.tag, static_cast<uint32_t>(sent->copied_data.size()), sent->copied_data.data()};
    sent->message = {window, window_message::copy_data, sender, reinterpret_cast<LParam>(&sent->copied_record)};
    return sent;
}

} // namespace

WindowHandle create_window(std::string_view class_name, std::string_view title, WindowProcedure procedure)
{
    WindowRecord record{current_queue(), std::make_shared<const WindowProcedure>(std::move(procedure)),
                        std::string(class_name), std::string(title)};
    WindowTable& table = windows();
    std::lock_guard lock(table.mutex);
    do
        ++table.last_handle;
    while (table.last_handle == 0 || table.by_handle.contains(table.last_handle));
    table.by_handle.emplace(table.last_handle, std::move(record));
    return table.last_handle;
}

bool destroy_window(WindowHandle window)
{
    WindowRecord gone;
    {
        WindowTable& table = windows();
        std::lock_guard lock(table.mutex);
        auto found = table.by_handle.find(window);
        if (found == table.by_handle.end())
            return false;
        gone = std::move(found->second);
        table.by_handle.erase(found);
    }
    ThreadQueue* owner = gone.owner.get();
    std::lock_guard lock(owner->mutex);
    std::erase_if(owner->posted, [&](const Message& m) { return m.window == window; });
    std::erase_if(owner->timers, [&](const Timer& t) { return t.window == window; });
    return true;
}

bool is_window(WindowHandle window)
{
    return find_record(window).has_value();
}

WindowHandle find_window(std::string_view class_name, std::string_view title)
{
    WindowTable& table = windows();
    std::lock_guard lock(table.mutex);
    WindowHandle first = 0;
    for (const auto& [handle, record] : table.by_handle)
        if (record.class_name == class_name && record.title == title && (first == 0 || handle < first))
            first = handle;
    return first;
}

bool post_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam)
{
    if (message == window_message::copy_data)
        return false;
    std::optional<WindowTarget> record = find_record(window);
    if (!record)
        return false;
    {
        std::lock_guard lock(record->owner->mutex);
        if (!record->owner->alive)
            return false;
        record->owner->posted.push_back({window, message, wparam, lparam});
        ++record->owner->arrivals;
    }
    // Woken after the lock is free, so that the owner does not wake only to wait for it; `record` keeps the queue.
    record->owner->changed.notify_all();
    return true;
}

void post_quit_message(int exit_code)
{
    ThreadQueue& queue = *current_queue();
    std::lock_guard lock(queue.mutex);
    queue.quit_code = exit_code;
}

SendResult send_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam, Milliseconds bound)
{
    if (message == window_message::copy_data)
        return send_record(copy_data_message(window, static_cast<WindowHandle>(wparam), copy_data_of(lparam)), bound);
    auto sent = std::make_shared<SentMessage>();
    sent->message = {window, message, wparam, lparam};
    return send_record(std::move(sent), bound);
}

SendResult send_copy_data(WindowHandle window, WindowHandle sender, uintptr_t tag, ByteSpan data, Milliseconds bound)
{
    CopyData record{tag, static_cast<uint32_t>(data.size()), data.data()};
    return send_record(copy_data_message(window, sender, record), bound);
}

GetResult get_message(Message& message, WindowHandle window, Milliseconds bound)
{
    ThreadQueue& queue = *current_queue();
    Clock::time_point deadline = Clock::now() + bound;
    std::optional<TimedWait> timed;
    if (bound > Milliseconds::zero())
        timed.emplace(queue.answer_times);
    std::unique_lock lock(queue.mutex);
    bool spin = timed && timed->looks(); // once, before the first sleep
    for (;;) {
        if (handle_one_sent(queue, lock))
            continue;
        std::optional<Clock::time_point> next_due;
        switch (take_next(queue, message, window, PeekMode::remove, next_due)) {
        case Found::message: return GetResult::message;
        case Found::quit: return GetResult::quit;
        case Found::nothing: break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return GetResult::timed_out;
        const Clock::time_point until = next_due ? std::min(*next_due, deadline) : deadline;
        if (std::exchange(spin, false)) {
            const uint32_t seen = queue.arrivals.load();
            lock.unlock();
            spin_until([&] { return queue.arrivals.load() != seen; },
                       std::min<Clock::duration>(until - now, spin_before_sleep));
            lock.lock();
            // Looked at again under the lock before the sleep: a message posted after the look ended and before the
            // lock was taken again has already been notified, and would otherwise wait for the deadline.
            continue;
        }
        queue.changed.wait_until(lock, until);
    }
}

bool peek_message(Message& message, WindowHandle window, PeekMode mode)
{
    ThreadQueue& queue = *current_queue();
    std::unique_lock lock(queue.mutex);
    while (handle_one_sent(queue, lock)) {
    }
    std::optional<Clock::time_point> next_due;
    return take_next(queue, message, window, mode, next_due) != Found::nothing;
}

LResult dispatch_message(const Message& message)
{
    std::optional<WindowTarget> record = find_record(message.window);
    if (!record)
        return 0;
    return (*record->procedure)(message.window, message.message, message.wparam, message.lparam);
}

bool set_timer(WindowHandle window, uintptr_t id, Milliseconds period)
{
    std::optional<WindowTarget> record = find_record(window);
    if (!record)
        return false;
    period = std::max(period, Milliseconds(1));
    ThreadQueue& owner = *record->owner;
    std::lock_guard lock(owner.mutex);
    Timer timer{window, id, period, Clock::now() + period};
    auto same = std::find_if(owner.timers.begin(), owner.timers.end(),
                             [&](const Timer& t) { return t.window == window && t.id == id; });
    if (same != owner.timers.end())
        *same = timer;
    else
        owner.timers.push_back(timer);
    owner.changed.notify_all();
    return true;
}

bool kill_timer(WindowHandle window, uintptr_t id)
{
    std::optional<WindowTarget> record = find_record(window);
    if (!record)
        return false;
    ThreadQueue& owner = *record->owner;
    std::lock_guard lock(owner.mutex);
    return std::erase_if(owner.timers, [&](const Timer& t) { return t.window == window && t.id == id; }) > 0;
}

} // namespace qz::platform

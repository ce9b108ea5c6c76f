// The host's half of USER32: window classes, windows that are never shown, and the message queue of each thread. A
// debugger learns of every message sent or posted to a window of the program.
#include "support/win32/process.h"
#include "support/win32/services.h"
#include "support/win32/window_hooks.h"
#include "support/win32/window_queues.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

namespace qz::win32 {

struct Windows {
    struct Message {
        uint32_t window, message, wparam, lparam;
    };

    // A thread's queue is signalled while it holds a message.
    struct MessageQueue : Waitable {
        std::deque<Message> messages;
        bool quit_posted = false;
        uint32_t quit_code = 0;
    };

    std::map<std::string, Address> classes; // by name, ignoring case, to the window procedure
    struct Window {
        Address procedure;
        uint32_t thread_id;
    };
    std::map<uint32_t, Window> windows;
    std::map<uint32_t, std::shared_ptr<MessageQueue>> queues; // by thread id
    uint32_t next_window = 0x10010;
};

namespace {

constexpr uint32_t error_invalid_window_handle = 1400, error_class_does_not_exist = 1411;
constexpr uint32_t quit = 0x0012;
constexpr uint32_t call_stub_length = 5 + host_call_length; // `mov eax,number` and the trap

uint32_t fail(Process& process, uint32_t error)
{
    process.memory.store(process.thread().block() + thread_block::last_error, error);
    return 0;
}

Windows& windows_of(Process& process)
{
    if (!process.windows)
        process.windows = std::make_shared<Windows>();
    return *process.windows;
}

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

Windows::MessageQueue& queue_of(Process& process, uint32_t thread_id)
{
    auto& queue = windows_of(process).queues[thread_id];
    if (!queue)
        queue = std::make_shared<Windows::MessageQueue>();
    return *queue;
}

void log_message(Process& process, uint32_t thread_id, bool sent, uint32_t window, uint32_t message, uint32_t wparam,
                 uint32_t lparam)
{
    if (process.is_debugged())
        process.logged_messages.push_back({thread_id, window, sent, message, wparam, lparam});
}

void log_message(Process& process, bool sent, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam)
{
    log_message(process, process.thread().id, sent, window, message, wparam, lparam);
}

struct WindowClass {
    uint32_t style;
    Address procedure;
    uint32_t class_extra, window_extra;
    uint32_t instance, icon, cursor, background;
    Address menu_name, class_name;
};

uint32_t register_class(Process& process, Address description)
{
    const auto window_class = process.memory.load<WindowClass>(description);
    const std::string name = lower_case(process.memory.string(window_class.class_name));
    Windows& windows = windows_of(process);
    windows.classes[name] = window_class.procedure;
    return 0xC000 + static_cast<uint32_t>(std::distance(windows.classes.begin(), windows.classes.find(name)));
}

// Windows here are never shown; they exist to receive messages.
uint32_t create_window(Process& process, uint32_t /*extended_style*/, String class_name, Address /*title*/,
                       uint32_t /*style*/, int32_t /*x*/, int32_t /*y*/, int32_t /*width*/, int32_t /*height*/,
                       uint32_t /*parent*/, uint32_t /*menu*/, uint32_t /*instance*/, Address /*parameter*/)
{
    Windows& windows = windows_of(process);
    const auto found = windows.classes.find(lower_case(class_name));
    if (found == windows.classes.end())
        return fail(process, error_class_does_not_exist);
    const uint32_t window = windows.next_window += 4;
    windows.windows[window] = {found->second, process.thread().id};
    return window;
}

bool destroy_window(Process& process, uint32_t window)
{
    return windows_of(process).windows.erase(window) != 0 || fail(process, error_invalid_window_handle);
}

Address window_procedure(Process& process, uint32_t window)
{
    const auto& windows = windows_of(process).windows;
    const auto found = windows.find(window);
    return found == windows.end() ? fail(process, error_invalid_window_handle) : found->second.procedure;
}

Address note_sent_message(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam)
{
    const Address procedure = window_procedure(process, window);
    if (procedure) {
        log_message(process, true, window, message, wparam, lparam);
        run_sent_message_hooks(process, window, message, wparam, lparam);
    }
    return procedure;
}

// The thread of the window, or nothing when there is no such window.
std::optional<uint32_t> queue_message(Process& process, uint32_t window, uint32_t message, uint32_t wparam,
                                      uint32_t lparam)
{
    const auto& windows = windows_of(process).windows;
    const auto found = windows.find(window);
    if (found == windows.end())
        return std::nullopt;
    Windows::MessageQueue& queue = queue_of(process, found->second.thread_id);
    queue.messages.push_back({window, message, wparam, lparam});
    queue.signalled = true;
    return found->second.thread_id;
}

bool post_message(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam)
{
    if (!queue_message(process, window, message, wparam, lparam))
        return fail(process, error_invalid_window_handle);
    log_message(process, false, window, message, wparam, lparam);
    return true;
}

void post_quit_message(Process& process, int32_t code)
{
    Windows::MessageQueue& queue = queue_of(process, process.thread().id);
    queue.quit_posted = true;
    queue.quit_code = static_cast<uint32_t>(code);
    queue.signalled = true;
}

struct Msg {
    uint32_t window, message, wparam, lparam, time, x, y;
};

// The first message of the thread's queue for the window (any window when 0) in the range (any when both are 0).
bool take_message(Process& process, Address into, uint32_t window, uint32_t low, uint32_t high, bool remove)
{
    Windows::MessageQueue& queue = queue_of(process, process.thread().id);
    const auto wanted = [&](const Windows::Message& message) {
        return (window == 0 || message.window == window) &&
               ((low == 0 && high == 0) || (message.message >= low && message.message <= high));
    };
    const auto found = std::ranges::find_if(queue.messages, wanted);
    Msg taken = {};
    if (found != queue.messages.end()) {
        taken = {found->window, found->message, found->wparam, found->lparam, 0, 0, 0};
        if (remove) {
            queue.messages.erase(found);
            run_taken_message_hooks(process, taken.window, taken.message, taken.wparam, taken.lparam);
        }
    } else if (queue.quit_posted) {
        taken = {0, quit, queue.quit_code, 0, 0, 0, 0};
        queue.quit_posted = !remove;
    } else {
        return false;
    }
    queue.signalled = !queue.messages.empty() || queue.quit_posted;
    process.memory.store(into, taken);
    return true;
}

// Waits for a message when there is none: the call is made again when the queue has one.
uint32_t get_message(Process& process, Address into, uint32_t window, uint32_t low, uint32_t high)
{
    process.memory.writable(into, sizeof(Msg));
    if (take_message(process, into, window, low, high, true))
        return process.memory.load<Msg>(into).message != quit;
    Thread& thread = process.thread();
    thread.wait.emplace(Wait{process.windows->queues[thread.id], std::nullopt});
    thread.registers.eip -= call_stub_length;
    return 0;
}

bool peek_message(Process& process, Address into, uint32_t window, uint32_t low, uint32_t high, uint32_t remove)
{
    constexpr uint32_t remove_message = 1;
    process.memory.writable(into, sizeof(Msg));
    return take_message(process, into, window, low, high, remove & remove_message);
}

uint32_t default_window_procedure(Process&, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

constexpr Service services[] = {
    service<register_class>("RegisterClassA"),
    service<create_window>("CreateWindowExA"),
    service<destroy_window>("DestroyWindow"),
    service<window_procedure>("UsrWindowProcedure"),
    service<note_sent_message>("UsrNoteSentMessage"),
    service<post_message>("PostMessageA"),
    service<post_quit_message>("PostQuitMessage"),
    service<get_message>("GetMessageA"),
    service<peek_message>("PeekMessageA"),
    service<default_window_procedure>("DefWindowProcA"),
};

} // namespace

const ServiceTable user32_services{Library::user32, services};

std::vector<uint32_t> windows_of_thread(Process& process, uint32_t thread_id)
{
    std::vector<uint32_t> made;
    for (const auto& [window, record] : windows_of(process).windows)
        if (record.thread_id == thread_id)
            made.push_back(window);
    return made;
}

bool post_from_debugger(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam)
{
    const auto thread_id = queue_message(process, window, message, wparam, lparam);
    if (thread_id)
        log_message(process, *thread_id, false, window, message, wparam, lparam);
    return thread_id.has_value();
}

} // namespace qz::win32

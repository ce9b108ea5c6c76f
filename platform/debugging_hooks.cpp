// The window hooks that the debugger sets for the whole desktop, which every debugged program is given, and the
// requests of their procedures for this process's windows.
#include "platform/debugging.h"

#include "platform/debug_port.h"
#include "platform/debugged_programs.h"
#include "platform/message_queue.h"
#include "platform/window_hooks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::debugging {
namespace {

namespace port = debug_port;
using port::Message;

struct Hook {
    HHOOK handle;
    int kind;
    std::string library, procedure;
};
std::mutex hooks_mutex;
std::vector<Hook> hooks;
std::atomic<size_t> hook_count{0}; // read where hooks_mutex may be held already
uint64_t hooks_generation = 1;     // the programs start with generation 0: none
HHOOK next_hook = 1;

// The copy data that hook procedures send to this process's windows. The owners of those windows handle it when
// they take messages, which may be while the thread that read the request waits for something else; so one thread
// of its own hands each over and sends the answer back.
class CopyDataPost {
public:
    static constexpr platform::Milliseconds bound{5000};

    struct Request {
        std::shared_ptr<Connection> connection;
        port::CopyDataRecord record;
        std::vector<uint8_t> bytes;
    };
    ~CopyDataPost()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    static constexpr size_t most_waiting = 64;

    // False when too many wait already: a program that floods the debugger is refused.
    bool post(Request request)
    {
        std::lock_guard lock(mutex_);
        if (requests_.size() >= most_waiting)
            return false;
        requests_.push_back(std::move(request));
        if (!thread_.joinable())
            thread_ = std::thread([this] { hand_over(); });
        wake_.notify_all();
        return true;
    }

private:
    void hand_over();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    bool stopping_ = false;
    std::thread thread_;
};

CopyDataPost& copy_data_post()
{
    static CopyDataPost post;
    return post;
}

// Called with the connection's `io` held.
void answer_copy_data(const Connection& connection, int64_t result)
{
    if (connection.socket >= 0)
        port::send(connection.socket, Message::copy_data_done, port::bytes_of(result));
}

void CopyDataPost::hand_over()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !requests_.empty(); });
        if (requests_.empty())
            return;
        Request request = std::move(requests_.front());
        requests_.pop_front();
        lock.unlock();
        const platform::SendResult sent = platform::send_copy_data(request.record.window, request.record.sender,
                                                                   static_cast<uintptr_t>(request.record.tag),
                                                                   {request.bytes.data(), request.bytes.size()}, bound);
        {
            std::lock_guard io(request.connection->io);
            answer_copy_data(*request.connection, sent.answered() ? static_cast<int64_t>(sent.result) : 0);
        }
        lock.lock();
    }
}

} // namespace

void serve_hook_request(const std::shared_ptr<Connection>& connection, Message kind, std::span<const uint8_t> rest)
{
    if (kind == Message::find_window) {
        port::WindowQuery query = {};
        uint32_t window = 0;
        if (port::take(rest, query) && uint64_t{query.class_size} + query.title_size <= rest.size()) {
            const std::string_view class_name(reinterpret_cast<const char*>(rest.data()), query.class_size);
            const std::string_view title(reinterpret_cast<const char*>(rest.data()) + query.class_size,
                                         query.title_size);
            window = platform::find_window(class_name, title);
        }
        if (window)
            connection->found_windows.insert(window);
        port::send(connection->socket, Message::window_found, port::bytes_of(window));
        return;
    }
    // Copy data goes only to a window that the program's hooks found, and only while the debugger has hooks set.
    port::CopyDataRecord record = {};
    if (hook_count == 0 || !port::take(rest, record) || record.size != rest.size() ||
        record.size > port::max_copy_data || !connection->found_windows.contains(record.window) ||
        !copy_data_post().post({connection, record, std::vector<uint8_t>(rest.begin(), rest.end())}))
        answer_copy_data(*connection, 0);
}

void sync_hooks(Connection& connection)
{
    std::lock_guard lock(hooks_mutex);
    if (connection.hooks_sent == hooks_generation)
        return;
    std::vector<uint8_t> body;
    const auto append = [&](std::span<const uint8_t> bytes) { body.insert(body.end(), bytes.begin(), bytes.end()); };
    const uint32_t count = static_cast<uint32_t>(hooks.size());
    append(port::bytes_of(count));
    for (const Hook& hook : hooks) {
        const port::HookRecord record{hook.handle, hook.kind, static_cast<uint32_t>(hook.library.size()),
                                      static_cast<uint32_t>(hook.procedure.size())};
        append(port::bytes_of(record));
        append(port::bytes_of(hook.library));
        append(port::bytes_of(hook.procedure));
    }
    if (call(connection, Message::set_hooks, body))
        connection.hooks_sent = hooks_generation;
}

HHOOK SetWindowsHookExA(int idHook, HOOKPROC lpfn, void*, DWORD dwThreadId)
{
    if (idHook != WH_CALLWNDPROC && idHook != WH_GETMESSAGE)
        return fail(ERROR_INVALID_PARAMETER);
    if (dwThreadId != 0)
        return fail(ERROR_NOT_SUPPORTED);
    Dl_info found = {};
    if (!lpfn || !dladdr(reinterpret_cast<void*>(lpfn), &found) || !found.dli_fname || !found.dli_sname ||
        found.dli_saddr != reinterpret_cast<void*>(lpfn))
        return fail(ERROR_INVALID_PARAMETER);
    std::error_code error;
    const std::string library = std::filesystem::absolute(found.dli_fname, error).string();
    HHOOK handle = 0;
    {
        std::lock_guard lock(hooks_mutex);
        handle = next_hook++;
        hooks.push_back({handle, idHook, library, found.dli_sname});
        hook_count = hooks.size();
        ++hooks_generation;
    }
    for (const auto& connection : all_connections())
        sync_hooks(*connection);
    return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hhk)
{
    {
        std::lock_guard lock(hooks_mutex);
        if (std::erase_if(hooks, [&](const Hook& hook) { return hook.handle == hhk; }) == 0)
            return fail(ERROR_INVALID_PARAMETER);
        hook_count = hooks.size();
        ++hooks_generation;
    }
    for (const auto& connection : all_connections())
        sync_hooks(*connection);
    return TRUE;
}

} // namespace qz::debugging

// The debugger's requests to the program: each reads its record from the request's body and answers with an error
// word and the bytes of its answer, and the program's own questions to the debugger, whose answers are awaited while
// the debugger's requests are served.
#include "support/win32/debug_port_view.h"

#include "support/win32/window_queues.h"

#include <algorithm>
#include <dlfcn.h>

namespace qz::win32 {

namespace port = debug_port;
using port::Message;
namespace dbg = debugging;

namespace {

constexpr uint32_t suspend_limit = 127;

} // namespace

// What a request answers: its error word, and bytes that it points at, in the program's memory or in a record of the
// answer's own.
struct DebugServer::PortAnswer {
    uint32_t error = 0;
    std::span<const uint8_t> bytes;
    std::vector<uint8_t> owned;

    static PortAnswer of(uint32_t error) { return {error, {}, {}}; }
    template <typename T>
    static PortAnswer record(const T& value, uint32_t error = 0)
    {
        std::span<const uint8_t> bytes = port::bytes_of(value);
        PortAnswer answer{error, {}, std::vector<uint8_t>(bytes.begin(), bytes.end())};
        answer.bytes = answer.owned;
        return answer;
    }
    static PortAnswer list(std::vector<uint8_t> bytes)
    {
        PortAnswer answer{0, {}, std::move(bytes)};
        answer.bytes = answer.owned;
        return answer;
    }
};

void DebugServer::change_context(Thread& thread, const dbg::CONTEXT& context)
{
    set_context(thread, context);
    if ((context.ContextFlags & dbg::CONTEXT_DEBUG_REGISTERS) == dbg::CONTEXT_DEBUG_REGISTERS)
        process_->update_watches();
}

// Answers one request other than a continue; a body that does not hold its request is an invalid parameter. False
// when the debugger went away.
bool DebugServer::serve_one(const Request& request)
{
    const std::optional<PortAnswer> answer = answer_request(request);
    if (reply(debugger_, answer ? answer->error : dbg::ERROR_INVALID_PARAMETER,
              answer ? answer->bytes : std::span<const uint8_t>()))
        return true;
    debugger_gone();
    return false;
}

std::optional<DebugServer::PortAnswer> DebugServer::answer_request(const Request& request)
{
    using Step = std::optional<PortAnswer> (DebugServer::*)(std::span<const uint8_t>);
    static constexpr std::pair<Message, Step> steps[] = {
        {Message::read_memory, &DebugServer::read_memory}, {Message::write_memory, &DebugServer::write_memory},
        {Message::protect, &DebugServer::protect_memory},  {Message::query, &DebugServer::query_memory},
        {Message::terminate, &DebugServer::terminate},     {Message::thread_windows, &DebugServer::list_thread_windows},
        {Message::threads, &DebugServer::list_threads},    {Message::post_message, &DebugServer::post_message},
        {Message::set_hooks, &DebugServer::hook_windows},  {Message::modules, &DebugServer::list_modules},
    };
    switch (request.header.kind) {
    case Message::get_context:
    case Message::set_context:
    case Message::suspend:
    case Message::resume:
    case Message::selector: return answer_thread_request(request.header.kind, request.body);
    default: break;
    }
    for (const auto& [kind, step] : steps)
        if (kind == request.header.kind)
            return (this->*step)(request.body);
    return std::nullopt;
}

// As much of the range as can be read, page by page; the answer points into the program's memory.
std::optional<DebugServer::PortAnswer> DebugServer::read_memory(std::span<const uint8_t> body)
{
    AddressSpace& memory = process_->memory;
    port::RangeRequest range = {};
    if (!port::take(body, range) || range.size > port::max_body_size - 4)
        return std::nullopt;
    uint32_t done = 0;
    while (done < range.size) {
        const Address here = range.address + done;
        const uint32_t piece = std::min(range.size - done, page_size - here % page_size);
        if (uint64_t{here} + piece > uint64_t{1} << 32 || !memory.allows({here, piece}, Access::read))
            break;
        done += piece;
    }
    return PortAnswer{done < range.size ? dbg::ERROR_PARTIAL_COPY : 0, {memory.host_address(range.address), done}, {}};
}

std::optional<DebugServer::PortAnswer> DebugServer::write_memory(std::span<const uint8_t> body)
{
    uint32_t address = 0;
    if (!port::take(body, address))
        return std::nullopt;
    const uint32_t done = write_as_debugger(process_->memory, address, body);
    return PortAnswer::record(done, done < body.size() ? dbg::ERROR_PARTIAL_COPY : 0);
}

std::optional<DebugServer::PortAnswer> DebugServer::protect_memory(std::span<const uint8_t> body)
{
    AddressSpace& memory = process_->memory;
    port::ProtectRequest change = {};
    if (!port::take(body, change))
        return std::nullopt;
    const auto protection = protection_from(change.protection);
    if (!protection)
        return PortAnswer::of(dbg::ERROR_INVALID_PARAMETER);
    const uint64_t end = uint64_t{change.address} + std::max(change.size, 1u);
    for (uint64_t page = change.address & ~(page_size - 1); page < end; page += page_size)
        if (!memory.in_guest_space(static_cast<Address>(page)) ||
            memory.protection_at(static_cast<Address>(page)) == Protection::uncommitted)
            return PortAnswer::of(dbg::ERROR_INVALID_ADDRESS);
    const auto old = static_cast<uint32_t>(memory.protection_at(change.address));
    if (!memory.protect({change.address, std::max(change.size, 1u)}, *protection))
        return PortAnswer::of(dbg::ERROR_INVALID_ADDRESS);
    return PortAnswer::record(old);
}

std::optional<DebugServer::PortAnswer> DebugServer::query_memory(std::span<const uint8_t> body)
{
    uint32_t address = 0;
    if (!port::take(body, address))
        return std::nullopt;
    if (!process_->memory.in_guest_space(address))
        return PortAnswer::of(dbg::ERROR_INVALID_PARAMETER);
    return PortAnswer::record(query(process_->memory, address));
}

// The requests that name a thread: its context, a change of it, a suspension or a resumption, a selector.
std::optional<DebugServer::PortAnswer> DebugServer::answer_thread_request(Message kind, std::span<const uint8_t> body)
{
    port::ThreadRequest which = {};
    if (!port::take(body, which))
        return std::nullopt;
    Thread* thread = thread_of(which.thread_id);
    if (!thread)
        return PortAnswer::of(dbg::ERROR_INVALID_HANDLE);
    switch (kind) {
    case Message::get_context: return PortAnswer::record(context_of(*thread));
    case Message::set_context: {
        dbg::CONTEXT context = {};
        if (!port::take(body, context))
            return PortAnswer::of(dbg::ERROR_INVALID_PARAMETER);
        change_context(*thread, context);
        return PortAnswer::of(0);
    }
    case Message::suspend: {
        const uint32_t before = thread->suspend_count;
        if (before >= suspend_limit)
            return PortAnswer::record(before, dbg::ERROR_INVALID_PARAMETER);
        ++thread->suspend_count;
        return PortAnswer::record(before);
    }
    case Message::resume: {
        const uint32_t before = thread->suspend_count;
        if (before > 0)
            --thread->suspend_count;
        return PortAnswer::record(before);
    }
    default: return describe_selector(*thread, which.argument);
    }
}

DebugServer::PortAnswer DebugServer::describe_selector(const Thread& thread, uint32_t selector)
{
    constexpr uint32_t thread_block_limit = page_size - 1;
    if (selector == thread_block_selector)
        return PortAnswer::record(descriptor_of(thread.block(), thread_block_limit, false));
    if (selector == code_selector || selector == data_selector)
        return PortAnswer::record(descriptor_of(0, 0xFFFFFFFF, selector == code_selector));
    return PortAnswer::of(dbg::ERROR_INVALID_PARAMETER);
}

std::optional<DebugServer::PortAnswer> DebugServer::terminate(std::span<const uint8_t> body)
{
    uint32_t code = 0;
    if (!port::take(body, code))
        return std::nullopt;
    terminated_ = true;
    process_->end(code);
    return PortAnswer::of(0);
}

// No reply may outgrow a body: a thread with more windows than that gives the oldest that fit.
// The ids of the program's threads, as the old hosts' thread snapshot lists them.
std::optional<DebugServer::PortAnswer> DebugServer::list_threads(std::span<const uint8_t>)
{
    std::vector<uint32_t> ids;
    for (const auto& thread : process_->threads())
        ids.push_back(thread->id);
    ids.resize(std::min<size_t>(ids.size(), (port::max_body_size - 4) / sizeof ids[0]));
    const auto* first = reinterpret_cast<const uint8_t*>(ids.data());
    return PortAnswer::list(std::vector<uint8_t>(first, first + ids.size() * sizeof ids[0]));
}

std::optional<DebugServer::PortAnswer> DebugServer::list_thread_windows(std::span<const uint8_t> body)
{
    port::ThreadRequest which = {};
    if (!port::take(body, which))
        return std::nullopt;
    if (!thread_of(which.thread_id))
        return PortAnswer::of(dbg::ERROR_INVALID_PARAMETER);
    std::vector<uint32_t> windows = windows_of_thread(*process_, which.thread_id);
    windows.resize(std::min<size_t>(windows.size(), (port::max_body_size - 4) / sizeof windows[0]));
    const auto* first = reinterpret_cast<const uint8_t*>(windows.data());
    return PortAnswer::list(std::vector<uint8_t>(first, first + windows.size() * sizeof windows[0]));
}

std::optional<DebugServer::PortAnswer> DebugServer::post_message(std::span<const uint8_t> body)
{
    port::PostRequest post = {};
    if (!port::take(body, post))
        return std::nullopt;
    const bool posted = post_from_debugger(*process_, post.window, post.message, post.wparam, post.lparam);
    return PortAnswer::of(posted ? 0 : dbg::ERROR_INVALID_WINDOW_HANDLE);
}

std::optional<DebugServer::PortAnswer> DebugServer::hook_windows(std::span<const uint8_t> body)
{
    return PortAnswer::of(set_hooks(body) ? 0 : dbg::ERROR_INVALID_PARAMETER);
}

// The program first, then its libraries, each a record and its path.
std::optional<DebugServer::PortAnswer> DebugServer::list_modules(std::span<const uint8_t>)
{
    std::vector<uint8_t> list;
    const auto add = [&](const Module& module) {
        const port::ModuleRecord record{module.base, module.size, module.entry_point,
                                        static_cast<uint32_t>(module.path.size())};
        const auto bytes = port::bytes_of(record);
        list.insert(list.end(), bytes.begin(), bytes.end());
        list.insert(list.end(), module.path.begin(), module.path.end());
    };
    add(process_->loader.program());
    for (const auto& module : process_->loader.modules())
        if (module.get() != &process_->loader.program())
            add(*module);
    return PortAnswer::list(std::move(list));
}

// The hooks replace those set before; a library that cannot be loaded, or lacks the procedure, leaves its hook out.
bool DebugServer::set_hooks(std::span<const uint8_t> body)
{
    uint32_t count = 0;
    if (!port::take(body, count))
        return false;
    std::vector<Process::WindowHook> hooks;
    bool whole = true;
    for (uint32_t i = 0; i < count; ++i) {
        port::HookRecord record = {};
        if (!port::take(body, record) || uint64_t{record.library_size} + record.procedure_size > body.size())
            return false;
        const std::string library(body.begin(), body.begin() + record.library_size);
        const std::string procedure(body.begin() + record.library_size,
                                    body.begin() + record.library_size + record.procedure_size);
        body = body.subspan(record.library_size + record.procedure_size);
        void*& handle = hook_libraries_[library];
        if (!handle)
            handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* found = handle ? dlsym(handle, procedure.c_str()) : nullptr;
        if (!found || (record.kind != dbg::WH_CALLWNDPROC && record.kind != dbg::WH_GETMESSAGE)) {
            whole = false;
            continue;
        }
        hooks.push_back({record.handle, record.kind, reinterpret_cast<dbg::HOOKPROC>(found)});
    }
    process_->window_hooks = std::move(hooks);
    return whole;
}

// Serves the debugger's requests until the answer of that kind comes; nothing when the debugger went away.
std::optional<std::vector<uint8_t>> DebugServer::await_answer(Message kind)
{
    const bool was_armed = armed_;
    arm_watch(false);
    port::Header header = {};
    std::vector<uint8_t> body;
    std::optional<std::vector<uint8_t>> answer;
    while (debugger_ >= 0 && !answer) {
        if (!port::receive(debugger_, header, body)) {
            debugger_gone();
            break;
        }
        attention_ = false;
        if (header.kind == kind)
            answer = std::move(body);
        else if (header.kind != Message::continue_event && !serve_one({header, body}))
            break;
    }
    if (was_armed && debugger_ >= 0)
        arm_watch(true);
    return answer;
}

uint32_t DebugServer::find_window(std::string_view class_name, std::string_view title)
{
    if (debugger_ < 0)
        return 0;
    const port::WindowQuery query{static_cast<uint32_t>(class_name.size()), static_cast<uint32_t>(title.size())};
    std::string texts(class_name);
    texts += title;
    if (!port::send(debugger_, Message::find_window, port::bytes_of(query), port::bytes_of(texts))) {
        debugger_gone();
        return 0;
    }
    const auto answer = await_answer(Message::window_found);
    uint32_t window = 0;
    std::span<const uint8_t> rest = answer ? std::span<const uint8_t>(*answer) : std::span<const uint8_t>();
    return port::take(rest, window) ? window : 0;
}

int64_t DebugServer::send_copy_data(uint32_t window, uint32_t sender, uint64_t tag, std::span<const uint8_t> bytes)
{
    if (debugger_ < 0 || bytes.size() > port::max_copy_data)
        return 0;
    const port::CopyDataRecord record{window, sender, tag, static_cast<uint32_t>(bytes.size())};
    if (!port::send(debugger_, Message::copy_data, port::bytes_of(record), bytes)) {
        debugger_gone();
        return 0;
    }
    const auto answer = await_answer(Message::copy_data_done);
    int64_t result = 0;
    std::span<const uint8_t> rest = answer ? std::span<const uint8_t>(*answer) : std::span<const uint8_t>();
    return port::take(rest, result) ? result : 0;
}

} // namespace qz::win32

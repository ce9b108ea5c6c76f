// The debugger's side of the debugging ports. Each debugged program is a connection; its events queue up in it while
// other calls wait for their replies, and WaitForDebugEvent takes them from there or from the sockets.
#include "platform/debugging.h"

#include "platform/debug_port.h"
#include "platform/debugged_programs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qz::debugging {
namespace {

namespace port = debug_port;
using port::Message;
using Clock = std::chrono::steady_clock;

thread_local DWORD last_error = ERROR_SUCCESS;

constexpr HANDLE first_handle = 0x10004; // above the host descriptors that hFile carries

std::mutex table_mutex;
std::map<DWORD, std::shared_ptr<Connection>> connections; // by process id
std::map<HANDLE, Object> objects;
std::map<DWORD, std::vector<HANDLE>> event_handles; // those that debug events gave, by process id: the system's
std::map<DWORD, DWORD> exit_codes;   // of the programs that ended, by process id, while a handle of them is open
std::map<HWND, DWORD> window_owners; // the program of each window that EnumThreadWindows gave
std::vector<DWORD> children;         // the host processes that we started and have not reaped
HANDLE next_handle = first_handle;

HANDLE new_handle(Object object)
{
    std::lock_guard lock(table_mutex);
    const HANDLE handle = next_handle;
    next_handle += 4;
    objects.emplace(handle, object);
    return handle;
}

// A handle of the process or a thread of it that a debug event gave: like the system's, it is closed when the
// debugger continues the end of the process, so that a debugger that debugs one program after another does not
// gather them.
HANDLE new_event_handle(Object object)
{
    const HANDLE handle = new_handle(object);
    std::lock_guard lock(table_mutex);
    event_handles[object.process_id].push_back(handle);
    return handle;
}

// Forgets the exit code of an ended program once no handle of it is open: nothing can ask for it any more.
// Call with the table's lock held.
void forget_exit_code_unless_held(DWORD process_id)
{
    if (std::ranges::none_of(objects, [&](const auto& entry) { return entry.second.process_id == process_id; }))
        exit_codes.erase(process_id);
}

std::optional<Object> object_of(HANDLE handle)
{
    std::lock_guard lock(table_mutex);
    const auto found = objects.find(handle);
    return found == objects.end() ? std::nullopt : std::optional(found->second);
}

void note_exit(DWORD process_id, DWORD code)
{
    std::lock_guard lock(table_mutex);
    exit_codes.emplace(process_id, code);
}

// Collects the host's exit status of the children that have ended.
void reap_children()
{
    std::lock_guard lock(table_mutex);
    std::erase_if(children, [](DWORD child) {
        int status = 0;
        if (waitpid(static_cast<pid_t>(child), &status, WNOHANG) != static_cast<pid_t>(child))
            return false;
        exit_codes.emplace(child, WIFEXITED(status) ? WEXITSTATUS(status) : ERROR_PROCESS_ABORTED);
        forget_exit_code_unless_held(child);
        return true;
    });
}

// A program whose end has been continued goes at once: its host process is waited for, within a bound, so that it
// does not stay behind as a zombie until something else of ours looks at our children.
void reap_ending_child(DWORD process_id)
{
    constexpr int endBound = 5000;
    bool ours = false;
    {
        std::lock_guard lock(table_mutex);
        ours = std::ranges::find(children, process_id) != children.end();
    }
    if (ours) {
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0));
        if (handle >= 0) {
            pollfd entry{handle, POLLIN, 0};
            while (poll(&entry, 1, endBound) < 0 && errno == EINTR) {
            }
            close(handle);
        }
    }
    reap_children();
}

void forget_connection(const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard lock(table_mutex);
        connections.erase(connection->process_id);
        std::erase_if(window_owners, [&](const auto& owner) { return owner.second == connection->process_id; });
        if (const auto given = event_handles.find(connection->process_id); given != event_handles.end()) {
            for (HANDLE handle : given->second)
                objects.erase(handle);
            event_handles.erase(given);
        }
    }
    // Copy data may still be answered on it from another thread: the number must not be reused under it.
    std::lock_guard lock(connection->io);
    close(connection->socket);
    connection->socket = -1;
    connection->gone = true;
}

std::shared_ptr<Connection> add_connection(int socket, DWORD process_id, std::thread::id debugger);

// A request whose answer nobody needs: it is sent, and its reply dropped when it comes. Called with `io` held.
bool send_only(Connection& connection, Message kind, std::span<const uint8_t> first,
               std::span<const uint8_t> second = {})
{
    if (connection.gone)
        return false;
    if (!port::send(connection.socket, kind, first, second)) {
        connection.gone = true;
        return false;
    }
    return true;
}

// The context kept from this stop, if any; `stop` tells the stop for a context fetched instead.
bool cached_context(Connection& connection, DWORD thread_id, CONTEXT& context, uint64_t& stop)
{
    std::lock_guard lock(connection.io);
    stop = connection.stops;
    const auto found = connection.contexts.find(thread_id);
    if (!connection.is_frozen() || found == connection.contexts.end())
        return false;
    context = found->second;
    return true;
}

// The texts of an environment block, each ending in a zero, with a zero after the last.
std::vector<std::string> variables_of(const char* block)
{
    std::vector<std::string> variables;
    for (const char* next = block; *next; next += std::strlen(next) + 1)
        variables.emplace_back(next);
    return variables;
}

// Turns a received event into Win32's form, with handles for the debugger.
DEBUG_EVENT translate(Connection& connection, const ReceivedEvent& event)
{
    const port::EventRecord& r = event.record;
    DEBUG_EVENT result = {};
    result.dwDebugEventCode = r.code;
    result.dwProcessId = connection.process_id;
    result.dwThreadId = r.thread_id;
    const auto image_file = [&] {
        const auto path = platform::resolve_path(event.path);
        const int file = path ? open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
        return file >= 0 ? static_cast<HANDLE>(file) : 0;
    };
    switch (r.code) {
    case EXCEPTION_DEBUG_EVENT: {
        EXCEPTION_RECORD& record = result.u.Exception.ExceptionRecord;
        record.ExceptionCode = r.exception_code;
        record.ExceptionFlags = r.exception_flags;
        record.ExceptionAddress = r.exception_address;
        record.NumberParameters = std::min(r.parameter_count, EXCEPTION_MAXIMUM_PARAMETERS);
        std::copy_n(r.parameters, record.NumberParameters, record.ExceptionInformation);
        result.u.Exception.dwFirstChance = r.first_chance;
        break;
    }
    case CREATE_THREAD_DEBUG_EVENT:
        result.u.CreateThread = {new_event_handle({Object::Kind::thread, connection.process_id, r.thread_id}),
                                 r.thread_block, r.start_address};
        break;
    case CREATE_PROCESS_DEBUG_EVENT: {
        CREATE_PROCESS_DEBUG_INFO& info = result.u.CreateProcessInfo;
        info.hFile = image_file();
        info.hProcess = new_event_handle({Object::Kind::process, connection.process_id});
        info.hThread = new_event_handle({Object::Kind::thread, connection.process_id, r.thread_id});
        info.lpBaseOfImage = r.image_base;
        info.lpThreadLocalBase = r.thread_block;
        info.lpStartAddress = r.start_address;
        info.lpImageName = r.image_name;
        break;
    }
    case EXIT_THREAD_DEBUG_EVENT: result.u.ExitThread.dwExitCode = r.exit_code; break;
    case EXIT_PROCESS_DEBUG_EVENT:
        result.u.ExitProcess.dwExitCode = r.exit_code;
        note_exit(connection.process_id, r.exit_code);
        break;
    case LOAD_DLL_DEBUG_EVENT:
        result.u.LoadDll.hFile = image_file();
        result.u.LoadDll.lpBaseOfDll = r.image_base;
        result.u.LoadDll.lpImageName = r.image_name;
        break;
    case UNLOAD_DLL_DEBUG_EVENT: result.u.UnloadDll.lpBaseOfDll = r.image_base; break;
    case OUTPUT_DEBUG_STRING_EVENT:
        result.u.DebugString.lpDebugStringData = r.string_address;
        result.u.DebugString.nDebugStringLength = static_cast<WORD>(r.string_length);
        break;
    }
    return result;
}

// The next event of the connection if one can be had now: queued, or the one a vanished program leaves.
std::optional<DEBUG_EVENT> take_event(Connection& connection)
{
    std::lock_guard lock(connection.io);
    if (connection.waiting_thread || connection.exit_delivered)
        return std::nullopt;
    ReceivedEvent event;
    if (!connection.events.empty()) {
        event = std::move(connection.events.front());
        connection.events.pop_front();
    } else if (connection.gone) {
        event.record.code = EXIT_PROCESS_DEBUG_EVENT;
        event.record.exit_code = ERROR_PROCESS_ABORTED;
    } else {
        return std::nullopt;
    }
    connection.waiting_thread = event.record.thread_id;
    connection.waiting_is_exit = event.record.code == EXIT_PROCESS_DEBUG_EVENT;
    connection.exit_delivered = connection.waiting_is_exit;
    connection.forget_frozen_state();
    ++connection.stops;
    if (event.context)
        connection.contexts[event.record.thread_id] = *event.context;
    return translate(connection, event);
}

// A program mostly answers a continue within tens of microseconds, sooner than this host wakes a sleeping thread
// again: the sockets are looked at for as long as a wait of the synchronization layer looks, and only then slept on.
// They are slept on at once when the programs have lately been slow to answer this thread, or with every processor
// taken, as the synchronization layer's waits do.
int poll_briefly_then_wait(std::vector<pollfd>& waits, int timeout)
{
    if (timeout == 0)
        return poll(waits.data(), waits.size(), 0);
    static thread_local platform::AnswerTimes answer_times;
    platform::TimedWait timed(answer_times);
    const auto until = Clock::now() + timed.look();
    for (bool first = true; platform::processors_to_spare() && Clock::now() < until; first = false) {
        if (const int ready = poll(waits.data(), waits.size(), 0); ready != 0) {
            if (first)
                timed.answered_at_once();
            return ready;
        }
        std::this_thread::yield();
    }
    return poll(waits.data(), waits.size(), timeout);
}

int connect_to_port(DWORD process_id)
{
    const auto directory = port_directory();
    if (!directory) {
        last_error = ERROR_ACCESS_DENIED;
        return -1;
    }
    const std::string path = port::socket_path(*directory, process_id);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A program that has just been started may not have opened its port yet, or not listen on it yet.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int error = 0;
    while (socket >= 0) {
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return socket;
        error = errno;
        if ((error != ENOENT && error != ECONNREFUSED) || kill(static_cast<pid_t>(process_id), 0) != 0 ||
            Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (socket >= 0)
        close(socket);
    // A socket that nobody listens on belongs to a program that died without removing it.
    if (error == ECONNREFUSED && kill(static_cast<pid_t>(process_id), 0) != 0 && errno == ESRCH)
        unlink(path.c_str());
    last_error = error == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    return -1;
}

std::shared_ptr<Connection> add_connection(int socket, DWORD process_id, std::thread::id debugger)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->process_id = process_id;
    connection->debugger = debugger;
    std::lock_guard lock(table_mutex);
    connections[process_id] = connection;
    return connection;
}

// SuspendThread and ResumeThread: the count before, or all ones.
DWORD change_suspend_count(HANDLE thread, Message kind)
{
    const auto reply = call_for_thread(thread, kind);
    DWORD before = 0;
    std::span<const uint8_t> answer = reply ? std::span<const uint8_t>(reply->answer) : std::span<const uint8_t>();
    if (!reply || reply->error || !port::take(answer, before)) {
        if (reply)
            fail(reply->error ? reply->error : ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFF;
    }
    return before;
}

} // namespace

BOOL fail(DWORD error)
{
    last_error = error;
    return FALSE;
}

std::shared_ptr<Connection> connection_of(DWORD process_id)
{
    std::lock_guard lock(table_mutex);
    const auto found = connections.find(process_id);
    return found == connections.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Connection>> all_connections()
{
    std::lock_guard lock(table_mutex);
    std::vector<std::shared_ptr<Connection>> all;
    for (const auto& [id, connection] : connections)
        all.push_back(connection);
    return all;
}

std::optional<std::string> port_directory()
{
    return port::directory();
}

std::shared_ptr<Connection> connection_for(HANDLE handle, Object::Kind kind, Object* object)
{
    const auto found = object_of(handle);
    if (!found || found->kind != kind) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object)
        *object = *found;
    auto connection = connection_of(found->process_id);
    if (!connection)
        fail(ERROR_ACCESS_DENIED);
    return connection;
}

std::optional<Reply> read_message(Connection& connection)
{
    port::Header header = {};
    std::vector<uint8_t> body;
    int passed = -1;
    if (!port::receive(connection.socket, header, body, passed)) {
        if (passed >= 0)
            close(passed);
        connection.gone = true;
        return std::nullopt;
    }
    std::span<const uint8_t> rest = body;
    uint32_t child = 0;
    if (header.kind == Message::adopt && passed >= 0 && port::take(rest, child)) {
        add_connection(passed, child, connection.debugger); // the new program's creation comes over it
        return std::nullopt;
    }
    if (passed >= 0 && header.kind != Message::event)
        close(std::exchange(passed, -1));
    if (header.kind == Message::find_window || header.kind == Message::copy_data) {
        if (const auto shared = connection_of(connection.process_id); shared && shared.get() == &connection)
            serve_hook_request(shared, header.kind, rest);
        return std::nullopt;
    }
    if (header.kind == Message::window_message) {
        WINDOW_MESSAGE_RECORD record = {};
        if (port::take(rest, record))
            connection.window_messages.push_back(record);
        return std::nullopt;
    }
    if (header.kind == Message::event) {
        ReceivedEvent event = {};
        if (port::take(rest, event.record) && rest.size() >= event.record.path_size) {
            event.path.assign(rest.begin(), rest.begin() + event.record.path_size);
            rest = rest.subspan(event.record.path_size);
            CONTEXT context = {};
            if (port::take(rest, context))
                event.context = context;
            if (event.record.code == CREATE_PROCESS_DEBUG_EVENT) {
                keep_memory_file(connection, std::exchange(passed, -1));
                const port::EventRecord& record = event.record;
                std::lock_guard lock(connection.host_mutex);
                connection.host =
                    OSVERSIONINFOA{sizeof(OSVERSIONINFOA),   record.host_major_version, record.host_minor_version,
                                   record.host_build_number, record.host_platform,      {}};
            }
            connection.events.push_back(std::move(event));
        }
        if (passed >= 0)
            close(passed);
        return std::nullopt;
    }
    Reply reply = {};
    if (header.kind != Message::reply || !port::take(rest, reply.error)) {
        connection.gone = true;
        return std::nullopt;
    }
    if (connection.replies_to_drop > 0) {
        --connection.replies_to_drop;
        return std::nullopt;
    }
    reply.answer.assign(rest.begin(), rest.end());
    return reply;
}

std::optional<Reply> call(Connection& connection, Message kind, std::span<const uint8_t> first,
                          std::span<const uint8_t> second)
{
    std::lock_guard lock(connection.io);
    if (connection.gone || !send_pending_context(connection))
        return std::nullopt;
    if (!port::send(connection.socket, kind, first, second)) {
        connection.gone = true;
        return std::nullopt;
    }
    while (!connection.gone)
        if (auto reply = read_message(connection))
            return reply;
    return std::nullopt;
}

std::optional<Reply> call_for_thread(HANDLE thread, Message kind, uint32_t argument, std::span<const uint8_t> more)
{
    Object object = {};
    const auto connection = connection_for(thread, Object::Kind::thread, &object);
    if (!connection)
        return std::nullopt;
    const port::ThreadRequest request{object.thread_id, argument};
    auto reply = call(*connection, kind, port::bytes_of(request), more);
    if (!reply)
        fail(ERROR_PROCESS_ABORTED);
    return reply;
}

bool send_pending_context(Connection& connection)
{
    const auto pending = std::exchange(connection.pending_context, std::nullopt);
    if (!pending)
        return true;
    if (!send_only(connection, Message::set_context, port::bytes_of(pending->first), port::bytes_of(pending->second)))
        return false;
    ++connection.replies_to_drop;
    return true;
}

DWORD GetLastError()
{
    return last_error;
}

void SetLastError(DWORD code)
{
    last_error = code;
}

BOOL CreateProcessA(const char* lpApplicationName, const char* lpCommandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL, DWORD dwCreationFlags, const char* lpEnvironment,
                    const char* lpCurrentDirectory, const STARTUPINFOA*, PROCESS_INFORMATION* lpProcessInformation)
{
    if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine))
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> arguments = port::split_command_line(lpCommandLine ? lpCommandLine : "");
    const std::string program = lpApplicationName ? lpApplicationName : arguments.empty() ? "" : arguments[0];
    if (lpApplicationName && !lpCommandLine)
        arguments = {program};
    if (arguments.empty())
        arguments = {program};
    // As on Windows, a partial program name is completed from the caller's directory, not from the one that the
    // program is given; it becomes absolute, since the program starts in its own directory.
    auto resolved = platform::resolve_path(program);
    if (!resolved)
        resolved = platform::resolve_path(program + ".exe");
    if (!resolved)
        return fail(ERROR_FILE_NOT_FOUND);
    resolved = std::filesystem::absolute(*resolved).string();
    const auto runner = platform::find_program("qzrun");
    if (!runner)
        return fail(ERROR_FILE_NOT_FOUND);
    arguments[0] = *resolved;
    arguments.insert(arguments.begin(), *runner);

    // A block that the caller gives is the program's own environment; the host process that runs it keeps ours.
    std::vector<std::string> environment = port::host_environment();
    const std::optional<std::vector<std::string>> program_environment =
        lpEnvironment ? std::optional(variables_of(lpEnvironment)) : std::nullopt;
    const bool debugged = dwCreationFlags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS);
    int sockets[2] = {-1, -1};
    if (debugged) {
        if (!port::make_socket_pair(sockets))
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        environment.push_back(port::descriptor_setting(sockets[1], dwCreationFlags & DEBUG_PROCESS));
    }
    const std::optional<std::string> directory =
        lpCurrentDirectory ? std::optional(platform::to_slashes(lpCurrentDirectory)) : std::nullopt;
    if (directory && !platform::is_directory(*directory)) {
        close(sockets[0]);
        close(sockets[1]);
        return fail(ERROR_FILE_NOT_FOUND);
    }
    const port::Started child = port::start_program(arguments, environment, directory ? directory->c_str() : nullptr,
                                                    sockets[1], program_environment ? &*program_environment : nullptr);
    if (sockets[1] >= 0)
        close(sockets[1]);
    if (child.error) {
        if (sockets[0] >= 0)
            close(sockets[0]);
        return fail(child.error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_NOT_ENOUGH_MEMORY);
    }
    const auto process_id = std::optional(child.process_id);
    {
        std::lock_guard lock(table_mutex);
        children.push_back(child.process_id);
    }
    *lpProcessInformation = {new_handle({Object::Kind::process, *process_id}), 0, *process_id, 0};
    if (!debugged)
        return TRUE;

    // The program's first words are its creation, which names its first thread; silence means it could not load.
    const auto connection = add_connection(sockets[0], *process_id, std::this_thread::get_id());
    {
        std::lock_guard lock(connection->io);
        while (connection->events.empty() && !connection->gone)
            read_message(*connection);
    }
    if (connection->events.empty()) {
        forget_connection(connection);
        CloseHandle(lpProcessInformation->hProcess);
        *lpProcessInformation = {};
        return fail(ERROR_BAD_FORMAT);
    }
    const DWORD thread_id = connection->events.front().record.thread_id;
    lpProcessInformation->dwThreadId = thread_id;
    lpProcessInformation->hThread = new_handle({Object::Kind::thread, *process_id, thread_id});
    return TRUE;
}

BOOL DebugActiveProcess(DWORD dwProcessId)
{
    if (connection_of(dwProcessId))
        return fail(ERROR_ACCESS_DENIED);
    const int socket = connect_to_port(dwProcessId);
    if (socket < 0)
        return FALSE;
    const auto connection = add_connection(socket, dwProcessId, std::this_thread::get_id());
    const port::AttachRequest request{0};
    const auto reply = call(*connection, Message::attach, port::bytes_of(request));
    if (!reply || reply->error) {
        forget_connection(connection);
        return fail(reply ? reply->error : ERROR_ACCESS_DENIED);
    }
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId)
{
    reap_children();
    bool known = connection_of(dwProcessId) != nullptr;
    {
        std::lock_guard lock(table_mutex);
        known = known || std::ranges::find(children, dwProcessId) != children.end() || exit_codes.contains(dwProcessId);
    }
    if (!known && !program_of(dwProcessId))
        return fail(ERROR_INVALID_PARAMETER);
    return new_handle({Object::Kind::process, dwProcessId});
}

BOOL TerminateProcess(HANDLE hProcess, DWORD uExitCode)
{
    const auto object = object_of(hProcess);
    if (!object || object->kind != Object::Kind::process)
        return fail(ERROR_INVALID_HANDLE);
    if (const auto connection = connection_of(object->process_id)) {
        const auto reply = call(*connection, Message::terminate, port::bytes_of(uExitCode));
        forget_pages(*connection, 0, 0xFFFFFFFF);
        if (!reply)
            return fail(ERROR_ACCESS_DENIED);
        return reply->error ? fail(reply->error) : TRUE;
    }
    reap_children();
    std::lock_guard lock(table_mutex);
    if (std::ranges::find(children, object->process_id) == children.end())
        return fail(ERROR_ACCESS_DENIED);
    kill(static_cast<pid_t>(object->process_id), SIGKILL);
    waitpid(static_cast<pid_t>(object->process_id), nullptr, 0);
    std::erase(children, object->process_id);
    exit_codes.emplace(object->process_id, uExitCode);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode)
{
    const auto object = object_of(hProcess);
    if (!object || object->kind != Object::Kind::process || !lpExitCode)
        return fail(ERROR_INVALID_HANDLE);
    reap_children();
    std::lock_guard lock(table_mutex);
    const auto found = exit_codes.find(object->process_id);
    *lpExitCode = found == exit_codes.end() ? STILL_ACTIVE : found->second;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        DWORD code = 0;
        if (!GetExitCodeProcess(hHandle, &code))
            return WAIT_FAILED;
        if (code != STILL_ACTIVE)
            return WAIT_OBJECT_0;
        if (dwMilliseconds != INFINITE && Clock::now() >= deadline)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BOOL CloseHandle(HANDLE hObject)
{
    {
        std::lock_guard lock(table_mutex);
        if (const auto found = objects.find(hObject); found != objects.end()) {
            const DWORD process_id = found->second.process_id;
            objects.erase(found);
            forget_exit_code_unless_held(process_id);
            return TRUE;
        }
    }
    if (close_snapshot(hObject))
        return TRUE;
    if (hObject > 2 && hObject < first_handle && close(static_cast<int>(hObject)) == 0)
        return TRUE;
    return fail(ERROR_INVALID_HANDLE);
}

BOOL WaitForDebugEvent(DEBUG_EVENT* lpDebugEvent, DWORD dwMilliseconds)
{
    if (!lpDebugEvent)
        return fail(ERROR_INVALID_PARAMETER);
    const auto deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        const auto all = all_connections();
        std::vector<pollfd> waits;
        std::vector<std::shared_ptr<Connection>> waited;
        for (const auto& connection : all) {
            // Another thread's programs are another debugger's: their events wait for that thread.
            if (connection->debugger != std::this_thread::get_id())
                continue;
            if (const auto event = take_event(*connection)) {
                sync_hooks(*connection);
                *lpDebugEvent = *event;
                return TRUE;
            }
            std::lock_guard lock(connection->io);
            if (!connection->waiting_thread && !connection->gone) {
                waits.push_back({connection->socket, POLLIN, 0});
                waited.push_back(connection);
            }
        }
        int timeout = -1;
        if (dwMilliseconds != INFINITE) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return fail(ERROR_SEM_TIMEOUT);
            timeout = static_cast<int>(std::min<int64_t>(left, 1000));
        }
        if (waits.empty()) {
            if (timeout < 0)
                return fail(ERROR_INVALID_HANDLE);
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            continue;
        }
        if (poll_briefly_then_wait(waits, timeout) <= 0)
            continue;
        for (size_t i = 0; i < waits.size(); ++i) {
            if (!waits[i].revents)
                continue;
            Connection& connection = *waited[i];
            std::lock_guard lock(connection.io);
            pollfd again = {connection.socket, POLLIN, 0};
            if (!connection.gone && poll(&again, 1, 0) == 1)
                read_message(connection); // a reply here would be one that nobody waits for: the stream is broken
        }
    }
}

namespace {

BOOL continue_event(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus,
                    std::optional<port::BreakpointRequest> past)
{
    const auto connection = connection_of(dwProcessId);
    if (!connection || (dwContinueStatus != DBG_CONTINUE && dwContinueStatus != DBG_EXCEPTION_NOT_HANDLED))
        return fail(ERROR_INVALID_PARAMETER);
    bool is_exit = false;
    {
        std::lock_guard lock(connection->io);
        if (connection->waiting_thread != dwThreadId)
            return fail(ERROR_INVALID_PARAMETER);
        // Nothing comes back for a continue: the program takes the one that we checked here, and only it.
        std::vector<uint8_t> body;
        const auto append = [&](std::span<const uint8_t> bytes) {
            body.insert(body.end(), bytes.begin(), bytes.end());
        };
        append(port::bytes_of(port::ContinueRequest{dwThreadId, dwContinueStatus}));
        if (past)
            append(port::bytes_of(*past));
        if (const auto pending = std::exchange(connection->pending_context, std::nullopt)) {
            append(port::bytes_of(pending->first));
            append(port::bytes_of(pending->second));
        }
        send_only(*connection, past ? Message::continue_past_breakpoint : Message::continue_event, body);
        connection->forget_frozen_state();
        connection->waiting_thread.reset();
        is_exit = connection->waiting_is_exit;
    }
    if (is_exit) {
        forget_connection(connection);
        reap_ending_child(dwProcessId);
        std::lock_guard lock(table_mutex);
        forget_exit_code_unless_held(dwProcessId);
    }
    return TRUE;
}

} // namespace

BOOL ContinueDebugEvent(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus)
{
    return continue_event(dwProcessId, dwThreadId, dwContinueStatus, std::nullopt);
}

BOOL ContinueDebugEventPastBreakpoint(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus, LPVOID lpAddress,
                                      BYTE bOriginal)
{
    return continue_event(dwProcessId, dwThreadId, dwContinueStatus, port::BreakpointRequest{lpAddress, bOriginal});
}

BOOL GetWindowMessageRecord(DWORD dwProcessId, WINDOW_MESSAGE_RECORD* lpRecord)
{
    const auto connection = connection_of(dwProcessId);
    if (!connection || !lpRecord)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(connection->io);
    pollfd waiting = {connection->socket, POLLIN, 0};
    while (connection->window_messages.empty() && !connection->gone && poll(&waiting, 1, 0) == 1)
        read_message(*connection);
    if (connection->window_messages.empty())
        return fail(ERROR_NO_MORE_ITEMS);
    *lpRecord = connection->window_messages.front();
    connection->window_messages.pop_front();
    return TRUE;
}

namespace {

// The connection of the program that has the thread: a debugger holds a handle of every thread it was told of.
std::shared_ptr<Connection> connection_of_thread(DWORD thread_id)
{
    DWORD process_id = 0;
    {
        std::lock_guard lock(table_mutex);
        const auto found = std::ranges::find_if(objects, [&](const auto& entry) {
            return entry.second.kind == Object::Kind::thread && entry.second.thread_id == thread_id;
        });
        if (found == objects.end())
            return nullptr;
        process_id = found->second.process_id;
    }
    return connection_of(process_id);
}

} // namespace

BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam)
{
    const auto connection = connection_of_thread(dwThreadId);
    if (!connection || !lpfn)
        return fail(ERROR_INVALID_PARAMETER);
    const port::ThreadRequest request{dwThreadId, 0};
    const auto reply = call(*connection, Message::thread_windows, port::bytes_of(request));
    if (!reply)
        return fail(ERROR_PROCESS_ABORTED);
    if (reply->error)
        return fail(reply->error);
    std::vector<HWND> windows;
    std::span<const uint8_t> answer = reply->answer;
    for (HWND window = 0; port::take(answer, window);)
        windows.push_back(window);
    {
        std::lock_guard lock(table_mutex);
        for (HWND window : windows)
            window_owners[window] = connection->process_id;
    }
    // The callback runs without a lock held: it may well post to the window.
    for (HWND window : windows)
        if (!lpfn(window, lParam))
            return FALSE;
    return windows.empty() ? fail(ERROR_SUCCESS) : TRUE;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (wParam > UINT32_MAX || lParam < INT32_MIN || lParam > static_cast<LPARAM>(UINT32_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    DWORD process_id = 0;
    {
        std::lock_guard lock(table_mutex);
        const auto found = window_owners.find(hWnd);
        if (found == window_owners.end())
            return fail(ERROR_INVALID_WINDOW_HANDLE);
        process_id = found->second;
    }
    const auto connection = connection_of(process_id);
    if (!connection)
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    const port::PostRequest request{hWnd, Msg, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam)};
    const auto reply = call(*connection, Message::post_message, port::bytes_of(request));
    if (!reply)
        return fail(ERROR_PROCESS_ABORTED);
    return reply->error ? fail(reply->error) : TRUE;
}

BOOL GetThreadContext(HANDLE hThread, CONTEXT* lpContext)
{
    if (!lpContext)
        return fail(ERROR_INVALID_PARAMETER);
    Object object = {};
    const auto connection = connection_for(hThread, Object::Kind::thread, &object);
    if (!connection)
        return FALSE;
    CONTEXT all = {};
    uint64_t stop = 0;
    if (!cached_context(*connection, object.thread_id, all, stop)) {
        const auto reply = call_for_thread(hThread, Message::get_context);
        if (!reply)
            return FALSE;
        if (reply->error)
            return fail(reply->error);
        std::span<const uint8_t> answer = reply->answer;
        if (!port::take(answer, all))
            return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lock(connection->io);
        if (connection->is_frozen() && connection->stops == stop)
            connection->contexts[object.thread_id] = all;
    }
    using Field = DWORD CONTEXT::*;
    struct Group {
        DWORD flags;
        std::initializer_list<Field> fields;
    };
    static const Group groups[] = {
        {CONTEXT_CONTROL,
         {&CONTEXT::Ebp, &CONTEXT::Eip, &CONTEXT::SegCs, &CONTEXT::EFlags, &CONTEXT::Esp, &CONTEXT::SegSs}},
        {CONTEXT_INTEGER, {&CONTEXT::Edi, &CONTEXT::Esi, &CONTEXT::Ebx, &CONTEXT::Edx, &CONTEXT::Ecx, &CONTEXT::Eax}},
        {CONTEXT_SEGMENTS, {&CONTEXT::SegGs, &CONTEXT::SegFs, &CONTEXT::SegEs, &CONTEXT::SegDs}},
        {CONTEXT_DEBUG_REGISTERS,
         {&CONTEXT::Dr0, &CONTEXT::Dr1, &CONTEXT::Dr2, &CONTEXT::Dr3, &CONTEXT::Dr6, &CONTEXT::Dr7}},
    };
    const DWORD wanted = lpContext->ContextFlags;
    for (const Group& group : groups)
        if ((wanted & group.flags) == group.flags)
            for (const Field field : group.fields)
                lpContext->*field = all.*field;
    if ((wanted & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT)
        lpContext->FloatSave = all.FloatSave;
    return TRUE;
}

BOOL SetThreadContext(HANDLE hThread, const CONTEXT* lpContext)
{
    if (!lpContext)
        return fail(ERROR_INVALID_PARAMETER);
    Object object = {};
    const auto connection = connection_for(hThread, Object::Kind::thread, &object);
    if (!connection)
        return FALSE;
    {
        // A thread that answered while the program is frozen is there until the continue, and a change of its
        // context cannot fail: the program takes it in turn, without an answer to wait for.
        std::lock_guard lock(connection->io);
        if (connection->is_frozen() && connection->contexts.erase(object.thread_id)) {
            if (!send_pending_context(*connection))
                return fail(ERROR_PROCESS_ABORTED);
            connection->pending_context.emplace(port::ThreadRequest{object.thread_id, 0}, *lpContext);
            return TRUE;
        }
    }
    const auto reply = call_for_thread(hThread, Message::set_context, 0, port::bytes_of(*lpContext));
    if (!reply)
        return FALSE;
    return reply->error ? fail(reply->error) : TRUE;
}

DWORD SuspendThread(HANDLE hThread)
{
    return change_suspend_count(hThread, Message::suspend);
}

DWORD ResumeThread(HANDLE hThread)
{
    return change_suspend_count(hThread, Message::resume);
}

BOOL GetThreadSelectorEntry(HANDLE hThread, DWORD dwSelector, LDT_ENTRY* lpSelectorEntry)
{
    if (!lpSelectorEntry)
        return fail(ERROR_INVALID_PARAMETER);
    const auto reply = call_for_thread(hThread, Message::selector, dwSelector);
    if (!reply)
        return FALSE;
    if (reply->error)
        return fail(reply->error);
    std::span<const uint8_t> answer = reply->answer;
    return port::take(answer, *lpSelectorEntry) ? TRUE : fail(ERROR_INVALID_PARAMETER);
}

} // namespace qz::debugging

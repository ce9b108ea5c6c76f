// The host's half of the calls by which a program speaks to its debugger, and starts other programs, which its
// debugger may debug too.
#include "platform/debug_port.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::win32 {
namespace {

constexpr uint32_t error_file_not_found = 2, error_not_enough_memory = 8, error_invalid_handle = 6;

bool fail(Process& process, uint32_t error)
{
    process.memory.store(process.thread().block() + thread_block::last_error, error);
    return false;
}

// Another program, signalled when it has ended.
struct ChildProcess : Waitable {
    pid_t id = -1;
    uint32_t exit_code = Thread::still_active;

    bool is_outside() const override { return true; }
    void look_again() override
    {
        int status = 0;
        if (signalled || waitpid(id, &status, WNOHANG) != id)
            return;
        signalled = true;
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0xFF;
    }
    ~ChildProcess() override
    {
        if (!signalled)
            waitpid(id, nullptr, WNOHANG);
    }
};

// The debugger reads the text itself; without one the call does nothing. The length counts the terminating zero.
void output_debug_string(Process& process, String text)
{
    if (process.is_debugged())
        process.debug_output = AddressRange{text.address, static_cast<uint32_t>(text.size() + 1)};
}

std::string optional_string(Process& process, Address address)
{
    return address ? std::string(process.memory.string(address)) : std::string();
}

// The block of "name=value" texts, each ending in a zero, with a zero after the last.
std::vector<std::string> environment_block(Process& process, Address block)
{
    if (!block)
        return process.environment();
    std::vector<std::string> variables;
    for (std::string_view text; !(text = process.memory.string(block)).empty(); block += text.size() + 1)
        variables.emplace_back(text);
    return variables;
}

struct ProcessInformation {
    uint32_t process, thread, process_id, thread_id;
};

// A program of this model, started by the same `qzrun`, with its own process id and port.
bool create_process(Process& process, Address application, Address command_line, Address /*process_security*/,
                    Address /*thread_security*/, uint32_t /*inherit*/, uint32_t /*flags*/, Address environment,
                    Address directory, Address /*startup*/, Address information)
{
    process.memory.writable(information, sizeof(ProcessInformation)); // a bad pointer faults before anything starts
    std::vector<std::string> arguments = debug_port::split_command_line(optional_string(process, command_line));
    const std::string program = application         ? optional_string(process, application)
                                : arguments.empty() ? std::string()
                                                    : arguments.front();
    if (arguments.empty())
        arguments.push_back(program);
    const std::string folder = optional_string(process, directory);
    std::optional<std::string> found = platform::resolve_path(program);
    if (!found)
        found = platform::resolve_path(program + ".exe");
    const std::optional<std::string> resolved_folder =
        folder.empty() ? std::nullopt : std::optional(platform::to_slashes(folder));
    if (!found || (resolved_folder && !platform::is_directory(*resolved_folder)))
        return fail(process, error_file_not_found);
    arguments.front() = *found;
    arguments.insert(arguments.begin(), platform::program_path());

    // The child's Win32 environment travels apart from its host process's, which is this one's.
    const std::vector<std::string> variables = environment_block(process, environment);
    std::vector<std::string> host = debug_port::host_environment();
    int sockets[2] = {-1, -1};
    if (process.adopt_child) {
        if (!debug_port::make_socket_pair(sockets))
            return fail(process, error_not_enough_memory);
        host.push_back(debug_port::descriptor_setting(sockets[1], true));
    }
    process.c_library.streams.flush_all();
    const debug_port::Started started = debug_port::start_program(
        arguments, host, resolved_folder ? resolved_folder->c_str() : nullptr, sockets[1], &variables);
    if (sockets[1] >= 0)
        close(sockets[1]);
    if (started.error) {
        if (sockets[0] >= 0)
            close(sockets[0]);
        return fail(process, started.error == ENOENT ? error_file_not_found : error_not_enough_memory);
    }
    if (process.adopt_child)
        process.adopt_child(started.process_id, sockets[0]);
    auto child = std::make_shared<ChildProcess>();
    child->id = static_cast<pid_t>(started.process_id);
    process.memory.store(information, ProcessInformation{process.open_handle(child), 0, started.process_id, 0});
    return true;
}

bool get_exit_code_process(Process& process, uint32_t handle, Address code)
{
    const auto found = process.handles.find(handle);
    const auto child =
        found == process.handles.end() ? nullptr : std::dynamic_pointer_cast<ChildProcess>(found->second);
    if (!child)
        return fail(process, error_invalid_handle);
    child->look_again();
    process.memory.store(code, child->exit_code);
    return true;
}

constexpr Service services[] = {
    service<output_debug_string>("OutputDebugStringA"),
    service<create_process>("CreateProcessA"),
    service<get_exit_code_process>("GetExitCodeProcess"),
};

} // namespace

const ServiceTable debug_services{Library::kernel32, services};

} // namespace qz::win32

// Hook procedures run here as host code, on the emulator's thread, in the middle of the service that sends or takes
// the message. What they call of the program's windowing is the table at the end, which the runner exports.
#include "support/win32/window_hooks.h"

#include <unistd.h>

namespace qz::win32 {
namespace {

namespace dbg = debugging;

// The chain being run: the hooks of the kind as they stood when the message came, and the next one to call.
struct Chain {
    Process* process = nullptr;
    std::vector<Process::WindowHook> hooks;
    size_t next = 0;
};
thread_local Chain* running_chain = nullptr;

dbg::LRESULT call_from(Chain& chain, int code, dbg::WPARAM wparam, dbg::LPARAM lparam)
{
    if (chain.next >= chain.hooks.size())
        return 0;
    const dbg::HOOKPROC procedure = chain.hooks[chain.next++].procedure;
    return procedure(code, wparam, lparam);
}

void run_chain(Process& process, int kind, dbg::WPARAM wparam, dbg::LPARAM lparam)
{
    Chain chain{&process, {}, 0};
    for (auto hook = process.window_hooks.rbegin(); hook != process.window_hooks.rend(); ++hook)
        if (hook->kind == kind)
            chain.hooks.push_back(*hook);
    if (chain.hooks.empty())
        return;
    Chain* const outer = std::exchange(running_chain, &chain);
    call_from(chain, 0, wparam, lparam);
    running_chain = outer;
}

dbg::LRESULT call_next(int code, dbg::WPARAM wparam, dbg::LPARAM lparam)
{
    return running_chain ? call_from(*running_chain, code, wparam, lparam) : 0;
}

dbg::HWND find_window(const char* class_name, const char* title)
{
    if (!running_chain || !running_chain->process->hook_link)
        return 0;
    return running_chain->process->hook_link->find_window(class_name, title);
}

dbg::LRESULT send_copy_data(dbg::HWND window, dbg::WPARAM sender, const dbg::COPYDATASTRUCT& data)
{
    if (!running_chain || !running_chain->process->hook_link || (data.cbData && !data.lpData))
        return 0;
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data.lpData), data.cbData);
    return static_cast<dbg::LRESULT>(
        running_chain->process->hook_link->send_copy_data(window, static_cast<uint32_t>(sender), data.dwData, bytes));
}

dbg::DWORD process_id()
{
    return static_cast<dbg::DWORD>(getpid());
}

dbg::DWORD thread_id()
{
    return running_chain ? running_chain->process->thread().id : 0;
}

constexpr dbg::ProgramHookServices services = {call_next, find_window, send_copy_data, process_id, thread_id};

} // namespace

void run_sent_message_hooks(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam)
{
    dbg::CWPSTRUCT sent{static_cast<int32_t>(lparam), wparam, message, window};
    run_chain(process, dbg::WH_CALLWNDPROC, 1, reinterpret_cast<dbg::LPARAM>(&sent));
}

void run_taken_message_hooks(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam)
{
    dbg::MSG taken{window, message, wparam, static_cast<int32_t>(lparam), 0, 0, 0};
    run_chain(process, dbg::WH_GETMESSAGE, dbg::PM_REMOVE, reinterpret_cast<dbg::LPARAM>(&taken));
}

} // namespace qz::win32

extern "C" const qz::debugging::ProgramHookServices* qz_program_hook_services()
{
    return &qz::win32::services;
}

// The calls of a hook procedure, which reach the windowing of the program that runs it through the services that the
// program's host exports; elsewhere there are none, and they find nothing.
#include "platform/window_hooks.h"

namespace qz::debugging {
namespace {

const ProgramHookServices* services()
{
    return qz_program_hook_services ? qz_program_hook_services() : nullptr;
}

} // namespace

LRESULT CallNextHookEx(HHOOK, int nCode, WPARAM wParam, LPARAM lParam)
{
    const ProgramHookServices* program = services();
    return program ? program->call_next(nCode, wParam, lParam) : 0;
}

HWND FindWindowA(const char* lpClassName, const char* lpWindowName)
{
    const ProgramHookServices* program = services();
    return program ? program->find_window(lpClassName ? lpClassName : "", lpWindowName ? lpWindowName : "") : 0;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    const ProgramHookServices* program = services();
    if (!program || Msg != WM_COPYDATA || lParam == 0)
        return 0;
    return program->send_copy_data(hWnd, wParam, *reinterpret_cast<const COPYDATASTRUCT*>(lParam));
}

DWORD GetCurrentProcessId()
{
    const ProgramHookServices* program = services();
    return program ? program->process_id() : 0;
}

DWORD GetCurrentThreadId()
{
    const ProgramHookServices* program = services();
    return program ? program->thread_id() : 0;
}

} // namespace qz::debugging

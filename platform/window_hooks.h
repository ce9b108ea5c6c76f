// Window hooks, for debuggers on this host. On Windows a debugger sets a hook for every thread of the desktop: the
// system loads the hook's library into each program and calls its procedure for every message sent to one of the
// program's windows (WH_CALLWNDPROC) or taken from its queue (WH_GETMESSAGE). Here the desktop of a debugger is the
// programs that it debugs: the hook is set in each over its debugging port, the host process that runs the program
// loads the library, and its `qzrun` calls the procedure. Inside the procedure the program's own windowing is what
// the calls in the last group below reach: they find the debugger's windows and send them copy data, which travels
// back over the port. In any other process those calls find nothing.
//
// Names, arguments and structures are Win32's, laid out for this host's pointers, since the procedure runs as host
// code.
#pragma once

#include "platform/debugging.h"

#include <cstdint>

namespace qz::debugging {

using HHOOK = uint32_t;
using HWND = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

constexpr int WH_GETMESSAGE = 3;
constexpr int WH_CALLWNDPROC = 4;
constexpr UINT WM_COPYDATA = 74;
constexpr WPARAM PM_REMOVE = 1;

// What a WH_CALLWNDPROC procedure gets in lParam.
struct CWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

// What a WH_GETMESSAGE procedure gets in lParam.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    int32_t x, y;
};

struct COPYDATASTRUCT {
    uintptr_t dwData;
    DWORD cbData;
    const void* lpData;
};

// The debugger's side. The procedure must be an exported function of a shared library, which each program loads by
// the library's path; `hmod` is that library and `dwThreadId` 0, for every thread. The hook reaches the programs
// debugged now and those debugged later, until it is removed. Errors: ERROR_INVALID_PARAMETER (another kind, a
// procedure that is no library's export), ERROR_NOT_SUPPORTED (a hook for one thread).
HHOOK SetWindowsHookExA(int idHook, HOOKPROC lpfn, void* hmod, DWORD dwThreadId);
BOOL UnhookWindowsHookEx(HHOOK hhk);

// Inside a hook procedure in a program. CallNextHookEx calls the program's next hook of the kind, if any, and answers
// what it answers, else 0. FindWindowA answers a window of the program's debugger with that class and title, or 0.
// SendMessageA sends only WM_COPYDATA with a COPYDATASTRUCT, to such a window, and answers the window's result, or 0
// when it did not answer in time or is gone.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
HWND FindWindowA(const char* lpClassName, const char* lpWindowName);
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// What the host process of a program gives the calls above while it runs a hook procedure; the program's runner
// exports it under the name below, and only there does it exist.
struct ProgramHookServices {
    LRESULT (*call_next)(int code, WPARAM wParam, LPARAM lParam);
    HWND (*find_window)(const char* class_name, const char* title);
    LRESULT (*send_copy_data)(HWND window, WPARAM sender, const COPYDATASTRUCT& data);
    DWORD (*process_id)();
    DWORD (*thread_id)();
};

} // namespace qz::debugging

extern "C" [[gnu::weak, gnu::visibility("default")]] const qz::debugging::ProgramHookServices*
qz_program_hook_services();

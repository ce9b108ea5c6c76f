// The hook procedures, which run in the programs, and the session's hooks, which set them.
#include "debugger/win32src/process/wmhooks.h"

#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

namespace qz::dbk {
namespace {

namespace dbg = debugging;

// The library's data is each program's own: whether the synchronization window has been looked for, which it is,
// and whether the kernel still takes reports. A kernel that refuses one report, not debugging the program, gets no
// more from it.
struct Reporting {
    bool looked = false;
    bool enabled = false;
    dbg::HWND synchWindow = 0;
};
Reporting reporting;

void report(dbg::HWND window, bool sent, dbg::UINT message, dbg::WPARAM wParam, dbg::LPARAM lParam)
{
    if (!reporting.looked) {
        reporting.looked = true;
        reporting.synchWindow = dbg::FindWindowA("QZWDBKSYNCHWND", "DBK");
        reporting.enabled = true;
    }
    if (!reporting.synchWindow || window == reporting.synchWindow || !reporting.enabled)
        return;
    // The 28 bytes that the synchronization window takes: the program's process and thread, then the message.
    dbg::WINDOW_MESSAGE_RECORD record = {};
    record.dwProcessId = dbg::GetCurrentProcessId();
    record.dwThreadId = dbg::GetCurrentThreadId();
    record.hWnd = window;
    record.fSent = sent ? 1 : 0;
    record.message = message;
    record.wParam = static_cast<uint32_t>(wParam);
    record.lParam = static_cast<uint32_t>(lParam);
    const dbg::COPYDATASTRUCT data{0, sizeof record, &record};
    reporting.enabled =
        dbg::SendMessageA(reporting.synchWindow, dbg::WM_COPYDATA, window, reinterpret_cast<dbg::LPARAM>(&data)) != 0;
}

} // namespace

dbg::HHOOK WMHooks::get(Hook& hook, int kind, dbg::HOOKPROC procedure, const char* failure, const char* assertion)
{
    if (!hook.handle) {
        hook.handle = dbg::SetWindowsHookExA(kind, procedure, nullptr, 0);
        if (!hook.handle) {
            dbkTrace(failure, dbg::GetLastError());
            dbkCheck(false, assertion);
            return 0;
        }
    }
    ++hook.users;
    return hook.handle;
}

dbg::HHOOK WMHooks::getWMSentHook()
{
    return get(sent_, dbg::WH_CALLWNDPROC, &SENTHOOKPROC, "IDbk::getWMSentHook could not set SENTHOOKPROC err %d",
               "IDbk::getWMSentHook  could not set SENTHOOKPROC");
}

dbg::HHOOK WMHooks::getWMPostedHook()
{
    return get(posted_, dbg::WH_GETMESSAGE, &POSTEDHOOKPROC,
               "IDbk::getWMPostedHook could not set POSTEDHOOKPROC err %d",
               "IDbk::getWMPostedHook  could not set POSTEDHOOKPROC");
}

void WMHooks::release(Hook& hook)
{
    if (hook.users == 0)
        return;
    if (--hook.users == 0 && hook.handle) {
        dbg::UnhookWindowsHookEx(hook.handle);
        hook.handle = 0;
    }
}

void WMHooks::releaseWMSentHook()
{
    release(sent_);
}

void WMHooks::releaseWMPostedHook()
{
    release(posted_);
}

void WMHooks::removeAll()
{
    for (Hook* hook : {&sent_, &posted_}) {
        if (hook->handle)
            dbg::UnhookWindowsHookEx(hook->handle);
        *hook = {};
    }
}

} // namespace qz::dbk

using namespace qz;

extern "C" debugging::LRESULT SENTHOOKPROC(int code, debugging::WPARAM wParam, debugging::LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const debugging::CWPSTRUCT*>(lParam);
    if (code >= 0 && sent && sent->hwnd)
        dbk::report(sent->hwnd, true, sent->message, sent->wParam, sent->lParam);
    return debugging::CallNextHookEx(0, code, wParam, lParam);
}

extern "C" debugging::LRESULT POSTEDHOOKPROC(int code, debugging::WPARAM wParam, debugging::LPARAM lParam)
{
    const auto* taken = reinterpret_cast<const debugging::MSG*>(lParam);
    if (code >= 0 && taken && taken->hwnd)
        dbk::report(taken->hwnd, false, taken->message, taken->wParam, taken->lParam);
    return debugging::CallNextHookEx(0, code, wParam, lParam);
}

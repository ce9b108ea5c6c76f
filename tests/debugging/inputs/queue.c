/* A console program that waits for messages to a window of its own, which its debugger posts. It breaks once the
   window is made, and ends at the message WM_USER + 2 with the sum of the words that its messages carried. */
#include <windows.h>

static long total;

static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message < WM_USER)
        return DefWindowProcA(window, message, wparam, lparam);
    total += wparam + lparam;
    if (message == WM_USER + 2)
        PostQuitMessage(0);
    return 0;
}

int main(void)
{
    WNDCLASSA kind = {0};
    MSG message;
    kind.lpfnWndProc = procedure;
    kind.lpszClassName = "Queued";
    RegisterClassA(&kind);
    if (!CreateWindowExA(0, "queued", "", 0, 0, 0, 0, 0, 0, 0, 0, 0))
        return 99;
    DebugBreak();
    while (GetMessageA(&message, 0, 0, 0))
        DispatchMessageA(&message);
    return (int)total;
}

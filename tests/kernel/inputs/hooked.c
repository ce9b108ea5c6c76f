/* A console program with a hidden window of its own: it logs a long debug string, then twice sends its window one
   message and posts it another, stopping for its debugger after each round. */
#include <string.h>
#include <windows.h>

static long total;

static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message < WM_USER)
        return DefWindowProcA(window, message, wparam, lparam);
    total += wparam + lparam;
    return total;
}

static void round_of_messages(HWND window, int round)
{
    MSG message;
    SendMessageA(window, WM_USER + 1, 11 * round, 12 * round);
    PostMessageA(window, WM_USER + 2, 21 * round, 22 * round);
    PostQuitMessage(0);
    while (GetMessageA(&message, 0, 0, 0))
        DispatchMessageA(&message);
    if (IsDebuggerPresent())
        DebugBreak();
}

int main(void)
{
    WNDCLASSA kind = {0};
    HWND window;
    char text[301];
    memset(text, 'x', 300);
    text[300] = 0;
    OutputDebugStringA(text);
    kind.lpfnWndProc = procedure;
    kind.lpszClassName = "Hooked";
    RegisterClassA(&kind);
    window = CreateWindowExA(0, "hooked", "", 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (!window)
        return 99;
    round_of_messages(window, 1);
    round_of_messages(window, 2);
    return total == 198 ? 0 : 1;
}

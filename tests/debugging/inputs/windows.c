/* A console program that talks to a window of its own. */
#include <windows.h>

static long total;

static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message < WM_USER)
        return DefWindowProcA(window, message, wparam, lparam);
    total = total * 10 + wparam + lparam;
    return total;
}

int main(void)
{
    WNDCLASSA kind = {0};
    MSG message;
    HWND window;
    kind.lpfnWndProc = procedure;
    kind.lpszClassName = "Hidden";
    RegisterClassA(&kind);
    window = CreateWindowExA(0, "hidden", "", 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (!window || SendMessageA(window, WM_USER, 1, 2) != 3)
        return 99;
    PostMessageA(window, WM_USER + 1, 3, 4);
    PostQuitMessage(0);
    while (GetMessageA(&message, 0, 0, 0))
        DispatchMessageA(&message);
    return (int)total;
}

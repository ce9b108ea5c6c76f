/* A windowed program that makes a window and waits in its message loop, running no code until a message comes. It
   tells its debugger where GetMessageA starts and where its flag lies, and ends after the first message that finds
   the flag set, telling how many empty messages its window was given. */
#include <stdio.h>
#include <windows.h>

static volatile int finish;
static int empty_messages;

static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NULL)
        ++empty_messages;
    return DefWindowProcA(window, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show)
{
    WNDCLASSA kind = {0};
    MSG message;
    char text[80];
    kind.lpfnWndProc = procedure;
    kind.lpszClassName = "Waiting";
    RegisterClassA(&kind);
    if (!CreateWindowExA(0, "waiting", "", 0, 0, 0, 0, 0, 0, 0, 0, 0))
        return 99;
    sprintf(text, "GetMessageA=%lx finish=%lx",
            (unsigned long)GetProcAddress(GetModuleHandleA("user32.dll"), "GetMessageA"), (unsigned long)&finish);
    OutputDebugStringA(text);
    while (GetMessageA(&message, 0, 0, 0)) {
        DispatchMessageA(&message);
        if (finish)
            PostQuitMessage(0);
    }
    sprintf(text, "empty messages %d", empty_messages);
    OutputDebugStringA(text);
    return 0;
}

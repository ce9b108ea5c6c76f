/* Loads a DLL after it has stopped, calls its function twice, unloads it and reports what the calls answered. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

int main(void)
{
    char text[64];
    HMODULE library;
    int (*twice)(int);
    int answer;
    if (IsDebuggerPresent())
        DebugBreak();
    library = LoadLibraryA("twice.dll");
    twice = (int (*)(int))GetProcAddress(library, "_twice");
    answer = twice(3) + twice(4);
    sprintf(text, "twice=%x answer=%d", (unsigned)twice, answer);
    FreeLibrary(library);
    OutputDebugStringA(text);
    printf("%s\n", text);
    return 0;
}

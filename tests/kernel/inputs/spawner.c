/* Without an argument it stops once, then starts itself twice and tells in a debug string how each child ended:
   "handled" meets a breakpoint and a fault that its own handler takes, and ends with 7; "unhandled" meets a fault
   that nothing handles. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

static int child(const char *mode)
{
    if (strcmp(mode, "handled") == 0) {
        DebugBreak();
        __try {
            *(volatile int *)0 = 1;
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            return 7;
        }
        return 1;
    }
    *(volatile int *)0 = 1;
    return 1;
}

int main(int argc, char **argv)
{
    static const char *const modes[] = {"handled", "unhandled"};
    char line[300], text[64];
    int i;
    if (argc > 1)
        return child(argv[1]);
    DebugBreak();
    for (i = 0; i < 2; ++i) {
        STARTUPINFOA startup;
        PROCESS_INFORMATION started;
        DWORD code = 0;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        sprintf(line, "\"%s\" %s", argv[0], modes[i]);
        if (!CreateProcessA(0, line, 0, 0, FALSE, 0, 0, 0, &startup, &started))
            return 2;
        WaitForSingleObject(started.hProcess, INFINITE);
        GetExitCodeProcess(started.hProcess, &code);
        sprintf(text, "child %s %x", modes[i], (unsigned)code);
        OutputDebugStringA(text);
    }
    return 0;
}

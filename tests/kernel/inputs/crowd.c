/* Eight threads run, once each, through a function of a hundred one-byte instructions, each of which the debugger
   may break at; the program then says how many rounds were run. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

#define NOP1 __emit__(0x90);
#define NOP10 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1
#define NOP100 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10

volatile long rounds;

void pass(void)
{
    NOP100
}

DWORD WINAPI worker(void *unused)
{
    int i;
    (void)unused;
    for (i = 0; i < 1; ++i) {
        pass();
        InterlockedIncrement((long *)&rounds);
    }
    return 0;
}

int main(void)
{
    HANDLE threads[8];
    char text[64];
    int i;
    sprintf(text, "pass=%x", (unsigned)pass);
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    for (i = 0; i < 8; ++i)
        threads[i] = CreateThread(0, 0, worker, 0, 0, 0);
    for (i = 0; i < 8; ++i)
        WaitForSingleObject(threads[i], INFINITE);
    sprintf(text, "rounds %ld", rounds);
    OutputDebugStringA(text);
    printf("%s\n", text);
    return 0;
}

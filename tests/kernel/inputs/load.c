/* Eight threads run through a function of a hundred and twenty-five one-byte instructions, as many times between them
   as the first argument says, each instruction a place for a breakpoint; the program then says how many rounds ran. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

#define NOP1 __emit__(0x90);
#define NOP5 NOP1 NOP1 NOP1 NOP1 NOP1
#define NOP25 NOP5 NOP5 NOP5 NOP5 NOP5
#define NOP125 NOP25 NOP25 NOP25 NOP25 NOP25

#define THREADS 8

volatile long rounds;

void pass(void)
{
    NOP125
}

DWORD WINAPI worker(void *count)
{
    int i;
    for (i = 0; i < (int)count; ++i) {
        pass();
        InterlockedIncrement((long *)&rounds);
    }
    return 0;
}

int main(int argc, char **argv)
{
    HANDLE threads[THREADS];
    char text[64];
    int total = argc > 1 ? atoi(argv[1]) : 8;
    int i;
    sprintf(text, "pass=%x", (unsigned)pass);
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    for (i = 0; i < THREADS; ++i)
        threads[i] = CreateThread(0, 0, worker, (void *)(total / THREADS + (i < total % THREADS)), 0, 0);
    for (i = 0; i < THREADS; ++i)
        WaitForSingleObject(threads[i], INFINITE);
    sprintf(text, "rounds %ld", rounds);
    OutputDebugStringA(text);
    printf("%s\n", text);
    return 0;
}

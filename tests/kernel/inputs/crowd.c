/* Eight threads run, a hundred times between them unless the first argument says otherwise, through a function of a
   thousand one-byte instructions, each of which the debugger may break at; the program then says how many rounds were
   run. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

#define NOP1 __emit__(0x90);
#define NOP10 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1 NOP1
#define NOP100 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10 NOP10
#define NOP1000 NOP100 NOP100 NOP100 NOP100 NOP100 NOP100 NOP100 NOP100 NOP100 NOP100

#define THREADS 8
#define ROUNDS 100

volatile long rounds;

void pass(void)
{
    NOP1000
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
    int total = argc > 1 ? atoi(argv[1]) : ROUNDS;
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

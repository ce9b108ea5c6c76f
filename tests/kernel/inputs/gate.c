/* One thread waits at a gate inside a function that seven others call again and again, all from the same place; once
   they are done the gate opens and the first thread returns. The program says where its count lies and stops while
   the first thread waits, then reports the count. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

#define WORKERS 7

static HANDLE gate;
static volatile long arrived;
volatile long rounds;

void work(int waits)
{
    if (!waits) {
        InterlockedIncrement((long *)&rounds);
        return;
    }
    arrived = 1;
    WaitForSingleObject(gate, INFINITE);
}

/* 0 waits once at the gate, any other count passes that often. */
DWORD WINAPI worker(void *count)
{
    int n = (int)count, i;
    for (i = 0; i < (n ? n : 1); ++i)
        work(n == 0);
    return 0;
}

int main(int argc, char **argv)
{
    HANDLE threads[WORKERS], waiter;
    char text[64];
    int each = argc > 1 ? atoi(argv[1]) : 100;
    int i;
    gate = CreateEventA(0, TRUE, FALSE, 0);
    waiter = CreateThread(0, 0, worker, 0, 0, 0);
    while (!arrived)
        Sleep(1);
    sprintf(text, "rounds=%x", (unsigned)&rounds);
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    for (i = 0; i < WORKERS; ++i)
        threads[i] = CreateThread(0, 0, worker, (void *)each, 0, 0);
    for (i = 0; i < WORKERS; ++i)
        WaitForSingleObject(threads[i], INFINITE);
    SetEvent(gate);
    WaitForSingleObject(waiter, INFINITE);
    sprintf(text, "rounds %ld", rounds);
    OutputDebugStringA(text);
    printf("%s\n", text);
    return 0;
}

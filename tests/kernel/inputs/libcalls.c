/* Stops in the run-time library and the system, where a paused program usually is: each of these functions calls
   one of them and still needs its own argument afterwards, so that the debugger must find it in the frame. Built
   once with frames and once with -O2, where the fastcall ones keep no frame pointer and `spread` keeps a variable
   in EBP. The library also calls back: a signal's handler, a comparison of qsort and a routine of exit. The program tells the debugger
   where the functions lie and stops before it calls them. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

static char buffer[64];
static FILE *input;
static DWORD written;
static int caught;

/* Called through a table, so that nothing in the call names what it calls. */
static clock_t (*const clocks[])(void) = {clock};

int __fastcall timed(int rounds)
{
    return (int)clocks[rounds % 1]() * 0 + rounds;
}

int __fastcall rested(int ms)
{
    Sleep(ms);
    return ms + 1;
}

int __fastcall loaded(int count)
{
    return (int)fread(buffer, 1, count, input) + count;
}

int __fastcall said(int length)
{
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "said\n", length, &written, 0);
    return length + 2;
}

int __fastcall spread(int a, int b, int c)
{
    int d = a * b, e = b * c, f = a * c;
    int t = timed(a + b + c);
    return t + a + b + c + d + e + f;
}

void on_signal(int sig)
{
    caught = sig;
}

int __fastcall armed(int n)
{
    signal(SIGINT, on_signal);
    return n + 1;
}

int __fastcall signalled(int n)
{
    raise(SIGINT);
    return n + caught;
}

static int values[] = {3, 1, 2};

int by_value(const void *a, const void *b)
{
    return *(const int *)a - *(const int *)b;
}

int __fastcall sorted(int n)
{
    qsort(values, n, sizeof values[0], by_value);
    return n + values[0];
}

int outer(int a, int b)
{
    int sum = spread(a, b, 4) + rested(b);
    sum += loaded(a + b) + said(5);
    sum += armed(7) + signalled(8) + sorted(3);
    return sum * a;
}

void farewell(void)
{
    caught = 0;
}

int main(int argc, char **argv)
{
    char text[256];
    HMODULE crt = GetModuleHandleA("QZCRT.DLL");
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    sprintf(text, "clock=%x Sleep=%x fread=%x WriteFile=%x signal=%x on_signal=%x by_value=%x farewell=%x",
            (unsigned)GetProcAddress(crt, "_clock"), (unsigned)GetProcAddress(kernel, "Sleep"),
            (unsigned)GetProcAddress(crt, "_fread"), (unsigned)GetProcAddress(kernel, "WriteFile"),
            (unsigned)GetProcAddress(crt, "_signal"), (unsigned)on_signal, (unsigned)by_value, (unsigned)farewell);
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    atexit(farewell);
    input = fopen(argv[argc - 1], "rb");
    exit(outer(2, 3) != 174);
    return 1;
}

/* Reads the clock in a loop and folds what each turn writes into a checksum. Alone it makes one pass; under a
   debugger it repeats the same pass until the debugger sets `release`, and a pass that comes out otherwise than the
   first is reported. Tells the debugger where `release` lies, and reports its result on its output and as a debug
   string. */
#include <stdio.h>
#include <time.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

volatile int release;
unsigned counts[64];
unsigned turns;

static unsigned pass(void)
{
    unsigned sum = 2166136261u, i;
    clock_t last = clock(), now;
    for (i = 0; i < 64; ++i)
        counts[i] = 0;
    for (i = 0; i < 3000; ++i) {
        now = clock();
        if (now < last)
            sum ^= 0xBAD;
        last = now;
        ++turns;
        counts[i % 64] += i;
        sum = (sum ^ i) * 16777619u;
    }
    for (i = 0; i < 64; ++i)
        sum = (sum ^ counts[i]) * 16777619u;
    return sum;
}

int main(void)
{
    char text[100];
    unsigned first, again, passes = 1, wrong = 0;
    const int debugged = IsDebuggerPresent();
    sprintf(text, "release=%x", (unsigned)&release);
    OutputDebugStringA(text);
    first = pass();
    while (debugged && !release) {
        again = pass();
        ++passes;
        if (again != first)
            ++wrong;
    }
    sprintf(text, "checksum %08x, turns %s, wrong passes %u", first, turns == passes * 3000 ? "right" : "wrong",
            wrong);
    printf("%s\n", text);
    OutputDebugStringA(text);
    return 0;
}

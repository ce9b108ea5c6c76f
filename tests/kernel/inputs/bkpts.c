/* Tells the debugger where its function and its watched words lie, stops, then calls the function three times,
   stores into five words, reads a sixth and reports what it computed, on its output and as a debug string. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

static volatile int area[3 * 1024];
int total;

int hit(int i)
{
    return i * 3 + 1;
}

int main(void)
{
    char text[301];
    volatile int *words = (volatile int *)(((unsigned)area + 4095) & ~4095u);
    int i, seen;
    sprintf(text, "hit=%x words=%x", (unsigned)hit, (unsigned)words);
    OutputDebugStringA(text);
    memset(text, 'x', 300);
    text[300] = 0;
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    for (i = 0; i < 3; ++i)
        total += hit(i);
    for (i = 0; i < 5; ++i)
        words[i] = total + i;
    words[6] = 40;
    seen = words[6] + 2;
    sprintf(text, "total %d seen %d last %d", total, seen, words[4]);
    printf("%s\n", text);
    OutputDebugStringA(text);
    return 0;
}

/* Writes one word of a small structure over and over and, once a round, another word beside it on the same page.
   Alone it makes 50 rounds; under a debugger it goes on until the debugger sets `release`. Tells the debugger where
   the counted words and `release` lie and stops for it before the rounds; reports the rounds on its output and as a
   debug string. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

volatile int release;
struct {
    unsigned busy;
    unsigned counted[2];
} words;

int main(void)
{
    char text[100];
    unsigned round, i;
    const int debugged = IsDebuggerPresent();
    sprintf(text, "counted=%x release=%x", (unsigned)words.counted, (unsigned)&release);
    OutputDebugStringA(text);
    if (debugged)
        DebugBreak();
    for (round = 0; round < 50 || (debugged && !release); ++round) {
        for (i = 0; i < 10; ++i)
            words.busy += i ^ round;
        words.counted[0] = round + 1;
    }
    sprintf(text, "rounds %u", words.counted[0]);
    printf("%s\n", text);
    OutputDebugStringA(text);
    return 0;
}

/* Computes in a loop that calls nothing, through pointers and counters in memory, and folds it into a checksum.
   Alone it makes one pass; under a debugger it repeats the same pass until the debugger sets `release`, and a pass
   that comes out otherwise than the first is reported. Tells the debugger where `release` lies, and reports its
   result on its output and as a debug string. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

volatile int release;
unsigned char input[4096];
unsigned output[1024];
unsigned stored, turns;

static unsigned pass(void)
{
    unsigned sum = 2166136261u, i, round;
    unsigned char *next_in;
    unsigned *next_out;
    for (i = 0; i < sizeof input; ++i)
        input[i] = (unsigned char)(i * 7 + 3);
    for (round = 0; round < 20; ++round) {
        next_in = input;
        next_out = output;
        stored = 0;
        while (next_in < input + sizeof input) {
            unsigned word = next_in[0] | next_in[1] << 8 | next_in[2] << 16 | next_in[3] << 24;
            next_in += 4;
            *next_out++ = word * 2654435761u + round;
            ++stored;
            ++turns;
        }
        for (i = 0; i < stored; ++i)
            sum = (sum ^ output[i]) * 16777619u;
        input[round] ^= (unsigned char)sum;
    }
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
    sprintf(text, "checksum %08x, turns %s, wrong passes %u", first, turns == passes * 20 * 1024 ? "right" : "wrong",
            wrong);
    printf("%s\n", text);
    OutputDebugStringA(text);
    return 0;
}

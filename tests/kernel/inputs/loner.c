/* Computes in a loop that calls nothing, started on its own, until the word `release` is set: a debugger that
   attaches finds its address on the first line of the output. Each pass is compared with the first, and the counter
   of turns with the passes made; the exit code is the number of wrong passes, and 100 when the turns came out wrong. */
#include <stdio.h>

volatile int release;
unsigned char input[4096];
unsigned output[1024];
unsigned stored, turns;

static unsigned pass(unsigned rounds)
{
    unsigned sum = 2166136261u, i, round;
    unsigned char *next_in;
    unsigned *next_out;
    for (i = 0; i < sizeof input; ++i)
        input[i] = (unsigned char)(i * 7 + 3);
    for (round = 0; round < rounds; ++round) {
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
    unsigned first, passes = 1, wrong = 0;
    printf("%x\n", (unsigned)&release);
    fflush(stdout);
    first = pass(20);
    while (!release) {
        if (pass(20) != first)
            ++wrong;
        ++passes;
    }
    return turns != passes * 20 * 1024 ? 100 : (int)wrong;
}

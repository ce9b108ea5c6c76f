/* Stops inside the compiler's helpers and the linker's jumps into a DLL, which keep no debug information: each caller
   keeps its arguments in registers that it saved itself, and needs them after the call. The program tells the
   debugger where the helpers lie, also a place inside the long division behind __lldiv, which it finds by following
   the jumps that lead there, and stops before it calls them. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);
void _ftol(void);
void _lldiv(void);

static char target[16];
static volatile double half = 2.5;
static volatile __int64 big = 1000000000000i64, divisor = 10000000000i64;

int __fastcall copied(int n, int m)
{
    memcpy(target, "helpers", n);
    return n * 3 + m;
}

int __fastcall truncated(int n, int m)
{
    int t = (int)(half * n);
    return t + n * 3 + m;
}

int __fastcall divided(int n, int m)
{
    int q = (int)(big / (divisor + n));
    return q + n * 3 + m;
}

/* Where a jump or a call leads. */
static const unsigned char *jump_target(const unsigned char *at)
{
    if (at[0] == 0xEB || (at[0] >= 0x70 && at[0] < 0x80))
        return at + 2 + (signed char)at[1];
    if (at[0] == 0x0F)
        return at + 6 + *(const int *)(at + 2);
    return at + 5 + *(const int *)(at + 1);
}

int main(void)
{
    char text[256];
    /* __lldiv calls the division of magnitudes 10 bytes in, which jumps 21 bytes in to the unsigned division, whose
       second instruction branches to its case of a divisor wider than 32 bits. */
    const unsigned char *magnitudes = jump_target((const unsigned char *)_lldiv + 10);
    const unsigned char *divide = jump_target(magnitudes + 21);
    int sum;
    sprintf(text, "memcpy=%x _ftol=%x _lldiv=%x wide=%x", (unsigned)memcpy, (unsigned)_ftol, (unsigned)_lldiv,
            (unsigned)jump_target(divide + 2));
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    sum = copied(5, 7);
    sum += truncated(6, 8);
    sum += divided(7, 9);
    return sum != 22 + 41 + 129;
}

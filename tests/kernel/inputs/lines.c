/* A loop of three rounds, a call, a recursive function and a call into the library, for source lines and steps.
   It reports what it computed on its output and as a debug string. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

int total;

int square(int x)
{
    int y = x * x;
    return y;
}

int depth(int n)
{
    if (n == 0)
        return 0;
    return depth(n - 1) + 1; /* deeper */
}

int main(void)
{
    char text[32];
    int i;
    for (i = 0; i < 3; ++i)
        total += square(i); /* loop body */
    total += depth(3);      /* recursion */
    sprintf(text, "total %d", total); /* library */
    printf("%s\n", text);
    OutputDebugStringA(text);
    return 0; /* end */
}

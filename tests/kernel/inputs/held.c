/* A program that a debugger lets go of, or that is killed, at each stage of a step, a call and an evaluation: `hold`
   says that it has been entered and then waits for a word that only a debugger could change. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

volatile int released;

int twice(int x)
{
    return 2 * x;
}

int hold(int x)
{
    OutputDebugStringA("inside");
    while (!released)
        ;
    return x + 1;
}

int main(void)
{
    int r = 0;
    r = twice(3);      /* before */
    r += hold(r);      /* held */
    printf("%d\n", r); /* after */
    return 0;
}

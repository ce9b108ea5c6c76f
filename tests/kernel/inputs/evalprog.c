/* Tells the debugger where `step` lies, stops, then calls it for every round of a loop and once more at the bottom
   of a recursion; `add`, `fault`, `refault` and `quit` are there to be called from expressions, and the rounds have
   names for conditions to compare with. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

int total;

int add(int a, int b)
{
    return a + b;
}

int quit(int code)
{
    exit(code);
    return 0;
}

int fault(int x)
{
    return *(volatile int *)0 + x;
}

/* Its handler sends it back to the faulting read, again and again. */
int refault(int x)
{
    __try {
        x += *(volatile int *)0;
    } __except (EXCEPTION_CONTINUE_EXECUTION) {
    }
    return x;
}

int step(int i)
{
    total += i;
    return total;
}

int depth(int n, int k)
{
    if (n == 0)
        return step(k);
    return depth(n - 1, k + n) + n;
}

int main(void)
{
    char text[64];
    int i;
    sprintf(text, "step=%x", (unsigned)step);
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
    for (i = 0; i < 10; ++i)
        step(i);
    depth(2, 7);
    printf("total %d\n", total);
    return 0;
}

enum round { FIRST, SECOND, THIRD, FOURTH };
enum round last_round = FOURTH;

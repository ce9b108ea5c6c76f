/* Stops in the deepest of four nested calls, so that the debugger can return from each level up to main's caller. */
#include <stdio.h>
#include <windows.h>

static int down(int n)
{
    int below;
    if (n == 0) {
        if (IsDebuggerPresent())
            DebugBreak();
        return 0;
    }
    below = down(n - 1);
    return below + n;
}

int main(void)
{
    printf("%d\n", down(3));
    return 0;
}

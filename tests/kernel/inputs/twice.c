/* The first twice(1) stops, then calls twice(0) from the same place from which twice(2) called it: those calls return to the
   address that twice(1) returns to, deeper on the stack. */
#include <stdio.h>
#include <windows.h>

static int stopped;

static int twice(int n)
{
    int sum = n;
    if (n == 1 && !stopped++ && IsDebuggerPresent())
        DebugBreak();
    if (n > 0)
        sum += twice(n - 1) + twice(n - 1);
    return sum;
}

int main(void)
{
    printf("%d\n", twice(2));
    return 0;
}

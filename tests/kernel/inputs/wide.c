/* A function whose frame spans three pages: its return address lies above the stack that a debugger scans for
   return addresses, so only the protected stack pages catch its return. It stops itself in its middle. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int wide(int n)
{
    volatile char area[12000];
    memset((char *)area, 0, sizeof area);
    area[0] = (char)n;
    area[sizeof area - 1] = (char)(n + 1);
    if (IsDebuggerPresent())
        DebugBreak();
    return area[0] + area[sizeof area - 1];
}

int main(void)
{
    int result = wide(20);
    printf("%d\n", result);
    return result == 41 ? 0 : 1;
}

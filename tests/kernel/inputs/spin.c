/* Two threads that never stop by themselves, for a debugger to stop and end. */
#include <stdio.h>
#include <windows.h>

static volatile unsigned long counts[2];

static DWORD WINAPI spin(void *slot)
{
    for (;;)
        counts[(int)slot]++;
    return 0;
}

int main(void)
{
    CreateThread(0, 0, spin, (void *)1, 0, 0);
    puts("running"); /* for whoever waits to attach */
    fflush(stdout);
    spin((void *)0);
    return 0;
}

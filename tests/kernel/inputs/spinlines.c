/* Two threads that spin for ever in a function with line information, each saying once that it spins. */
#include <windows.h>

static volatile unsigned long counts[2];

static DWORD WINAPI spin(void *slot)
{
    for (;;)
        if (++counts[(int)slot] == 1000)
            OutputDebugStringA("spinning");
    return 0;
}

int main(void)
{
    CreateThread(0, 0, spin, (void *)1, 0, 0);
    spin((void *)0);
    return 0;
}

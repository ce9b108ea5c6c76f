#include <stdio.h>

int main(void)
{
    printf("Hello from a %d-bit Windows program\n", (int)(8 * sizeof(void*)));
    return 0;
}

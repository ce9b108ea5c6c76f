/* A loop of three rounds, a call, a recursive function and a call into the library, for source lines and steps. */
#include <stdio.h>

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
    return depth(n - 1) + 1;
}

int main(void)
{
    int i;
    for (i = 0; i < 3; ++i)
        total += square(i); /* loop body */
    total += depth(3);      /* recursion */
    printf("total %d\n", total); /* library */
    return 0;               /* end */
}

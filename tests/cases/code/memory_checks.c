/* What the memory checker is told: the routine, and the arguments that do not depend on where things lie. */
/* options: -vG -w- */
/* variants: none | -O2 | -B */
#include <stdio.h>
#include <string.h>

extern void (*_QG_observer)(const char *routine, int count, const unsigned *arguments);

struct Pair { int a, b; } pair, *pair_pointer = &pair;
int table[4], grid[2][3], *pointer = table, *other, index = 1, sink;

void show(const char *routine, int count, const unsigned *arguments)
{
    const char *letters = strchr(routine, '_') + 1;
    printf("%s", routine);
    for (; *letters; letters++) {
        unsigned value = arguments[--count];
        if (strchr("EXSY", *letters))
            printf(" %d", value);
        else if (value == (unsigned)table)
            printf(" table");
    }
    printf("\n");
}

int main(void)
{
    int local[2];
    _QG_observer = show;
    sink = *pointer;        /* output: D_EP 4 table */
    sink = pair_pointer->b; /* output: DA_EPY 4 4 */
    sink = pointer[index];  /* output: DA_EPXSY 4 table 1 2 0 */
    sink = table[index];    /* output: GDA_EGXSY 4 table 1 2 0 */
    local[index] = 0;       /* output: LDA_EOXSY 4 1 2 0 */
    sink = pair.b + table[3] + local[1];
    sink = table[4];           /* output: GDA_EGY 4 table 16 */
    sink = grid[index][2];     /* output: GDA_EGXSY 4 3 2 8 */
    other = pointer + index;   /* output: A_BP table */
    other--;                   /* output: A_PY -4 */
    sink = other - table;      /* output: A_PQ table table */
    _QG_observer = 0;
    return 0;
}

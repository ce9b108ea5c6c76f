/* Loops, switches and jumps, in the forms that stress their translation. */
#include <stdio.h>

static int failures;
#define CHECK(condition) ((condition) ? (void)0 : (void)(++failures, printf("line %d\n", __LINE__)))

static int wide(__int64 selector)
{
    switch (selector) {
    case -1: return 1;
    case 0xFFFFFFFFi64: return 2;
    case 0x100000000i64: return 3;
    }
    return 0;
}

static int narrow(unsigned short selector)
{
    switch (selector) {
    case 65537: return 1;
    case 1: return 2;
    default: return 0;
    }
}

/* Cases may stand inside a loop of the switch's body. */
static int count_unrolled(int count)
{
    int done = 0, rounds = (count + 3) / 4;
    switch (count % 4) {
    case 0: do { ++done;
    case 3:      ++done;
    case 2:      ++done;
    case 1:      ++done;
            } while (--rounds > 0);
    }
    return done;
}

/* `continue` passes through a switch, `break` stops at it. */
static int sum_selected(void)
{
    int i, sum = 0;
    for (i = 0; i < 6; i++) {
        switch (i) {
        default: sum += 100;
        case 1: break;
        case 2: case 3: continue;
        }
        sum += i;
    }
    return sum;
}

static int enter_dead_loops(int which)
{
    int steps = 0;
    if (which == 1)
        goto in_while;
    if (which == 2)
        goto in_for;
    while (0) {
    in_while:
        steps += 1;
    }
    for (; 0; steps += 10) {
    in_for:
        steps += 2;
    }
    return steps;
}

static int classify(int n)
{
    if (n < 0)
        n = -1;
    else if (n == 0)
        ;
    else if (n < 10)
        if (n & 1)
            n = 1;
        else
            n = 2;
    else {
        goto end;
    end:
    }
    return n;
}

int main(void)
{
    CHECK(wide(-1) == 1 && wide(0xFFFFFFFFi64) == 2 && wide(1i64 << 32) == 3 && wide(0) == 0);
    CHECK(narrow(1) == 2);
    CHECK(count_unrolled(7) == 7 && count_unrolled(8) == 8);
    CHECK(sum_selected() == 310);
    CHECK(enter_dead_loops(0) == 0 && enter_dead_loops(1) == 1 && enter_dead_loops(2) == 12);
    CHECK(classify(-5) == -1 && classify(0) == 0 && classify(7) == 1 && classify(8) == 2 && classify(11) == 11);
    return failures;
}

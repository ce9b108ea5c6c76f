/* The library functions that call back into the program or leave it. */
/* exit: 4 */
/* output: registered last */
/* output: registered first */
/* output: exit table */
#include <assert.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

struct item {
    unsigned char key, payload[2];
};

static jmp_buf back;
static int raised;

static int by_key(const void *a, const void *b)
{
    return ((const struct item *)a)->key - ((const struct item *)b)->key;
}

static void sort_and_search(int count)
{
    struct item items[40], wanted;
    int i;
    for (i = 0; i < count; i++)
        items[i].payload[1] = items[i].key = (unsigned char)(2 * (i * 41 % count));
    qsort(items, count, sizeof *items, by_key);
    for (i = 0; i <= 2 * count; i++) {
        wanted.key = (unsigned char)i;
        assert(bsearch(&wanted, items, count, sizeof *items, by_key) == (i % 2 || i == 2 * count ? NULL : items + i / 2));
        assert(i >= count || items[i].payload[1] == 2 * i);
    }
}

static void descend(int depth, int value)
{
    if (depth == 0)
        longjmp(back, value);
    descend(depth - 1, value);
}

static void on_signal(int number) { raised = number; }
static void first(void) { puts("registered first"); }
static void last(void) { puts("registered last"); }
static void from_table(void) { puts("exit table"); }
#pragma exit from_table

int main(void)
{
    volatile int trace = 0;
    int count;
    for (count = 0; count <= 40; count++)
        sort_and_search(count);

    switch (setjmp(back)) {
    case 0: trace += 1; descend(5, 7);
    case 7: trace += 10; descend(3, 0);
    case 1: trace += 100;
    }
    assert(trace == 111);

    assert(signal(SIGINT, on_signal) == SIG_DFL && raise(SIGINT) == 0 && raised == SIGINT);
    assert(signal(SIGINT, SIG_IGN) == SIG_DFL);
    atexit(first);
    atexit(last);
    exit(4);
    return 0;
}

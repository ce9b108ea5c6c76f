/* Stepped pointers must follow their counters wherever those go. The exit code is the line of a failed check. */
/* variants: none | -O1 | -O2 | -O2 -5 */
#define CHECK(condition) if (!(condition)) return __LINE__

struct Buffer { int *items; };
struct Triple { char a, b, c; };

int table[256], other[256], *cursor, grid[4][5];

void switch_cursor(void) { cursor = other; }
int restart(int *counter) { *counter = 2; return 0; }

int add_arrays(int *a, int *b, int n) { int i; for (i = 0; i < n; i++) a[i] = b[i] + a[i]; return a[n - 1]; }
int backwards(int n) { int s = 0; while (n > 0) { n -= 2; s = s * 10 + table[n]; } return s; }
int wrapping_index(void) { unsigned char c = 254; int n, s = 0; for (n = 0; n < 4; n++, c++) s += table[c]; return s; }
int guarded(struct Buffer *p, int n) { int i, s = 0; for (i = 0; i < n; i++) if (p) s += p->items[i]; return s; }
int moving_base(void) { int i, s = 0; for (i = 1; i < 3; i++) { s += cursor[i]; switch_cursor(); } return s; }
int start_changed(void) { int i, j, s = 0; i = 0; j = (i = 3) + 1; for (; i < 5; i++) s += table[i]; return s + j; }
int start_aliased(void) { int i, j, s; s = 0; i = 9; j = restart(&i); for (; i < 4; i++) s += table[i]; return s + j; }
int skipping(void) { int i, s = 0; for (i = 0; i < 10; i++) { if (i == 2) { i += 5; continue; } s += table[i]; } return s; }
int never_runs(void) { unsigned u; int n = 0; for (u = 0xFFFFFFF0u; u < 10; u++) n++; return n; }
int odd_size(struct Triple *t) { int i, s = 0; for (i = 0; i < 3; i++) s = s * 10 + t[i].b; return s; }

int inner_loop_steps(void)
{
    int i, k, s = 0;
    for (i = 0; i < 6; i++) {
        for (k = 0; k < 2; k++)
            i++;
        s += table[i];
    }
    return s;
}

int entered_by_goto(int i)
{
    int s = 0;
    if (i)
        goto inside;
    for (; i < 5; i++) {
        s += 100;
    inside:
        s += table[i];
    }
    return s;
}

int entered_by_case(int i)
{
    int s = 0;
    switch (i) {
    case 0:
        for (; i < 5; i++) {
            s += 100;
        case 3:
            s += table[i];
        }
    }
    return s;
}

int columns(int *order)
{
    int i, j, s = 0;
    for (i = 0; i < 4; i++)
        for (j = 0; j < 5; j++)
            grid[i][j] = i * 10 + j;
    for (j = 1; j < 3; j++)
        for (i = 0; i < 4; i++)
            s += grid[i][j] + grid[order[j]][i];
    return s;
}

int main(void)
{
    int a[3] = {1, 2, 3}, b[3] = {10, 20, 30}, order[3] = {0, 3, 1}, i;
    struct Triple triples[3] = {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}};

    for (i = 0; i < 256; i++)
        other[i] = (table[i] = i) * 1000;
    CHECK(add_arrays(a, b, 3) == 33 && a[0] == 11);
    CHECK(backwards(6) == 420);
    CHECK(wrapping_index() == 510);
    CHECK(guarded(0, 3) == 0);
    cursor = table;
    CHECK(moving_base() == 2001);
    CHECK(start_changed() == 11);
    CHECK(start_aliased() == 5);
    CHECK(skipping() == 18);
    CHECK(never_runs() == 0);
    CHECK(odd_size(triples) == 123);
    CHECK(inner_loop_steps() == 7);
    CHECK(entered_by_goto(3) == 107);
    CHECK(entered_by_case(3) == 107 && entered_by_case(0) == 510);
    CHECK(columns(order) == 304);
    return 0;
}

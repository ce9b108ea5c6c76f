/* A value is shared only while nothing can have changed it. The exit code is the line of a failed check. */
/* variants: none | -O1 | -O2 | -O2 -5 */
#define CHECK(condition) if (!(condition)) return __LINE__

struct Node { struct Node *next; int x; };

int g, calls;
volatile int port;

int bump(void) { return ++g; }
int *counted(void) { ++calls; return &g; }

int store_to_global(int *p) { int a = *p + 1, b; g = 5; b = *p + 1; return a * 100 + b; }
int store_through_pointer(int *p) { int a = g + 1, b; *p = 7; b = g + 1; return a * 100 + b; }
int store_to_local(void) { int x = 1, *p = &x, a = *p + 1; x = 4; return a * 100 + (*p + 1); }
int across_call(int *p) { int a = *p * 3; bump(); return a * 100 + *p * 3; }
int beside_call(int *p) { int a = bump() * 0 + *p * 3; (void)a; return *p * 3; }
int signs(int *p) { return (*p >> 1) < 0 && ((unsigned)*p >> 1) > 0x40000000u; }
int one_branch(int c, int a, int b) { int r = 0; if (c) r = a * b; return r + a * b; }
int one_arm(int c, int a, int b) { int r = c ? a * b : a * b + 1; return r + a * b; }
int short_circuit(int c, int a, int b) { int r = c && a * b > 1; return r + a * b; }
int dead_first_use(int a, int b) { int unused = a * b; (void)unused; unused = 0; return a * b + unused; }
int operand_changed(int a, int b) { int r = a * b; a++; return r * 100 + a * b; }
int around_loop(int a, int n) { int r = a * 3; while (n--) { r += a * 3; a++; } return r + a * 3; }
int forwarded(struct Node *p, struct Node *q, int v) { p->x = v + 1; q->x = 9; return p->x; }
int moved_by_store(struct Node *p, struct Node *q) { p->next->next = q; return p->next->next == q; }

int into_case(int c, int a)
{
    int r = 0;
    switch (c) {
    case 0: r = a * 5;
    case 1: r += a * 5;
    }
    return r;
}

int main(void)
{
    int numbers[4] = {1, 2, 3, 4}, i = 1, negative = -8;
    struct Node a, b;

    g = 1; CHECK(store_to_global(&g) == 206);
    g = 1; CHECK(store_through_pointer(&g) == 208);
    CHECK(store_to_local() == 205);
    g = 1; CHECK(across_call(&g) == 306);
    g = 1; CHECK(beside_call(&g) == 6);
    CHECK(signs(&negative));
    CHECK(one_branch(0, 3, 4) == 12 && one_branch(1, 3, 4) == 24);
    CHECK(one_arm(0, 3, 4) == 25 && one_arm(1, 3, 4) == 24);
    CHECK(short_circuit(0, 3, 4) == 12 && short_circuit(1, 3, 4) == 13);
    CHECK(dead_first_use(3, 4) == 12);
    CHECK(operand_changed(3, 4) == 1216);
    CHECK(around_loop(1, 2) == 21);
    CHECK(into_case(0, 2) == 20 && into_case(1, 2) == 10);
    CHECK(forwarded(&a, &a, 1) == 9 && forwarded(&a, &b, 1) == 2);
    a.next = &a; b.next = &a;
    CHECK(!moved_by_store(&a, &b));

    /* Only the very same place makes a compound assignment. */
    numbers[i] = numbers[2 * i] + 1;
    CHECK(numbers[1] == 4);
    *counted() = *counted() + 1;
    CHECK(calls == 2);
    i = 1 - i;
    CHECK(i == 0);
    return 0;
}

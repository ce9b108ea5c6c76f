/* Assignments that compute in another type than their target's, and effects that must happen exactly once. */
/* options: -w- */
#define CHECK(condition) if (!(condition)) return __LINE__

struct flags { unsigned low : 3; int sign : 4; unsigned full : 32; };
struct cursor { char *p; };
struct big { int a[5]; };

int calls, position;
char bytes[4];
volatile int port;

static int next(void) { return calls++; }
static double move(void) { position = 1; return 2.5; }
static struct big make(int n) { struct big b; b.a[0] = n; b.a[4] = n + 4; return b; }

static int mixed_types(void)
{
    int i = -8;
    char c = 10;
    unsigned char u = 200;
    float f = 1;
    i /= 2u;
    CHECK(i == 2147483644);
    i = -7;
    i %= sizeof i;
    CHECK(i == 1);
    c *= 2.5;
    CHECK(c == 25);
    u /= -2;
    CHECK(u == 156);
    u >>= 2;
    CHECK(u == 39);
    f += 0.5;
    CHECK(f == 1.5);
    CHECK((c = 300) == 44);
    return 0;
}

static int bit_fields(void)
{
    struct flags s;
    s.low = 1;
    s.sign = -3;
    s.full = 1;
    CHECK(s.low - 2 < 0);
    CHECK(s.full - 2 > 0);
    CHECK((unsigned)s.low - 2 > 0);
    CHECK((s.low = 9) == 1);
    s.low += 6.5;
    CHECK(s.low == 7 && s.sign == -3);
    s.low /= -1;
    CHECK(s.low == 1);
    return 0;
}

static int effects_once(void)
{
    struct cursor cursor, *s = &cursor;
    int i = 0, j;
    cursor.p = bytes;
    *s->p++ += 1.5;
    CHECK(cursor.p == bytes + 1 && bytes[0] == 1 && bytes[1] == 0);
    bytes[next()] *= 3.0;
    CHECK(calls == 1 && bytes[0] == 3);
    bytes[position] += move();
    CHECK(bytes[0] + bytes[1] == 5);
    CHECK(next() * 0 + next() % 1 == 0 && calls == 3);
    CHECK(sizeof next() == 4 && calls == 3);
    j = (i++, i) + 10;
    CHECK(j == 11);
    j = i++ ? i : 0;
    CHECK(j == 2);
    return 0;
}

static int structures(void)
{
    struct big a, b;
    a = b = make(1);
    CHECK(a.a[4] == 5 && b.a[0] == 1);
    a = make(a.a[4]);
    CHECK(a.a[0] == 5 && (calls ? a : b).a[4] == 9 && (b = a).a[0] == 5);
    CHECK(&a.a[3] - a.a == 3 && 4[a.a] == 9 && sizeof &a.a == 4 && sizeof (a.a) == 20 && sizeof (a.a)[0] == 4);
    return 0;
}

int main(void)
{
    int line = mixed_types();
    line = line ? line : bit_fields();
    line = line ? line : effects_once();
    return line ? line : structures();
}

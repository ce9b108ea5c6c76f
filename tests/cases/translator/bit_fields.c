/* Bit fields in every kind of container, under every operator. The exit code is the line of a failed check. */
#define CHECK(condition) if (!(condition)) return __LINE__

struct Small { unsigned a : 6, straddles : 3, b : 4; int negative : 5; unsigned whole : 32; int last : 1; };
struct Wide { unsigned __int64 low : 20, across : 40; __int64 sign : 4; };
struct Mixed { int f : 8; unsigned u : 8; };

struct Small small[2];
int calls;

struct Small *pick(void) { ++calls; return small + 1; }
int clobber(void) { small[0].a = 1; return 2; }

int main(void)
{
    struct Small *s = small;
    struct Wide w = {0};
    struct Mixed m;
    int value = 0x1FD;

    s->straddles = value;
    s->negative = value;
    s->whole = 0xFFFFFFFEu;
    s->last = 1;
    CHECK(s->a == 0 && s->straddles == 5 && s->b == 0 && s->negative == -3);
    CHECK(s->whole == 0xFFFFFFFEu && s->last == -1);

    /* The value of an assignment is what the field holds afterwards. */
    CHECK((s->b = 0x1F) == 15 && (s->negative = 0x10) == -16 && (s->a = value) == 0x3D);
    CHECK(s->b++ == 15 && s->b == 0 && --s->b == 15 && s->straddles == 5);
    CHECK((s->b &= 6) == 6 && (s->b |= 17) == 7 && (s->b ^= 5) == 2 && (s->b <<= 3) == 0 && !s->b);
    CHECK((s->negative >>= 2) == -4 && (s->negative *= 3) == -12 && (s->negative %= 5) == -2);

    /* The right side runs before the neighbours are read, and the address is worked out once. */
    s->a = s->b = 9;
    CHECK(s->a == 9 && s->b == 9);
    s->straddles = clobber();
    CHECK(s->a == 1 && s->straddles == 2);
    pick()->b += 3;
    pick()->b++;
    CHECK(calls == 2 && small[1].b == 4);

    m.f = 10; m.u = 200;
    CHECK((m.f /= -2) == -5 && (m.u /= 256) == 0);
    m.u = 10;
    CHECK((m.u /= -2) == 251 && m.f == -5);

    w.across = 0x8000000001i64;
    w.sign = -2;
    CHECK(w.low == 0 && w.across == 0x8000000001i64 && w.sign == -2);
    w.across <<= 36;
    CHECK(w.across && w.across == 0x1000000000i64 && w.sign == -2);
    CHECK(!w.low && !!w.across && (w.across += 2) == 0x1000000002i64);
    return 0;
}

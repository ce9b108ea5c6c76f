/* Jumps keep their meaning when they are folded and threaded. The exit code is the line of a failed check. */
#define CHECK(condition) if (!(condition)) return __LINE__

int trace;
int step(int digit) { trace = trace * 10 + digit; return digit; }

int on_byte(unsigned char c) { switch (c) { case 257: return 1; case -1: return 2; case 255: return 3; } return 0; }
int on_signed_byte(signed char c) { switch ((unsigned)c) { case 0xFFFFFFFFu: return 1; case 255: return 2; } return 0; }

int ranges(unsigned u)
{
    switch (u) {
    case 0xFFFFFFFFu: case 0: case 1: case 2: return 1;
    case 0x7FFFFFFF: case 0x80000000u: return 2;
    case 3: default: return 3;
    }
}

int chain(int n)
{
    if (n == 0) goto first;
    if (n == 1) goto third;
    if (n < 0) { spin: goto again; again: goto spin; }
    return 7;
first: goto second;
second: third: goto last;
last: return n;
}

int truth(__int64 big, double real) { return !big + 2 * (big && real) + 4 * (big || real) + 8 * !real; }

int main(void)
{
    int i;
    CHECK(on_byte(1) == 0 && on_byte(255) == 3);
    CHECK(on_signed_byte(-1) == 1);
    CHECK(ranges(0xFFFFFFFFu) == 1 && ranges(2) == 1 && ranges(0x80000000u) == 2 && ranges(3) == 3 && ranges(9) == 3);
    CHECK(chain(0) == 0 && chain(1) == 1 && chain(2) == 7);
    CHECK(truth(0, 0) == 9 && truth(0x100000000i64, 0) == 12 && truth(0, 0.5) == 5 && truth(1, 0.5) == 6);

    /* Expressions that are statements are split into statements. */
    step(1) ? step(2) : step(3), step(0) && step(4), step(0) || step(5);
    CHECK(trace == 12005);
    trace = 0;
    for (i = 0; i < 3; step(9), i++)
        if (!(i == 0 || !step(i)))
            continue;
    CHECK(trace == 91929);
    return 0;
}

/* Without fast floating point, results are those of IEEE arithmetic. The exit code is the line of a failed check. */
/* variants: none | -Od | -O1 | -O2 | -O2 -5 -fp | -O2 -k- | -O2 -B */
/* options: -ff- -w- */
#define CHECK(condition) if (!(condition)) return __LINE__

double zero = 0, forty_one = 41, third = 1.0 / 3;
int big = 16777217;
double twice(double x) { return 2 * x; }
float old_style(f) float f; { return f + 1; }

int order(double a, long double b) { return (a < b) + 2 * (a <= b) + 4 * (a == b) + 8 * (a != b) + 16 * (a >= b) + 32 * (a > b); }

/* Ten levels of a full tree need more than the eight registers of the x87. */
#define L1(x) (v[x] * 1.5 - v[x + 1])
#define L2(x) (L1(x) - L1(x + 1))
#define L4(x) ((L2(x) + L2(x + 1)) - (L2(x + 1) - L2(x)))
#define L6(x) ((L4(x) + L4(x + 1)) - (L4(x + 1) - L4(x)))
#define L8(x) ((L6(x) + L6(x + 1)) - (L6(x + 1) - L6(x)))
#define L10(x) ((L8(x) + L8(x + 1)) - (L8(x + 1) - L8(x)))
double deep(const double *v) { return L10(0); }

int main(void)
{
    static const double v[8] = {8, 4, 2, 1, 3, 5, 7, 9};
    double nan = zero / zero, d = 10, pair[2] = {6, 3}, *p = pair;
    long double l = 2;
    float f;
    unsigned u = 0xFFFFFFFFu;
    unsigned __int64 huge = 0xFFFFFFFFFFFFF800ui64;

    CHECK(order(1, 2) == 1 + 2 + 8 && order(2, 2) == 2 + 4 + 16 && order(3, 2) == 8 + 16 + 32);
    CHECK(order(nan, 1) == 8 && order(1, nan) == 8 && nan && !(nan < d) && !(d < nan) && !(twice(nan) <= twice(d)));
    CHECK((int)(forty_one / 41.0) == 1);
    CHECK((float)third + zero != third && (f = third) != third && (float)big == 16777216.0);
    CHECK(deep(v) == 64);
    CHECK(d - twice(1) == 8 && twice(d) - twice(1) == 18 && twice(d) / (d - l) == 2.5 && l / d * 5 == 1 && d / l == 5);
    CHECK(d++ == 10 && d == 11 && (d -= l) == 9 && (d /= 2) == 4.5 && (l /= 8) == 0.25 && l-- == 0.25 && l == -0.75);
    CHECK((p[(int)twice(0.5)] -= twice(4)) == -5 && *p++ == 6 && *p == -5);
    CHECK((double)u == 4294967295.0 && (unsigned)(double)u == u && (unsigned __int64)(double)huge == huge);
    CHECK((int)-d == -4 && (__int64)(d * -1e15) == -4500000000000000i64 && (double)(signed char)u == -1);
    CHECK(old_style(1.5) == 2.5);
    /* A cast rounds what the x87 computed, even to the type that the value already has. */
    f = 16777216;
    CHECK((float)(f + 1) - f == 0 && (double)(twice(0.5) + 1e-17) - 1 == 0);
    return 0;
}

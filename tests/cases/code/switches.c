/* Each way of dispatching, against the same cases written as conditions. */
/* variants: none | -Od | -O2 | -O2 -5 | -O2 -B */
/* options: -w- */
#include <limits.h>

/* A case falls through to the next unless its weight is odd. */
#define AS_CASE(value, weight) case value: n += weight; if (weight % 2) break;
#define AS_TEST(value, weight) if (falls || x == value) { n += weight; if (weight % 2) return n; falls = 1; }
#define ALSO(value) case value:
#define OR(value) falls |= x == value;

#define FORM(name, T, CASES) \
    int name(T x) { int n = 0; switch (x) { CASES(AS_CASE, ALSO) default: n += 1000; } return n; } \
    int name##_by_tests(T x) { int n = 0, falls = 0; CASES(AS_TEST, OR) return n + 1000; }

#define CHAIN(C, A) C(0, 2) C(1, 3) A(5) A(6) C(7, 5) C(-9, 6)
#define TABLE(C, A) C(1, 1) C(2, 2) C(3, 3) C(5, 4) C(6, 6) C(7, 7) C(9, 9)
#define BYTES(C, A) A(-20) A(-18) A(-16) A(-11) C(-9, 2) A(-19) A(-15) A(-7) C(-3, 3) A(-13) C(0, 5)
#define SPARSE(C, A) C(INT_MIN, 1) C(-100, 2) C(-1, 3) A(40) C(41, 5) C(90, 7) C(200, 8) C(255, 9) C(INT_MAX, 11)
#define WIDE(C, A) C(0, 1) C(1i64 << 32, 2) C(-1, 3) C(0xFFFFFFFFi64, 5)

FORM(chain, int, CHAIN)
FORM(table, unsigned char, TABLE)
FORM(bytes, short, BYTES)
FORM(sparse, int, SPARSE)
FORM(sparse_unsigned, unsigned, SPARSE)
FORM(wide, __int64, WIDE)

#define AGREES(name) if (name(x) != name##_by_tests(x)) return __LINE__

int main(void)
{
    static const __int64 centres[] = {0, INT_MIN, INT_MAX, 1i64 << 32};
    int i, distance;
    for (i = 0; i < 4; i++) {
        for (distance = -300; distance <= 300; distance++) {
            __int64 x = centres[i] + distance;
            AGREES(chain);
            AGREES(table);
            AGREES(bytes);
            AGREES(sparse);
            AGREES(sparse_unsigned);
            AGREES(wide);
        }
    }
    return 0;
}

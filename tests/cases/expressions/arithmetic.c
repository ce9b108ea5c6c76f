/* Each expression is computed twice, by the folder from constants and by the generated code from variables. */
/* options: -w- -ff- */
/* variants: -Od | -O2 | -K */
int printf(const char *, ...);

typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef unsigned u32;
typedef unsigned long ulong;
typedef __int64 s64;
typedef unsigned __int64 u64;
typedef long double real;

#define INT_MIN (-2147483647 - 1)

static int failures;

static void check(int folded, int computed, int line)
{
    if (!folded || !computed) {
        printf("line %d: wrong when %s\n", line, folded ? "computed" : "folded");
        ++failures;
    }
}

/* `formula` is a macro of the two operands. The result must have the size and the value of `expected`. */
#define IS(value, expected) (sizeof(value) == sizeof(expected) && (value) == (expected))
#define CASE(A, a, formula, B, b, expected) \
    { \
        A x = a; \
        B y = b; \
        check(IS(formula((A)(a), (B)(b)), expected), IS(formula(x, y), expected), __LINE__); \
    }

#define ADD(a, b) a + b
#define SUB(a, b) a - b
#define MUL(a, b) a * b
#define DIV(a, b) a / b
#define MOD(a, b) a % b
#define SHL(a, b) a << b
#define SHR(a, b) a >> b
#define AND(a, b) a & b
#define XOR(a, b) a ^ b
#define LESS(a, b) a < b
#define EQUAL(a, b) a == b
#define NOT_LESS(a, b) !(a < b)
#define FIRST_OF(a, b) failures >= 0 ? a : b
#define COMPLEMENT_IS_ZERO(a, b) ~a == 0
#define XOR_IS_ZERO(a, b) (a ^ b) == 0
#define SHIFTED_TO_INT(a, b) (int)(a << b)
#define SUM_TO_CHAR(a, b) (s8)(a + b) + 0
#define SECONDS(a, b) (a - 1970) * 31536000
#define ADD_TWICE(a, b) (a + 2000000000) + 2000000000
#define WIDE_SHIFT(a, b) (a + 0) << b
#define BELOW_256(a, b) a < 256
#define BELOW_10U(a, b) a < 10u
#define IS_200(a, b) a == 200
#define TO_FLOAT(a, b) (double)(float)a
#define TO_DOUBLE(a, b) (double)a
#define TO_UNSIGNED(a, b) (u32)a
#define TO_S64(a, b) (s64)a
#define FOUR_TERMS(a, b) (a + b) + (-a + b)
#define NAN_TESTS(a, b) (a / b < 1) + (a / b >= 1) + (a / b == a / b) + 10 * !(a / b < 1)
#define INFINITIES(a, b) a / b == a / b

static void promotions(void)
{
    CASE(s8, 127, ADD, s8, 1, 128)
    CASE(u8, 0, SUB, u8, 1, -1)
    CASE(u16, 65535, MUL, s16, -1, -65535)
    CASE(s8, -1, AND, s8, 127, 127)
    CASE(s8, -1, XOR, u8, 255, -256)
    CASE(u8, 255, SHL, s64, 8, 65280)
    CASE(s8, -1, FIRST_OF, u8, 1, -1)
    CASE(int, 1, FIRST_OF, double, 2, 1.0)
    CASE(u8, 255, COMPLEMENT_IS_ZERO, int, 0, 0)
    CASE(s8, -1, XOR_IS_ZERO, u8, 255, 0)
    CASE(s8, -1, XOR_IS_ZERO, s8, -1, 1)
    CASE(int, 100, SUM_TO_CHAR, s16, 100, -56)
}

static void signedness(void)
{
    CASE(int, -1, LESS, u32, 1, 0)
    CASE(long, -1, LESS, u32, 1, 0)
    CASE(s64, -1, LESS, ulong, 1, 1)
    CASE(int, -1, LESS, u64, 1, 0)
    CASE(s16, -1, LESS, u16, 1, 1)
    CASE(s8, -1, EQUAL, u32, 0xFFFFFFFF, 1)
    CASE(u8, 255, BELOW_256, int, 0, 1)
    CASE(int, -1, BELOW_10U, int, 0, 0)
    CASE(s8, -56, IS_200, int, 0, 0)
    CASE(int, -7, DIV, int, 2, -3)
    CASE(int, -7, MOD, int, 4, -3)
    CASE(int, -7, DIV, u32, 2, 2147483644u)
    CASE(u32, 0xFFFFFFFF, MOD, int, 8, 7u)
    CASE(int, INT_MIN, SHR, int, 31, -1)
    CASE(u32, 0x80000000, SHR, int, 31, 1u)
}

static void wrapping(void)
{
    CASE(u32, 0xFFFFFFFF, ADD, int, 2, 1u)
    CASE(u32, 0x10000, MUL, u32, 0x10001, 0x10000u)
    CASE(int, 1971, SECONDS, int, 0, 31536000)
    CASE(int, -2000000000, ADD_TWICE, int, 0, 2000000000)
}

static void wide_integers(void)
{
    CASE(s64, 1, WIDE_SHIFT, int, 40, 1099511627776i64)
    CASE(s64, 1 << 20, MUL, s64, 1 << 20, 1099511627776i64)
    CASE(s64, 1, SHIFTED_TO_INT, int, 40, 0)
    CASE(u32, 0xFFFFFFFF, ADD, s64, 1, 4294967296i64)
    CASE(s64, -9000000000i64, DIV, int, 7, -1285714285i64)
    CASE(s64, -9000000000i64, MOD, int, 7, -5i64)
    CASE(u64, -1, DIV, int, 3, 0x5555555555555555ui64)
    CASE(u64, -1, SHR, int, 63, 1ui64)
    CASE(s64, -1, SHR, int, 63, -1i64)
    CASE(u64, -1, TO_DOUBLE, int, 0, 18446744073709551616.0)
    CASE(s64, 16777217, TO_FLOAT, int, 0, 16777216.0)
}

static void reals(void)
{
    CASE(float, 0.5, ADD, s64, 1, 1.5f)
    CASE(float, 1, DIV, double, 4, 0.25)
    CASE(double, 1, SUB, real, 0.25, 0.75L)
    CASE(u32, 0xFFFFFFFF, TO_DOUBLE, int, 0, 4294967295.0)
    CASE(double, 4294967295.5, TO_UNSIGNED, int, 0, 4294967295u)
    CASE(real, -3.9, TO_S64, int, 0, -3i64)
    CASE(float, 0.1, EQUAL, double, 0.1, 0)
    CASE(real, 1e30, FOUR_TERMS, real, 1, 0.0L)
    CASE(double, 1, NOT_LESS, double, 2, 0)
    CASE(double, 1, INFINITIES, double, 0, 1)
    CASE(double, 0, NAN_TESTS, double, 0, 10)
}

int main(void)
{
    promotions();
    signedness();
    wrapping();
    wide_integers();
    reals();
    return failures;
}

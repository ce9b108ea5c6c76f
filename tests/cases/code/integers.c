/* Every integer operator on every pair of a table of values, in each width, with operands in variables, behind pointers
   and as constants. The results of a type are folded into one number; those below are the host compiler's. */
/* variants: none | -Od | -O1 | -O2 | -O2 -5 | -O2 -k- -pr | -O2 -B */
/* options: -w- */
#include <stdio.h>

typedef __int64 i64;
typedef unsigned __int64 u64;

#define WIDE(high, low) ((u64)(high) << 32 | (low))
static const u64 values[] = {0, 1, 2, 3, 7, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x12345678, 0x7FFFFFFF,
                             0x80000001u, 0xFFFFFFFFu, WIDE(1, 0), WIDE(0x12345678, 0x9ABCDEF0u),
                             WIDE(0x7FFFFFFF, 0xFFFFFFFFu), WIDE(0x80000000u, 5), (u64)-1, (u64)-2, (u64)-129};
#define COUNT (int)(sizeof values / sizeof *values)

static unsigned sum;
static void mix(u64 value) { sum = (sum * 31 + (unsigned)value) * 33 + (unsigned)(value >> 32); }

/* U is the unsigned type that T is promoted like, in which nothing overflows. */
#define UPDATE(op, value) x = a; mix(x op value); cell[i & 1] = a; mix(p[i & 1] op value); mix(x); mix(cell[i & 1]);
#define BY_CONSTANT(U, c) mix((U)a * c); mix(a / c); mix(a % c); mix(a & c); mix(a < c); UPDATE(/=, c) UPDATE(%=, c)
#define SHIFT(U, n) mix((U)a << n); mix(a >> n); UPDATE(>>=, n)

#define EXERCISE(name, T, U) \
    static void name(void) \
    { \
        T cell[2], *p = cell; \
        int i, j; \
        for (sum = i = 0; i < COUNT; i++) { \
            T a = (T)values[i], x; \
            BY_CONSTANT(U, 1) BY_CONSTANT(U, 2) BY_CONSTANT(U, 7) BY_CONSTANT(U, 10) BY_CONSTANT(U, 16) \
            BY_CONSTANT(U, 27) BY_CONSTANT(U, 45) BY_CONSTANT(U, 1000003) BY_CONSTANT(U, -3) \
            SHIFT(U, 1) SHIFT(U, 7) SHIFT(U, 31) SHIFT(U, (8 * sizeof(U) - 1)) SHIFT(U, 4 * sizeof(U)) \
            mix(-(U)a); mix(~a); mix(!a); mix(a ? 5 : 7); mix((a & 0x80) > 0); mix((a & 0x100) != 0); \
            mix((signed char)a); mix((unsigned short)a); mix((int)a); mix((unsigned)a); \
            for (j = 0; j < COUNT; j++) { \
                T b = (T)values[j]; \
                mix((U)a + b); mix((U)a - b); mix((U)a * b); mix(a & b); mix(a | b); mix(a ^ b); \
                mix(a == b); mix(a != b); mix(a < b); mix(a <= b); mix(a > b); mix(a >= b); mix(a && b); mix(a || b); \
                mix((U)a - ((U)b * 3 - ((U)a ^ b) * ((U)b + 1))); mix((a ^ 1) < (b | 2) ? a : b); \
                UPDATE(+=, (U)b) UPDATE(-=, (U)b) UPDATE(*=, (U)b) UPDATE(&=, b) UPDATE(|=, b) UPDATE(^=, b) \
                SHIFT(U, ((int)b & (8 * sizeof(U) - 1))) \
                if (b != 0) { mix(a / b); mix(a % b); UPDATE(/=, b) UPDATE(%=, b) } \
            } \
            cell[0] = (T)(a / 2); mix((*p)++); mix(--*p); mix(p[0]--); mix(*p); \
        } \
        printf("%s %08x\n", #T, sum); \
    }

EXERCISE(s8, signed char, unsigned)
EXERCISE(u8, unsigned char, unsigned)
EXERCISE(s16, short, unsigned)
EXERCISE(u16, unsigned short, unsigned)
EXERCISE(s32, int, unsigned)
EXERCISE(u32, unsigned, unsigned)
EXERCISE(s64, i64, u64)
EXERCISE(w64, u64, u64)

int main(void)
{
    s8(); u8(); s16(); u16(); s32(); u32(); s64(); w64();
    return 0;
}

/* output: signed char 53ac2420 */
/* output: unsigned char 41b38b64 */
/* output: short feba1e2b */
/* output: unsigned short 4367aa9f */
/* output: int ef223beb */
/* output: unsigned 9ca4c7a4 */
/* output: i64 fcf06898 */
/* output: u64 373c7385 */

/* A structure that stays in memory may have its address in a register for the whole function. The exit code is the
   line of a failed check. */
/* variants: none | -k | -vGd | -5 | -O2 */
/* options: -w- */
#include <setjmp.h>
#include <string.h>
#define CHECK(condition) if (!(condition)) return __LINE__

typedef struct { int n[6]; char name[12]; } Block;

static jmp_buf registers;
static int count;
enum { rounds = 50 };
static Block other = {{9, 8, 7, 6, 5, 4}, "other"};

static int spoil(int a, int b) { int x = a * b, y = a ^ b; return x / (y | 1) + (x << (y & 7)) + x % 5; }
static void grow(Block *b) { int k; for (k = 0; k < 6; k++) b->n[k] += spoil(k, b->n[k]); }

/* Each statement of the loop uses registers of its own, calls, or moves blocks, while `s` must not lose its address.
   `count` tells how many of the callee-saved registers that setjmp saves held that address. */
int kept(void)
{
    Block s, t;
    int i, k;
    memset(&s, 0, sizeof s);
    if (setjmp(registers) == 0)
        for (k = 0; k < 6; k++)
            count += registers[k] == (unsigned)&s;
    for (i = 0; i < rounds; i++) {
        s.n[i % 6] += i;
        s.n[(i + 1) % 6] ^= s.n[i % 6] * 3 + s.n[(i + 5) % 6] / (i + 1);
        if (i % 4 == 0)
            grow(&s);
        t = s;
        s = other;
        other = t;
        strcpy(s.name, i & 1 ? "odd" : "even");
        s.n[2] += (int)strlen(s.name) << (i & 3);
    }
    return s.n[0] + s.n[1] + s.n[2] + s.n[3] + s.n[4] + s.n[5] + s.name[0];
}

int main(void)
{
    CHECK(kept() == -1189681455);
    CHECK(count == (_M_IX86 == 500 ? 0 : 1));
    return 0;
}

/* Code in which a value is easily lost from its register. The exit code is the line of a failed check. */
/* variants: none | -Od | -O2 | -O2 -5 -k- | -O2 -pr */
/* options: -w- */
#define CHECK(condition) if (!(condition)) return __LINE__

typedef struct { int n[5]; } Block;
typedef struct { char c[256]; } Page;

int same(int x) { return x; }
Page *source;
Page fetch(void) { return *source; }

/* `j` is dead, so it may share a register with a variable that is not. */
int dead_update(int n)
{
    int i, j = 0, sum = 0;
    for (i = 0; i < n; i++, j++)
        sum += i;
    return sum;
}

int crowded(int *p, int a, int b, int c, char d, char e)
{
    int i;
    for (i = 0; i < 2; i++) {
        p[p[a] % b] /= p[c] - p[i + a];
        p[p[b] & 3] <<= (p[c] / (p[a] + i + 1)) & 3;
        d *= e + (char)(p[a] * p[b]) % (d | 1);
    }
    return p[0] + p[1] + p[2] + p[3] + d;
}

/* `kept` is live through more backward jumps than the analysis follows one by one. */
#define HOP(from, to) from: { int t = same(n), u = t + 1; n += t * u & 1; if (u) goto to; return 0; }
#define HOPS(x, to) HOP(x##a, to) HOP(x##b, x##a) HOP(x##c, x##b) HOP(x##d, x##c) HOP(x##e, x##d)
int hops(int n)
{
    int kept = n * 3;
    goto p6e;
last:
    return kept + kept * kept;
    HOPS(p1, last) HOPS(p2, p1e) HOPS(p3, p2e) HOPS(p4, p3e) HOPS(p5, p4e) HOPS(p6, p5e)
}

void rotate(Block *a, Block *b, Block *c, int i, int j)
{
    for (; i < 2; i++, j--)
        a[i] = b[j] = c[i + j];
}

int main(void)
{
    static Block blocks[6] = {{{1}}, {{2}}, {{3}}, {{4}}, {{5, 0, 0, 0, 5}}, {{6, 0, 0, 0, 6}}};
    static union { struct { Page page; int n; } low; struct { int n; Page page; } high; } overlap;
    int numbers[4] = {1000, 5, 3, 29};
    __int64 wide[2] = {6, 7}, *w = wide;
    Block *b = blocks + 4, copy;
    char text[] = "ab", *s = text;
    unsigned u, rounds = 0;

    CHECK(dead_update(5) == 10 && hops(2) == 42);
    CHECK(crowded(numbers, 1, 2, 3, 5, 7) == 126);
    rotate(blocks, blocks + 2, blocks + 4, 0, 1);
    CHECK(blocks[0].n[4] == 6 && blocks[1].n[0] == 6 && blocks[2].n[4] == 6);

    CHECK((same(0) ? 5 : 7) == 7 && (same(3) ? 5 : 7) == 5);
    CHECK((same(0x80) & 0x80) > 0);
    for (u = 0xFFFFFFF0u; u < 10; u++)
        rounds++;
    CHECK(rounds == 0);

    /* A stepped pointer whose object is written, wide or a structure. */
    *s++ = 'x';
    copy = *b++;
    CHECK(text[0] == 'x' && *s++ == 'b' && copy.n[4] == 5 && b->n[0] == 6 && *w++ == 6 && (*w-- *= 3) == 21);

    /* A dropped 64-bit value leaves nothing on the stack. */
    (void)(wide[0] * same(2) + wide[1] * same(3));

    source = &overlap.low.page;
    source->c[4] = 1;
    overlap.high.page = fetch();
    CHECK(overlap.high.page.c[4] == 1 && overlap.high.page.c[8] == 0);
    return 0;
}

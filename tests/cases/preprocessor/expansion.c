/* Expansion keeps tokens apart and literals whole.
   The stand-alone preprocessor's test also sends this program through its output. */
#define NEG(x) -x
#define DIV(a, b) a/b
#define ID(x) x
#define STR(x) #x
#define XSTR(x) STR(x)
#define foo bar
#define BIG 1i64 << 40

static __inline int same(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

static int twice(int x) { return 2 * x; }
#define twice(x) 0

int main(void)
{
    int y = 3, *p = &y;
    const char* file = __FILE__;
    int (*function)(int) =
#ifndef ABSENT
        twice
#endif
        ;

    if (NEG(-y) != 3 || y != 3 || DIV(6,*p) != 2 || function(4) != 8)
        return 1;
    if ((BIG) != 1099511627776 || ID(1i64 << 40) != 1099511627776 || 09.5 != 9.5)
        return 2;
    if (!same(STR('\n'), "'\\n'") || !same(ID(STR('\n')), "'\\n'"))
        return 3;
    if (!same(STR("a\"b\n"), "\"a\\\"b\\n\"") || !same(ID(STR("a\"b\n")), STR("a\"b\n")) || !same(STR("a\\"), "\"a\\\\\""))
        return 4;
    /* The sign of an exponent belongs to the number, so no name follows it there; a hexadecimal E is a digit. */
    if (!same(XSTR(1e+foo), "1e+foo") || !same(XSTR(.5E-foo), ".5E-foo") || !same(XSTR(0x1E-foo), "0x1E-bar"))
        return 6;
    while (file[2])
        ++file;
    return same(file, ".c") ? 0 : 5;
}

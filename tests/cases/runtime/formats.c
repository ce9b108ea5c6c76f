/* printf and scanf take the guest's sizes of every argument. */
#include <assert.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int prints(const char *expected, const char *format, ...)
{
    char text[200];
    int length;
    va_list arguments;
    va_start(arguments, format);
    length = vsprintf(text, format, arguments);
    va_end(arguments);
    return strcmp(text, expected) == 0 && length == (int)strlen(expected);
}

int main(void)
{
    char word[8], set[8], pair[3] = "..";
    short narrow[2] = {0, 7};
    int number, position;
    __int64 wide;
    float single;
    double real;
    long double extended;

    assert(prints("-1|ffffffff|+005|7   |  0x1f|%", "%ld|%lx|%+04d|%-4u|%#*x|%%", -1L, -1L, 5, 7, 6, 31));
    assert(prints("-8589934592 200000000 1", "%I64d %llx %hd", -8589934592i64, 8589934592i64, 65537));
    assert(prints("1.50 0.1 2.5e+00 9", "%.2f %Lg %.1e %d", 1.5, 0.1L, 2.5, 9));
    assert(prints("ab|   ab|x  |0000002A", "%.2s|%5.*s|%-3c|%p", "abc", 2, "abc", 'x', (void *)42));
    assert(prints("abc", "ab%nc", &position) && position == 2);
    assert(snprintf(word, 4, "%d", 123456) == 6 && strcmp(word, "123") == 0);

    assert(sscanf(" 12 0x10,-5 skip word", "%hd %i,%I64d %*s %3s%n", narrow, &number, &wide, word, &position) == 4);
    assert(narrow[0] == 12 && narrow[1] == 7 && number == 16 && wide == -5 && !strcmp(word, "wor") && position == 20);
    assert(sscanf("1.5 2.5 3.5", "%f %lf %Lf", &single, &real, &extended) == 3 && single + real + extended == 7.5);
    assert(sscanf("]ab-x", "%[]ab]%1c", set, pair) == 2 && !strcmp(set, "]ab") && !strcmp(pair, "-."));
    assert(sscanf("x", "%d", &number) == 0 && sscanf(" ", "%d", &number) == EOF && sscanf("", "%d", &number) == EOF);
    return 0;
}

/* Where the guest's sizes and conventions differ from the host's. */
#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <malloc.h>
#include <math.h>
#include <string.h>
#include <time.h>

static void numbers(void)
{
    char *end;
    int exponent;
    double whole;
    assert(strtol("-0x10z", &end, 0) == -16 && *end == 'z' && strtoul("-1", NULL, 10) == ULONG_MAX && errno == 0);
    assert(strtol("2147483648", NULL, 10) == LONG_MAX && errno == ERANGE);
    assert(strtod("1e999", NULL) == HUGE_VAL && HUGE_VAL > DBL_MAX && atof("0.25") == 0.25);
    assert(div(-7, 2).quot == -3 && ldiv(-7, 2).rem == -1);
    assert(frexp(24, &exponent) == 0.75 && exponent == 5 && modf(-2.5, &whole) == -0.5 && whole == -2);
    assert(pow(2, 10) == ldexp(1, 10) && (sqrt(-1), errno == EDOM));
}

static void strings(void)
{
    char text[12] = ",a,,bc", padded[4] = "xxx";
    wchar_t wide[4];
    assert(!strcmp(strtok(text, ","), "a") && !strcmp(strtok(NULL, ","), "bc") && !strtok(NULL, ","));
    assert(!memcmp(strncpy(padded, "a", 3), "a\0\0", 3) && !strcmp(strncat(padded, "bcd", 2), "abc"));
    assert(strchr(padded, 0) == padded + 3 && strstr(padded, "") == padded && !memchr(padded, 'c', 2));
    assert(strcmp("a", "\xE9") < 0 && strncmp("abx", "aby", 2) == 0 && !isalpha(0xE9) && toupper(-1) == -1);
    assert(mbstowcs(wide, "hi", 4) == 2 && wide[1] == 'i' && wide[2] == 0);
    assert(!setlocale(LC_ALL, "other") && *localeconv()->decimal_point == '.');
}

static void memory(void)
{
    char *block = calloc(1, 10), *on_stack = strcpy(alloca(10), "stack");
    size_t size;
    for (size = 10; size < 3000000; size *= 3) {
        block[size - 1] = 1;
        block = realloc(block, 3 * size);
        assert(block[0] == 0 && block[9] == 1 && block[size - 1] == 1);
    }
    free(block);
    assert(!malloc(UINT_MAX) && !calloc(65536, 65536) && !strcmp(on_stack, "stack"));
}

static void calendar(void)
{
    time_t leap_day = 951825600;
    struct tm local = *localtime(&leap_day);
    assert(!strcmp(asctime(gmtime(&leap_day)), "Tue Feb 29 12:00:00 2000\n") && mktime(&local) == leap_day);
}

int main(int count, char **arguments, char **environment)
{
    assert(count == 1 && arguments[1] == NULL && strchr(environment[0], '='));
    numbers();
    strings();
    memory();
    calendar();
    return 0;
}

/* The string functions beside the standard ones, as a reader of settings uses them: it keeps each parsed text in a
   copy of its own and looks names up whatever their case. */
#include <assert.h>
#include <stdlib.h>
#include <string.h>

struct Setting {
    char *name, *value;
};

static int parse(char *text, struct Setting *settings)
{
    int count = 0;
    char *line;
    for (line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
        char *equals = strchr(line, '=');
        if (!equals)
            continue;
        *equals = 0;
        settings[count].name = strdup(line);
        settings[count].value = _strdup(equals + 1);
        count++;
    }
    return count;
}

static const char *find(const struct Setting *settings, int count, const char *name)
{
    int i;
    for (i = 0; i < count; i++)
        if (!stricmp(settings[i].name, name))
            return settings[i].value;
    return NULL;
}

static void settings(void)
{
    char text[] = "Colour=red\nignored\nWIDTH=80\n";
    struct Setting kept[4];
    int count = parse(text, kept), i;
    memset(text, '#', sizeof text - 1); /* the copies owe nothing to the text they came from */
    assert(count == 2 && !strcmp(find(kept, count, "colour"), "red") && !strcmp(find(kept, count, "Width"), "80"));
    assert(find(kept, count, "ignored") == NULL && kept[0].name != kept[1].name);
    for (i = 0; i < count; i++) {
        free(kept[i].name);
        free(kept[i].value);
    }
    assert(strdup(NULL) == NULL && !strcmp(strdup(""), ""));
}

static int sign(int value)
{
    return (value > 0) - (value < 0);
}

static void comparisons(void)
{
    static const struct {
        const char *left, *right;
        size_t length;
        int whole, limited;
    } cases[] = {
        {"Hello", "hELLO", 9, 0, 0},
        {"abc", "ABD", 2, -1, 0},
        {"abcd", "ABC", 3, 1, 0},
        {"_", "A", 1, -1, -1}, /* both sides fold to lower case */
        {"\xC9t\xE9", "\xE9t\xE9", 3, -1, -1}, /* only ASCII letters have a case */
        {"", "a", 0, -1, 0},
    };
    int i;
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++) {
        assert(sign(stricmp(cases[i].left, cases[i].right)) == cases[i].whole);
        assert(sign(_stricmp(cases[i].left, cases[i].right)) == cases[i].whole);
        assert(sign(strnicmp(cases[i].left, cases[i].right, cases[i].length)) == cases[i].limited);
        assert(sign(_strnicmp(cases[i].left, cases[i].right, cases[i].length)) == cases[i].limited);
    }
    /* memicmp goes past a zero, which ends the string comparisons */
    assert(memicmp("a\0B", "A\0c", 3) < 0 && _memicmp("a\0B", "A\0b", 3) == 0 && strnicmp("a\0B", "A\0c", 3) == 0);
}

static void changes(void)
{
    char text[] = "Mixed Case_9\xE9";
    assert(strupr(text) == text && !strcmp(text, "MIXED CASE_9\xE9"));
    assert(strlwr(text) == text && !strcmp(text, "mixed case_9\xE9"));
    assert(!strcmp(_strupr(text), "MIXED CASE_9\xE9") && !strcmp(_strlwr(text), "mixed case_9\xE9"));
}

int main(void)
{
    settings();
    comparisons();
    changes();
    return 0;
}

// A class that writes its life into a text: a lower-case letter when an object is built, a capital when it dies.
#include <stdio.h>
#include <string.h>

static char trace[200];
static int failures;

static void note(char event) { strncat(trace, &event, 1); }

struct Traced {
    char name;
    Traced(char name = 'd') : name(name) { note(name); }
    Traced(const Traced& other) : name(other.name + 1) { note(name); }
    ~Traced() { note(name - 'a' + 'A'); }
    operator bool() const { return name < 'c'; }
};

static void expect_trace(const char* expected, int line)
{
    if (strcmp(trace, expected) != 0)
        ++failures, printf("line %d: %s, expected %s\n", line, trace, expected);
    trace[0] = 0;
}

#define EXPECT(text) expect_trace(text, __LINE__)
#define CHECK(condition) ((condition) ? (void)0 : (void)(++failures, printf("line %d\n", __LINE__)))

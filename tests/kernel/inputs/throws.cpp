// Throws one exception of a class of its own and catches it, so that a debugger sees the throw and the catch.
#include <stdio.h>

struct Refused {
    explicit Refused(int value) : code(value) {}
    int code;
};

static int check(int value)
{
    if (value > 2)
        throw Refused(value);
    return value;
}

int main()
{
    try {
        check(5);
    } catch (const Refused& refused) {
        printf("caught %d\n", refused.code);
    }
    return 0;
}

// with: inputs/journal_user.cpp
// Whatever code builds dies in the reverse order of the completion of its construction, be it a global, a local static
// or a routine given to atexit, and in whichever module it is: a singleton that a global's destructor still uses is
// destroyed after that global, and only once.
#include "inputs/shared_member.h"
#include <stdlib.h>

Announced& journal()
{
    static Announced journal("journal");
    return journal;
}

static Announced& other()
{
    static Announced other("other");
    return other;
}

static Announced early("early");

struct Late : Announced {
    Late() : Announced((other(), "late")) {}
};

static Late late;

static void handler() { puts("handler"); }

static void build_local() { static Announced local("local"); }

int main()
{
    atexit(handler);
    puts("main");
    build_local();
    build_local();
    return 0;
}
// output: +early
// output: +other
// output: +late
// output: +journal
// output: +user
// output: main
// output: +local
// output: -local
// output: handler
// output: -user
// output: -journal
// output: -late
// output: -other
// output: -early

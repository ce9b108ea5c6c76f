// variants: none | -vi | -vi -O2 | -Od -xd- | -vi -pr
// Each object dies exactly once, in the reverse order of construction, however its scope is left.
#include "inputs/trace.h"

static int use(const Traced&) { note('.'); return 1; }
static int both(const Traced&, const Traced&) { note('.'); return 1; }
static void by_value(Traced, Traced) { note('.'); }
static Traced make(char name) { return Traced(name); }
static Traced named() { Traced local('m'); return local; }

static char upcoming;
static Traced next() { return Traced(upcoming++); }
static int left;
static int remaining() { return left--; }

static void temporaries(bool first, bool second)
{
    first ? (second ? use(Traced('a')) : use(Traced('b'))) : use(Traced('c'));
    note(';');
}

static void jumps()
{
    for (int i = 0; i < 3; ++i) {
        Traced outer('o');
        {
            Traced inner('i');
            if (i == 0)
                continue;
            if (i == 1)
                goto skip;
            break;
        }
    skip:
        note(':');
    }
    int rounds = 0;
again:
    Traced repeated('r');
    if (++rounds < 2)
        goto again;
    switch (rounds) {
    case 2: {
        Traced last('l');
        return;
    }
    }
}

struct Aggregate {
    Traced first, pair[2];
    Aggregate() : first('f') {}
};

int main()
{
    temporaries(true, true), temporaries(true, false), temporaries(false, true);
    EXPECT("a.A;b.B;c.C;");
    jumps();
    EXPECT("oiIOoiI:OoiIOrRrlLR");

    upcoming = 'a';
    while (Traced t = next())
        note('.');
    EXPECT("a.Ab.BcC");
    upcoming = 'a';
    for (; Traced t = next(); note('+')) {
        if (t.name == 'b')
            break;
        continue;
    }
    EXPECT("a+AbB");
    int steps = 0;
    left = 3;
    for (; int n = remaining(); ++steps)
        CHECK(n == 3 - steps);
    CHECK(steps == 3);

    if (Traced('a'))
        note('.');
    EXPECT("aA.");
    {
        Traced built_in_place = make('x');
        const Traced& kept = Traced('k');
        note('.');
    }
    EXPECT("xk.KX");
    named();
    EXPECT("mnMN");

    // The order in which arguments are evaluated depends on the convention.
    both(Traced('a'), Traced('b'));
    EXPECT(trace[0] == 'a' ? "ab.BA" : "ba.AB");
    by_value(Traced('a'), make('b'));
    EXPECT(trace[0] == 'a' ? "ab.BA" : "ba.AB");

    {
        Aggregate original;
        Aggregate copy(original);
    }
    EXPECT("fddgeeEEGDDF");
    {
        Traced listed[3] = {'a', Traced('b')};
    }
    EXPECT("abdDBA");
    delete[] new Traced[2];
    delete new Traced('n');
    delete (Traced*)0;
    delete[] (Traced*)0;
    EXPECT("ddDDnN");
    return failures;
}

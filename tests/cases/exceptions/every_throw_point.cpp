// Each scenario is run again and again, failing at its first construction, then at its second, and so on. Every object
// that was built must die exactly once, in reverse order unless the scenario says otherwise, and no block may be left.
// variants: none | -vi- | -xf | -xs | -Od | -O2 | -xdg | -xdg -tWM | -pr | -p
#include <stdio.h>
#include <stdlib.h>

static int countdown, blocks, faults;
static int alive[100], alive_count, next_number;
static bool any_order;

void *__cdecl operator new(size_t size) { ++blocks; return malloc(size); }
void __cdecl operator delete(void *block) { blocks -= block != 0; free(block); }

static void may_fail()
{
    if (--countdown == 0)
        throw countdown;
}

struct Counted {
    int number;
    Counted() { begin(); }
    Counted(int) { begin(); }
    Counted(const Counted &) { begin(); }
    Counted &operator=(const Counted &) { may_fail(); return *this; }
    ~Counted();
    void begin() { may_fail(); alive[alive_count++] = number = ++next_number; }
};

Counted::~Counted()
{
    int i = alive_count - 1;
    while (any_order && i > 0 && alive[i] != number)
        --i;
    if (i < 0 || alive[i] != number) {
        ++faults;
        return;
    }
    for (--alive_count; i < alive_count; ++i)
        alive[i] = alive[i + 1];
}

struct Members { Counted first; int plain; Counted row[2][2]; Counted last; };
struct Base { Counted in_base; Base() { may_fail(); } virtual ~Base() {} };
struct Left : virtual Base { Counted in_left; };
struct Right : virtual Base { Counted in_right; Right() { Counted local; may_fail(); } };
struct Diamond : Left, Right { Members members; Diamond(); };
Diamond::Diamond() { may_fail(); }
struct OwnHeap : Counted {
    static void *operator new(size_t size) { blocks += 100; return malloc(size); }
    static void operator delete(void *block, size_t size) { blocks -= size == sizeof(OwnHeap) ? 100 : 0; free(block); }
};

static int take(Counted, const Counted &, Counted) { may_fail(); return 1; }
static Counted give() { Counted local; may_fail(); return local; }

static void locals()
{
    Counted a;
    for (int i = 0; i < 3; ++i) {
        Counted b;
        if (i == 1)
            continue;
        Counted c[2];
        may_fail();
    }
    Counted d;
    may_fail();
}

static void members() { Members m; may_fail(); }
static void virtual_bases() { Counted a; Diamond d; Right r[2]; may_fail(); }
static void copies() { Diamond d; Left copy(d); Members rows(d.members); Counted after; }
static void heap() { Counted a; delete new Counted; Base *base = new Diamond; delete base; delete new OwnHeap; }
static void heap_arrays() { Counted a; delete[] new Counted[3]; delete[] new Right[2]; }
static void arguments() { any_order = true; Counted a; take(a, take(1, a, 2), Counted()); }
static void results() { any_order = true; Counted a = give(); a = give(); const Counted &kept = give(); a = kept; }

static void temporaries()
{
    any_order = true;
    for (int i = 0; i < 4; ++i)
        (i & 1 ? Counted().number : i && Counted(1).number && Counted(2).number) ? may_fail() : (void)Counted();
}

static void handlers()
{
    Counted a;
    try {
        Counted b;
        throw 'x';
    } catch (char) {
        Counted c;
        may_fail();
    }
    Counted d;
}

static bool completes(void (*scenario)())
{
    try {
        scenario();
    } catch (int) {
        return false;
    }
    return true;
}

int main()
{
    static void (*const scenarios[])() = {locals,      members,   virtual_bases, copies,      heap,
                                          heap_arrays, arguments, results,       temporaries, handlers};
    for (unsigned s = 0; s < sizeof scenarios / sizeof *scenarios; ++s) {
        bool completed = false;
        for (int k = 1; !completed; ++k) {
            countdown = k;
            any_order = false;
            completed = completes(scenarios[s]);
            if (faults || alive_count || blocks || (completed && k < 4)) {
                printf("scenario %u, point %d: %d out of order, %d alive, %d blocks\n", s, k, faults, alive_count, blocks);
                return 1;
            }
        }
    }
    return 0;
}

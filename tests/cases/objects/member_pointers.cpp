// variants: none | -vi -O2 | -Vmd | -pr
#include "inputs/trace.h"

struct A { int a; virtual int f(int n) { return a + n; } };
struct B { int b; virtual int g(int n) { return b + n; } int plain(int n) { return b * n; } };
struct C : A, B { int g(int n) { return -n; } };
struct V : A, virtual B {};
struct W : V { int w; };

template <class Pointer>
Pointer hide(Pointer pointer) { return pointer; }

static void check_member_pointers()
{
    C c;
    c.a = 1, c.b = 2;
    int (B::*in_base)(int) = &B::g;
    int (C::*in_derived)(int) = in_base;
    CHECK((c.*in_base)(5) == -5 && (c.*in_derived)(5) == -5);
    in_derived = hide(&B::plain);
    CHECK(((&c)->*in_derived)(5) == 10 && in_derived == &B::plain && in_derived != &A::f);
    in_base = (int (B::*)(int))in_derived;
    CHECK((c.*in_base)(4) == 8);

    in_base = 0;
    in_derived = in_base;
    int B::*no_data = 0;
    int C::*data = no_data;
    CHECK(!in_derived && in_derived == 0 && !data);
    data = hide(&B::b);
    CHECK(c.*data == 2 && data == &C::b);

    W w;
    w.b = 3;
    int (V::*through_virtual)(int) = hide(&B::plain);
    int (W::*further)(int) = through_virtual;
    int V::*virtual_data = hide(&B::b);
    int W::*further_data = virtual_data;
    CHECK((w.*through_virtual)(2) == 6 && (w.*further)(2) == 6 && w.*further_data == 3);
}

typedef int (__closure* Handler)(int);
static int invoke(Handler handler) { return handler ? handler(5) : 0; }

static void check_closures()
{
    C c, other;
    c.b = 2;
    B* base = &c;
    Handler handler = 0;
    CHECK(invoke(handler) == 0);
    handler = base->g;
    CHECK(invoke(handler) == -5 && invoke(c.plain) == 10);
    Handler same = base->g, different = other.g;
    CHECK(handler == same && handler != different);
}

class Gauge {
    int level, cells[3];
    void set_level(int value) { level = value > 10 ? 10 : value; }
    int get_cell(int index) { return cells[index]; }
    void set_cell(int index, int value) { cells[index] = value; }

public:
    __property int Level = {read = level, write = set_level};
    __property int Cell[int index] = {read = get_cell, write = set_cell};
    __property int Last = {read = get_cell, write = set_cell, index = 2};
    int twice() { return Level * 2; }
};

static void check_properties()
{
    Gauge gauge;
    gauge.Level = 8;
    gauge.Level += 5;
    gauge.Cell[2] = 4;
    gauge.Last++;
    CHECK(gauge.twice() == 20 && gauge.Cell[2] == 5);
}

int main()
{
    check_member_pointers();
    check_closures();
    check_properties();
    return failures;
}

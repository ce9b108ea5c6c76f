// variants: none | -vi -O2 | -Vs | -pr
#include "inputs/trace.h"
#include <typeinfo>

struct A { virtual int f() { return 1; } int a; };
struct B { virtual int g() { return 2; } int b; };
struct C : A, B { int g() { return c; } int c; };

// The table is: descriptor, 0, 0, A::f, C::g, 8, 16, thunk.
static void check_layout()
{
    C object;
    object.c = 7;
    unsigned* first = *(unsigned**)&object;
    unsigned* second = *(unsigned**)(B*)&object;
    CHECK(first[-2] == 0 && first[-1] == 0 && second == first + 4 && second[-2] == 8 && second[-1] == 16);

    B* base = &object;
    CHECK(base->g() == 7 && typeid(*base) == typeid(C) && dynamic_cast<A*>(base) == &object);
    B alone;
    try {
        dynamic_cast<C&>(alone);
        CHECK(false);
    } catch (std::bad_cast&) {
    }
}

struct Top {
    Traced traced;
    Top(char name = 'z') : traced(name) {}
    virtual ~Top() {}
    virtual char who() { return 't'; }
    virtual Top* self() { return this; }
};
struct Left : virtual Top {
    Traced traced;
    Left() : traced('l') {}
};
struct Right : virtual Top {
    Traced traced;
    char mark;
    // Its own thunk runs while the virtual base lies elsewhere than in a Right of its own.
    Right() : traced('r'), mark('!') { note(((Top*)this)->who()); }
    ~Right() { note(((Top*)this)->who()); }
    char who() { return mark; }
    Right* self() { return this; }
};
struct Bottom : Left, Right {
    union { int number; char bytes[4]; };
    char padding[20];
    Bottom() : Top('a'), number(42) {}
};

static void check_diamond()
{
    Bottom* bottom = new Bottom;
    EXPECT("alr!");
    Top* top = (Left*)bottom;
    CHECK(top->who() == '!' && top->self() == top && dynamic_cast<Bottom*>(top) == bottom);
    {
        Bottom copy(*bottom);
        EXPECT("bms");
        CHECK(copy.number == 42 && ((Top&)copy).self() == &copy);
        copy.number = 0;
        copy = *bottom;
        CHECK(copy.number == 42 && ((Top&)copy).self() == &copy);
    }
    trace[0] = 0;
    delete top;
    EXPECT("!RLA");
}

// The overrider is in one virtual base and the slot in another, while a class between them is being built.
struct Middle : virtual Right {
    Middle() { note(((Top*)this)->who()); }
};
struct Outer : Middle { char padding[12]; };

// One class is a base twice, once of them virtually.
struct Counted {
    int copies;
    Counted() : copies(0) {}
    Counted(const Counted& other) : copies(other.copies + 1) {}
    virtual ~Counted() {}
};
struct Direct : Counted {};
struct Twice : Direct, virtual Counted {};

static void check_repeated_bases()
{
    { Outer outer; }
    EXPECT("zr!!!RZ");
    Twice original, copy(original);
    CHECK(((Direct&)copy).copies == 1 && dynamic_cast<void*>(&copy) == &copy);
}

static unsigned freed_size;
struct Pooled {
    static char pool[64];
    void* operator new(unsigned) throw() { return pool[63] ? 0 : pool; }
    void operator delete(void*, unsigned size) { freed_size = size; }
    int value;
};
char Pooled::pool[64];
struct Larger : Pooled {
    Larger() { note('l'); }
    virtual ~Larger() {}
};
struct Largest : Larger { int more[4]; };

static void check_class_operators()
{
    delete new Pooled;
    CHECK(freed_size == sizeof(Pooled));
    delete (Larger*)new Largest;
    CHECK(freed_size == sizeof(Largest));
    Pooled::pool[63] = 1;
    CHECK(new Larger == 0);
    EXPECT("l");
}

int main()
{
    check_layout();
    check_diamond();
    check_repeated_bases();
    check_class_operators();
    return failures;
}

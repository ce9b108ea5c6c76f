// A thunk that calls its target in a frame of its own builds each class argument anew there, and destroys its own.
// variants: none | -Od | -O2 | -pr -O2 | -Vs
#include <stdio.h>

static int failures, alive, built, copies_to_fail, bits_gone;

#define CHECK(condition) ((condition) ? (void)0 : (void)(++failures, printf("line %d\n", __LINE__)))

// It knows its own address, so a copy of its bits is not the object. Only the callers may copy it.
class Arg {
    Arg* self;
    Arg(const Arg& other) : self(this), value(other.value)
    {
        if (copies_to_fail && --copies_to_fail == 0)
            throw 1;
        ++alive, ++built;
    }
    friend void check_covariant();

  public:
    int value;
    Arg(int value = 0) : self(this), value(value) { ++alive, ++built; }
    ~Arg()
    {
        CHECK(ok());
        --alive;
    }
    bool ok() const { return self == this; }
};

// Without constructors it travels as its bits, and only the target destroys it.
struct Bits {
    int value;
    ~Bits() { ++bits_gone; }
};

struct Base0 { int pad; virtual ~Base0() {} };
struct Base1 {
    virtual Base1* take(int first, Arg a, Bits b, Arg c) = 0;
    virtual Base1* fail(Arg a) = 0;
};
struct Derived : Base0, Base1 {
    int sum;
    Derived* take(int first, Arg a, Bits b, Arg c)
    {
        CHECK(a.ok() && c.ok());
        sum = first * 1000 + a.value * 100 + b.value * 10 + c.value;
        return this;
    }
    Derived* fail(Arg a)
    {
        CHECK(a.ok());
        throw a.value;
    }
};

void check_covariant()
{
    Derived derived;
    Base1* base = &derived;
    {
        Bits bits = {3};
        CHECK(base->take(1, Arg(2), bits, Arg(4)) == base && derived.sum == 1234 && bits_gone == 1);
    }
    CHECK(alive == 0 && built == 4 && bits_gone == 2);

    try {
        base->fail(Arg(5));
        CHECK(false);
    } catch (int value) {
        CHECK(value == 5);
    }
    CHECK(alive == 0);

    // The caller's copy is built; the thunk's copy for the target throws.
    Arg source(6);
    built = 0;
    copies_to_fail = 2;
    try {
        base->fail(source);
        CHECK(false);
    } catch (int value) {
        CHECK(value == 1);
    }
    CHECK(built == 1 && alive == 1);
}

// The overrider is in one virtual base and the slot in another, while a class between them is being built.
struct Top {
    virtual ~Top() {}
    virtual int look(Arg a) { return -1; }
};
struct Right : virtual Top {
    int mark;
    Right() : mark(7) {}
    int look(Arg a) { return a.ok() ? mark * 10 + a.value : 0; }
};
struct Middle : virtual Right {
    int seen;
    Middle() { seen = ((Top*)this)->look(Arg(8)); }
};
struct Outer : Middle { char padding[12]; };

static void check_virtual_base()
{
    Outer outer;
    CHECK(outer.seen == 78 && ((Top&)outer).look(Arg(9)) == 79);
}

int main()
{
    check_covariant();
    check_virtual_base();
    CHECK(alive == 0);
    return failures;
}

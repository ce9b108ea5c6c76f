// What could be a declaration is one, and everything else is an expression. A failure exits with its line.
#define CHECK(condition) if (!(condition)) return __LINE__

int made;
struct T {
    int n;
    T(int n = 0, int m = 0) : n(n + m) { ++made; }
    T& bump() { ++n; return *this; }
};
int value(T t) { return t.n; }

int seed = 3;
int direct(seed);  // an object
T object(seed, 1); // likewise
T function(int(x)); // a function
T function(int x) { return T(x); }

namespace N { struct S { typedef int I; static I count; I f(I); int T::*member; }; }
N::S::I N::S::count(5);
N::S::I N::S::f(I i) { return i + count; }

static union { int whole; char bytes[4]; };

// A declaration in a block has default arguments of its own.
int before() { int echo(int = 1); return echo(); }
int echo(int n = 2) { return n; }
int after() { int echo(int = 3); return echo(); }

// An overload that a block declares is no candidate outside that block.
int width(long) { return 1; }
int inside() { int width(int), width(char); return 10 * width(0) + width('0'); }
int outside() { return width(0); }
int width(int) { return 2; }
int width(char) { return 3; }
// And it hides the others there.
inline int alone() { int width(long); return width('0'); }

int main()
{
    CHECK(inside() == 23 && outside() == 1 && width(0) == 2 && alone() == 1);
    CHECK(direct == 3 && object.n == 4 && function(6).n == 6);
    CHECK(before() == 1 && echo() == 2 && after() == 3);
    made = 0;
    {
        T(seed); // declares a new `seed`
        CHECK(seed.n == 0 && made == 1);
        T nothing();
        T(*pointer) = &seed;
        T(pointer->n).bump();
        T(direct, 1);
        CHECK(made == 3);
    }
    int* p = &seed;
    CHECK((long)*p == 3 && (int)-1 < 0 && value((T())) == 0 && sizeof(int[3]) == 12);
    if (int zero = seed - 3)
        return __LINE__;
    else
        CHECK(zero == 0);

    typedef int I;
    p->~I();
    p->I::~I();

    union { short half; long word; };
    word = 0x10002;
    whole = 0x41;
    CHECK(half == 2 && bytes[0] == 'A');
    N::S s;
    s.member = &T::n;
    CHECK(s.f(1) == 6 && object.*s.member == 4);
    return 0;
}

// What a name means among namespaces, aliases, using-directives and using-declarations.
#define CHECK(condition) if (!(condition)) return __LINE__

int f(int) { return 1; }
namespace N {
int f(double) { return 2; }
int x = 10;
struct S { int m; };
int S(int) { return 3; }
enum Colour { red = 4 };
int g(int) { return 5; }
int g(char) { return 6; }
namespace Inner { int y = 11; int up() { return x; } }
}
namespace N { int reopened() { return Inner::y; } }
namespace Alias = N::Inner;
namespace Alias = N::Inner;

namespace A { int a = 1; }
namespace B { using namespace A; int b = 2; }
namespace A { using namespace B; }
namespace C { int x = 20; using namespace N; int own() { return x; } int both() { return f(1) + f(1.5); } }
namespace { int unnamed = 30; }

int x = 40;

int nominated()
{
    using namespace N;
    return 10 * f(1.5) + f(1);
}

int declared()
{
    using N::g;
    using N::S;
    using N::Colour;
    struct S s = {S(0)};
    return g(1) + g('c') + s.m + red;
}

int block_extern()
{
    extern int defined_later;
    return defined_later;
}
int defined_later = 50;

int main()
{
    CHECK(nominated() == 21 && f(1.5) == 1);
    CHECK(N::reopened() == 11 && Alias::up() == 10);
    CHECK(A::b == 2 && B::a == 1);
    CHECK(C::own() == 20 && C::both() == 3 && x == 40);
    CHECK(unnamed == 30 && declared() == 18 && block_extern() == 50);
    return 0;
}

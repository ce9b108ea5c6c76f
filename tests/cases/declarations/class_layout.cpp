// Sizes and offsets of classes. A failure exits with its line.
// variants: none
#define CHECK(condition) if (!(condition)) return __LINE__
#include "inputs/record_sizes.h"

struct Empty {};
struct OnEmpty : Empty { int x; };
#pragma option push -Ve -Vx
struct Weightless {};
struct OnWeightless : Weightless { int x; };
struct HoldsWeightless { Weightless w; int x; };
#pragma option pop

struct Plain { int p; };
struct Polymorphic : Plain { int x; virtual void f() {} };
struct Derived : Polymorphic { int y; virtual void g() {} };
#pragma option push -Vt
struct TableLast { int x; virtual void f() {} };
#pragma option pop

struct Left : virtual Plain { int l; };
struct Right : virtual Plain { int r; };
struct Diamond : Left, Right { int d; };
struct Deep : virtual Left { int e; };

struct Wide { int x : 40; char c; };
#pragma option push -Vmd
typedef int Plain::*SimpleData;
typedef void (Plain::*SimpleFunction)();
#pragma option pop

template <class T, class M> int offset(T& object, M& member) { return (char*)&member - (char*)&object; }

int main()
{
    CHECK(sizeof(Empty) == 8 && sizeof(OnEmpty) == 16);
    CHECK(sizeof(OnWeightless) == 8 && OFFSET(OnWeightless, x) == 0 && OFFSET(HoldsWeightless, x) == 0);

    Derived derived;
    TableLast last;
    CHECK(sizeof(Polymorphic) == 12 && offset(derived, derived.x) == 8 && offset(derived, derived.y) == 12);
    CHECK(sizeof last == 8 && offset(last, last.x) == 0);

    Diamond diamond;
    Deep deep;
    CHECK(sizeof(Left) == 12 && sizeof diamond == 24 && offset(diamond, diamond.p) == 20);
    CHECK(sizeof deep == 24 && offset(deep, deep.e) == 8 && offset(deep, deep.p) == 12);

    CHECK(OFFSET(Wide, c) == 5);
    CHECK(sizeof(int Plain::*) == 8 && sizeof(void (Plain::*)()) == 12 && sizeof(void (__closure*)()) == 8);
    CHECK(sizeof(SimpleData) == 4 && sizeof(SimpleFunction) == 4);
    return check_shared_layouts();
}

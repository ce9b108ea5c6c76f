// Conversions between classes, member pointers, the lvalues of C++, and temporaries in conditional places.
// variants: none | -Od | -O2 -vi | -xd-
#define CHECK(condition) if (!(condition)) return __LINE__

struct First { int a; };
struct Second { int b; int get() { return b; } enum { seven = 7 }; static int shared; };
struct Both : First, Second { int c; };
int Second::shared;

struct Top { int t; int name() { return 1; } virtual ~Top() {} };
struct Left : virtual Top { int name() { return 2; } };
struct Right : virtual Top { int r; };
struct Bottom : Left, Right {};

int alive, calls;
struct Tracked {
    int value;
    Tracked(int v = 0) : value(v) { ++alive; }
    Tracked(const Tracked& other) : value(other.value) { ++alive; }
    ~Tracked() { --alive; }
    int bump() { return ++value; }
};

Both both;
Both* fetch() { ++calls; return &both; }
int with_default(const Tracked& t = Tracked(4)) { return t.value * alive; }
inline int next() { return calls++; }

int bases()
{
    both.a = 1;
    both.b = 2;
    Both* none = 0;
    Second* second = none;
    CHECK(second == 0 && static_cast<Both*>(second) == 0);
    second = fetch();
    CHECK(second->b == 2 && static_cast<Both*>(second) == &both && second == &both && calls == 1);
    Second slice = both;
    CHECK(slice.b == 2);
    CHECK(fetch()->seven == 7 && calls == 2);
    fetch()->shared = 3;
    CHECK(Second::shared == 3 && calls == 3);

    Bottom bottom;
    bottom.t = 5;
    Right* right = &bottom;
    Top* top = right;
    CHECK(top->t == 5 && bottom.name() == 2 && bottom.Top::name() == 1);
    CHECK(dynamic_cast<Right*>(top) == right && dynamic_cast<void*>(right) == &bottom);
    return 0;
}

int member_pointers()
{
    int Second::*in_second = &Second::b;
    int Both::*in_both = in_second;
    int Both::*constant = &Second::b;
    int Both::*none = (int Second::*)0;
    CHECK(both.*in_both == 2 && fetch()->*constant == 2 && in_both == constant && !none);
    int (Both::*function)() = &Second::get;
    CHECK((both.*function)() == 2);
    return 0;
}

int lvalues()
{
    int values[2] = {0, 0}, *p = values, x = 1, y = 2;
    int& stepped = ++*p++;
    CHECK(&stepped == values && p == values + 1 && values[0] == 1);
    (x < y ? x : y) = 9;
    (y = 3) += 1;
    CHECK(x == 9 && y == 4 && &(x, y) == &y);

    bool flag = true;
    flag++;
    CHECK(flag == 1);
    flag &= 2;
    CHECK(!flag);
    calls = 0;
    CHECK(next() + next() == 1);
    return 0;
}

int temporaries(bool outer, bool inner)
{
    int value = outer ? (inner ? Tracked(1).value : Tracked(2).value) : 3;
    CHECK(alive == 0 && value == (outer ? 2 - inner : 3));
    value = outer && Tracked(1).value;
    CHECK(alive == 0 && value == outer);
    value = sizeof(Tracked(1)) + with_default();
    CHECK(alive == 0 && value == 8);

    Tracked original(1);
    value = Tracked(original).bump() + static_cast<Tracked>(original).bump();
    CHECK(value == 4 && original.value == 1 && alive == 1);
    return 0;
}

int main()
{
    int line = bases();
    line = line ? line : member_pointers();
    line = line ? line : lvalues();
    for (int i = 3; i >= 0 && !line; --i)
        line = temporaries(i & 2, i & 1);
    return line;
}

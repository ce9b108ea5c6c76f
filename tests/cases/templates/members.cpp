// Everything that a class can hold, as a member of a class template.
// variants: none | -v- -vi | -O2
#include "inputs/check.h"

struct Base { virtual int id() const { return 0; } int data; };
struct Shared : virtual Base {};

template <class B> struct Mixin : B {
    Mixin() { this->data = 5; }
    int id() const { return 1 + B::id(); }
    using B::data;
};

template <class T, int n> class Table {
public:
    typedef T value_type;
    enum Limits { first = n, second, third = sizeof(T) };
    struct Row { T cells[n + 1]; Row *next; int width() const; };
    struct Later;
    union { T whole; char bytes[sizeof(T)]; };
    unsigned low : n, : 2, high : 3;
    static T shared[2];

    explicit Table(T t = T(n)) : secret(t) {}
    template <class U> Table(const Table<U, n> &other) : secret((T)other.secret) {}
    template <class U> struct Rebind { typedef Table<U, n> type; T t; U u; };
    template <class U> U as() const;
    Row *row();

    friend bool operator==(const Table &a, const Table &b) { return a.secret == b.secret; }
    template <class U, int m> friend class Table;
    template <class U> friend T peek(const Table &table, U) { return table.secret; }

private:
    T secret;
};

template <class V, int m> struct Table<V, m>::Later { V v[m]; };
template <class V, int m> int Table<V, m>::Row::width() const { return sizeof cells / sizeof(V); }
template <class V, int m> typename Table<V, m>::Row *Table<V, m>::row() { static Row one; return &one; }
template <class V, int m> template <class W> W Table<V, m>::as() const { return (W)secret + m; }
template <class V, int m> V Table<V, m>::shared[2] = {m, 2 * m};

template <class T> class Hidden;
template <class T> T reveal(const Hidden<T> &);
template <class T> class Hidden {
    friend T reveal<>(const Hidden<T> &);
    T value;

public:
    Hidden(T t) : value(t) {}
};
template <class T> T reveal(const Hidden<T> &hidden) { return hidden.value; }

int global = 3;
int triple(int i) { return 3 * i; }
int triple(char);
template <int *p, int &r, int (*f)(int), int Base::*m> struct Addresses {
    static int sum(Base &base) { return *p + r + f(1) + base.*m; }
};

template <class T> struct Rebinder { typename T::template Rebind<char>::type table; };

// A default that the definition adds reaches the instance used before it; one that only the earlier declaration of a
// friend gives stays the friend's own.
template <class T> struct Late { int f(int x); };
int use_late(Late<int> &late) { return late.f(1); }
template <class T> int Late<T>::f(int x = 5) { return x; }
struct Tag;
int tagged(Tag *, int x = 2);
template <class T> struct Befriends { friend int tagged(Tag *, int x) { return x + sizeof(T); } };
Befriends<int> befriends;

namespace inner {
int local_name() { return 8; }
template <class T> struct Scoped { int get() { return local_name(); } };
}

int main()
{
    Mixin<Base> plain;
    Mixin<Shared> shared;
    Base &base = shared;
    CHECK(plain.id() == 1 && base.id() == 1 && base.data == 5);

    typedef Table<int, 3> Ints;
    Ints ints;
    Table<double, 3> doubles(ints);
    CHECK(Ints::second == 4 && Ints::third == 4 && sizeof(Ints::Later) == 12);
    CHECK(ints.row()->width() == 4 && (void *)ints.row() != (void *)doubles.row());
    CHECK(ints == Ints(3) && peek(doubles, 0) == 3.0 && doubles.as<int>() == 6 && Ints::shared[1] == 6);
    ints.whole = 0x41;
    ints.low = 15;
    CHECK(ints.bytes[0] == 'A' && ints.low == 7);
    CHECK(sizeof(Ints::Rebind<short>) == 8 && sizeof(Rebinder<Ints>().table.whole) == 1);

    CHECK(reveal(Hidden<long>(9)) == 9);
    CHECK((Addresses<&global, global, triple, &Base::data>::sum(base) == 14));
    CHECK(inner::Scoped<int>().get() == 8);
    Late<int> late;
    CHECK(use_late(late) == 1 && late.f() == 5 && tagged(0) == 6);
    return failures;
}

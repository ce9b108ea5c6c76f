// Deduction of function template arguments, and the choice among overloaded templates.
// variants: none | -v- -vi | -O2
#include "inputs/check.h"

template <class T> int f(T) { return 1; }
template <class T> int f(T *) { return 2; }
template <class T> int f(const T *) { return 3; }
int f(long) { return 4; }
template <> int f<char>(char) { return 5; }

template <class T> int reference(T &) { return 1; }
template <class T> int reference(const T &) { return 2; }

template <class T, int n> int length(T (&)[n]) { return n; }
template <class To, class From> To convert(From from) { return (To)from; }
template <int n> int constant() { return n; }

template <class T> struct Box { T value; };
struct Derived : Box<short> {};
template <class T> int unbox(const Box<T> &) { return sizeof(T); }
template <class T> int store(T, Box<T> &) { return sizeof(T); }
template <template <class> class C, class T> int rebox(C<T> *) { return sizeof(C<double>); }

int overloaded(int) { return 10; }
int overloaded(int, int) { return 20; }
template <class R, class A> R call(R (*function)(A)) { return function(0); }

struct S {
    int m;
    int get() const { return m; }
    template <class T> S(T t) : m(sizeof t) {}
    template <class T> operator T *() { return (T *)&m; }
    template <class T> T scaled(T t) const;
};
template <class U> U S::scaled(U u) const { return u * m; }
template <class R, class C> R invoke(const C &object, R (C::*method)() const) { return (object.*method)(); }

// A candidate whose type cannot be formed drops out, and leaves the unit's exception tables alone.
struct HasType { typedef int type; };
template <class T> int probe(typename T::type *) { return 1; }
template <class T> int probe(...) { return 0; }

// A `const` argument makes the parameter's type `const`, although it is passed by value.
template <class T> struct IsConst { enum { value = 0 }; };
template <class T> struct IsConst<const T> { enum { value = 1 }; };
template <class T> int by_value(T) { return IsConst<T>::value; }
template <class T> int by_const_value(const T) { return IsConst<T>::value; }

template <class T> int defined_later(T);

int main()
{
    int i = 0;
    const int c = 0;
    CHECK(f(1) == 1 && f(&i) == 2 && f(&c) == 3 && f(1L) == 4 && f('c') == 5 && f<>(1L) == 1);
    CHECK(reference(i) == 1 && reference(c) == 2);

    CHECK(by_value(c) == 1 && by_value(i) == 0 && by_const_value(c) == 0);

    char text[9];
    CHECK(length(text) == 9);
    CHECK(convert<int>(2.75) == 2 && constant<3>() + constant<4>() == 7);

    Derived derived;
    Box<int> box;
    CHECK(unbox(derived) == 2 && store(c, box) == 4 && rebox(&box) == 8);
    CHECK(call(overloaded) == 10);
    int (*pointer)(double *) = f;
    CHECK(pointer(0) == 2);

    S s(1.0);
    int *address = s;
    CHECK(*address == 8 && s.scaled(0.5) == 4.0 && invoke(s, &S::get) == 8);

    try {
        CHECK(probe<HasType>(0) == 1 && probe<int>(0) == 0);
        throw 7;
    } catch (int thrown) {
        CHECK(thrown == 7);
    }
    CHECK(defined_later('x') == 1);
    return failures;
}

template <class U> int defined_later(U) { return sizeof(U); }

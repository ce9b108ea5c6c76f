// Which definition an instance of a class template gets.
#include "inputs/check.h"

template <class T> struct X { enum { tag = 0 }; };
template <class T> struct X<T *> { enum { tag = 1 }; };
template <class T> struct X<const T> { enum { tag = 2 }; };
template <> struct X<int> { enum { tag = 3 }; };
template <class T> struct X<const T *> { enum { tag = 4 }; };
template <class T, int n> struct X<T[n]> { enum { tag = 100 + n }; };
template <class R, class A> struct X<R (*)(A)> { enum { tag = 5 }; };
template <class M, class C> struct X<M C::*> { enum { tag = 6 }; };
template <class T> struct X<X<T> > { enum { tag = 10 + X<T>::tag }; };

template <class A, class B = A, int n = sizeof(A)> struct Pair { static int which(); };
template <class A, int n> struct Pair<A, A, n> { static int which(); };
template <class A, class B> struct Pair<A *, B, 0> { static int which() { return -1; } };
template <class U, class V, int m> int Pair<U, V, m>::which() { return m; }
template <class U, int m> int Pair<U, U, m>::which() { return 10 * m; }

template <unsigned n> struct Factorial { static const unsigned value = n * Factorial<n - 1>::value; };
template <> struct Factorial<0> { static const unsigned value = 1; };
template <class T> struct OfZero : Factorial<T()> {};

template <class T> struct Member { int f() { return 1; } static int s; struct Inner { enum { v = 1 }; }; };
template <class T> int Member<T>::s = sizeof(T);
template <> int Member<char>::f() { return 2; }
template <> int Member<char>::s = 77;
template <> struct Member<char>::Inner { enum { v = 2 }; };

struct S { int m; };

int main()
{
    CHECK(X<char>::tag == 0);
    CHECK(X<int *>::tag == 1);
    CHECK(X<const int>::tag == 2);
    CHECK(X<int>::tag == 3);
    CHECK(X<const int *>::tag == 4);
    CHECK(X<int *const>::tag == 2);
    CHECK(X<char[7]>::tag == 107);
    CHECK(X<void (*)(int)>::tag == 5);
    CHECK(X<int S::*>::tag == 6);
    CHECK(X<X<int> >::tag == 13);

    CHECK((Pair<short, long>::which() == 2));
    CHECK(Pair<short>::which() == 20);
    CHECK((Pair<int *, int, 0>::which() == -1));
    CHECK((Pair<int *, int, 1>::which() == 1));
    CHECK(Factorial<5>::value == 120);
    CHECK(Factorial<unsigned()>::value == 1 && OfZero<char>::value == 1);

    CHECK(Member<int>().f() == 1 && Member<char>().f() == 2);
    CHECK(Member<double>::s == 8 && Member<char>::s == 77);
    CHECK(Member<int>::Inner::v == 1 && Member<char>::Inner::v == 2);
    return failures;
}

// The idioms of generic libraries: traits, overloads that drop out, rebinding, and lists of types.
// options: -w-inl
// variants: none | -v- -vi | -O2
#include "inputs/check.h"

template <bool, class T = void> struct EnableIf {};
template <class T> struct EnableIf<true, T> { typedef T type; };
template <class T> struct IsPointer { static const bool value = false; };
template <class T> struct IsPointer<T *> { static const bool value = true; };
template <class T> typename EnableIf<IsPointer<T>::value, int>::type kind(T) { return 1; }
template <class T> typename EnableIf<!IsPointer<T>::value, int>::type kind(T) { return 2; }

template <class T> struct HasTail {
    template <class U> static char test(typename U::tail *);
    template <class U> static long test(...);
    enum { value = sizeof(test<T>(0)) == 1 };
};

struct Nil {};
template <class H, class T> struct Cons { typedef H head; typedef T tail; };
template <int n> struct Arrays { typedef Cons<char[n], typename Arrays<n - 1>::type> type; };
template <> struct Arrays<0> { typedef Nil type; };
template <class L, int i> struct At { typedef typename At<typename L::tail, i - 1>::type type; };
template <class L> struct At<L, 0> { typedef typename L::head type; };

template <int n> struct Number { enum { value = n }; };
template <int n> Number<n + 1> successor(Number<n>) { return Number<n + 1>(); }

template <class T> struct Allocator {
    template <class U> struct rebind { typedef Allocator<U> other; };
    T *get() { static T one; return &one; }
};

template <class T, class A = Allocator<T> > class List {
    struct Node { T value; Node *next; };
    typename A::template rebind<Node>::other nodes;

public:
    class iterator {
        friend class List;
        Node *node;

    public:
        T &operator*() const { return node->value; }
    };
    iterator begin();
    template <class Iterator> void assign(Iterator from);
};

template <class T, class A> typename List<T, A>::iterator List<T, A>::begin()
{
    iterator first;
    first.node = nodes.get();
    return first;
}
template <class T, class A> template <class Iterator> void List<T, A>::assign(Iterator from) { *begin() = *from; }

template <class Derived> struct Dispatch { int run() { return static_cast<Derived *>(this)->step(); } };
template <class T> struct Worker : Dispatch<Worker<T> > { int step() { return sizeof(T); } };

template <class T, int (T::*method)()> struct Bound { int call(T t) { return (t.*method)(); } };
template <class T> Bound<T, &T::step> bind_step(T) { return Bound<T, &T::step>(); }

template <class T> int calls() { static int count; return ++count; }

int main()
{
    int seven = 7;
    CHECK(kind(&seven) == 1 && kind(seven) == 2);
    CHECK(HasTail<Arrays<1>::type>::value && !HasTail<Nil>::value && !HasTail<int>::value);
    CHECK(sizeof(At<Arrays<100>::type, 10>::type) == 90);
    CHECK(successor(successor(Number<1>())).value == 3);

    List<int> list;
    list.assign(&seven);
    CHECK(*list.begin() == 7);

    Worker<short> worker;
    CHECK(worker.run() == 2 && bind_step(worker).call(worker) == 2);
    calls<int>();
    CHECK(calls<int>() == 2 && calls<char>() == 1);
    return failures;
}

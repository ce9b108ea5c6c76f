// An error in an instance is reported in the template, after the place that asked for the instance.
template <class T> struct Uses { typename T::type member; };  // error: E2404 Dependent type qualifier 'Empty' has no member type named 'type'
template <class T> struct Scalar { typename T::type *p; };    // error: E2406 Dependent type qualifier 'int' is not a class
template <class T> struct Derives : T {};                     // error: E2402 Illegal base class type: formal type 'T' resolves to 'int'
template <class T> struct Refers { T *p; };                   // error: E2350 Cannot define a pointer or reference to a reference
template <class T> struct Holds { T t; };                     // error: E2468 Value of type void is not allowed
template <int n> struct Sized { char c[n]; };                 // error: E2021 Array must have at least one element
template <class T> void body(T) { T().missing(); }            // error: E2316 'missing' is not a member of 'Empty'

template <class A, class B> struct Two {};
template <class A> struct Two<A, int> {};
template <class B> struct Two<int, B> {};

struct Empty {};
Uses<Empty> a;               // error: E2441 Instantiating 'Uses<Empty>'
Scalar<int> b;               // error: E2441 Instantiating 'Scalar<int>'
Derives<int> c;              // error: E2441 Instantiating 'Derives<int>'
Refers<int &> d;             // error: E2441 Instantiating 'Refers<int &>'
Holds<void> e;               // error: E2441 Instantiating 'Holds<void>'
Sized<0> f;                  // error: E2441 Instantiating 'Sized<0>'
void g() { body(Empty()); }  // error: E2441 Instantiating 'body<Empty>(Empty)'
int h = Two<int, int>::n; // error: E2441 Instantiating 'Two<int,int>' // error: E2316 'n' is not a member of 'Two<int,int>' // error: E2295 Too many candidate template specializations from 'Two<A,B>'

template <class T> struct Dependent { typename T::template Inner<int> member; }; // error: E2405 Dependent template reference 'typename T::Inner' yields non-template symbol // error: E2407 Dependent type qualifier 'NoInner' has no member symbol named 'Inner'
struct NotTemplate { typedef int Inner; };
Dependent<NotTemplate> not_template; // error: E2441 Instantiating 'Dependent<NotTemplate>'
struct NoInner {};
Dependent<NoInner> no_inner; // error: E2441 Instantiating 'Dependent<NoInner>'
template <class T> struct Holder { T member; }; // error: E2472 Cannot declare a member function via instantiation
struct Functions { typedef void type(); };
Holder<Functions::type> function_member; // error: E2441 Instantiating 'Holder<void()>'
template <class T> struct Pair { T items[2]; }; // error: E2452 Size of the type is unknown or zero
typedef int Unbounded[];
Pair<Unbounded> unbounded; // error: E2441 Instantiating 'Pair<int[]>'

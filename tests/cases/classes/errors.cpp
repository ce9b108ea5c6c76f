// options: -j0
struct A { virtual void f() = 0; };
A a; // error: E2352 Cannot create instance of abstract class 'A' // error: E2353 Class 'A' is abstract because of 'A::f() = 0'
struct StillAbstract : A {};
StillAbstract still; // error: E2352 Cannot create instance of abstract class 'StillAbstract' // error: E2353 Class 'StillAbstract' is abstract because of 'A::f() = 0'

struct Incomplete;
union U { int i; };
struct B1 : Incomplete {};        // error: E2029 'Incomplete' must be a previously defined class or struct
struct B2 : U {};                 // error: E2454 union cannot be a base type
union B3 : A {};                  // error: E2455 union cannot have a base type
struct B4 : A, A {};              // error: E2170 Base class 'A' is included more than once
struct B5 : virtual virtual A {}; // error: E2179 virtual specified more than once

struct V { virtual void f(); virtual void g() throw(); virtual void h(); };
struct Overrides : V {
    int f();     // error: E2113 Virtual function 'Overrides::f()' conflicts with base class 'V'
    void g();    // error: E2113 Virtual function 'Overrides::g()' conflicts with base class 'V'
    void h(int);
}; // warning: W8022 'Overrides::h(int)' hides virtual function 'V::h()'
struct V1 : virtual V { void f(); };
struct V2 : virtual V { void f(); };
struct Joined : V1, V2 {}; // error: E2016 Ambiguous override of virtual base member 'V::f()': 'V1::f()' // error: E2016 Ambiguous override of virtual base member 'V::f()': 'V2::f()'

struct M {
    public int after_access;  // error: E2254 : expected after public
    int M;                    // error: E2229 Member 'M' has the same name as its class
    void ~M();                // error: E2165 Destructor cannot have a return type specification
    int operator char();      // error: E2036 Conversion operator cannot have a return type specification
    int operator!(int);       // error: E2079 'M::operator !(int)' must be declared with no parameters
    int operator->();         // error: E2028 operator-> must return a pointer or a class
    void g() const;
    static void g();          // error: E2013 'M::g()' cannot be distinguished from 'M::g() const'
    void impure() = 0;        // error: E2311 Non-virtual function 'M::impure()' declared pure
    virtual void odd() = 1;   // error: E2088 Bad syntax for pure function definition
    virtual int data;         // error: E2462 'virtual' can only be used with non-template member functions
    explicit void named();    // error: E2092 Storage class 'explicit'
    static int bits : 2;      // error: E2373 Bit field cannot be static
    int initialized = 1;      // error: E2233 Cannot initialize a class member here
    static int variable = 1;  // error: E2233 Cannot initialize a class member here
    static const int call = odd_one(); // error: E2268 Call to undefined function 'odd_one'
    char negative[-1];        // error: E2021 Array must have at least one element
    char open_end[0];
    friend int;               // error: E2061 Friends must be functions or classes
};
struct Misnamed { ~M(); };            // error: E2045 Destructor name must match the class name
struct Regress { Regress(Regress); }; // error: E2037 The constructor 'Regress::Regress(Regress)' is not allowed
struct Constant { const int c; };     // error: E2232 Constant member 'Constant::c' in class without constructors
struct Built { Built(); };
union Holds { Built b; };             // error: E2456 Union member 'Holds::b' is of type class with constructor
struct Anonymous { union { void f(); int i; }; }; // error: E2019 'f' cannot be declared in an anonymous union

struct P { int open; protected: int guarded; };
struct Q : private P {
    using P::absent; // error: E2280 Member identifier expected
    using V::f;      // error: E2312 'V' is not an unambiguous base class of 'Q'
    P::guarded;      // error: E2009 Attempt to grant or reduce access to 'P::guarded'
};

void local()
{
    struct L { static int s; }; // error: E2214 Cannot have a static data member in a local class
}
struct Unset { const int c; Unset() {} };        // warning: W8038 Constant member 'Unset::c' is not initialized
struct Volatile { void f(); };
void volatile_call(volatile Volatile& v) { v.f(); } // warning: W8051 Non-volatile function Volatile::f() called for volatile object
struct NeedsInt { NeedsInt(int); };
struct Unnamed : NeedsInt { Unnamed() : (1) {} }; // warning: W8052 Base initialization without a class name is now obsolete
struct Prefix { Prefix& operator++(); };
void as_postfix(Prefix p) { p++; }              // warning: W8063 Overloaded prefix 'operator ++' used as a postfix operator
typedef int Function();
struct Typedefed { Function f { return 0; } };  // error: E2446 Function definition cannot be a typedef'ed declaration
template <class T> struct Closure {};
void (__closure* templated)(Closure<int>);      // error: E2301 Cannot use templates in closure arguments -- use a typedef
void (__cdecl __closure* attributed)();         // error: E2253 Calling convention must be attributed to the function type, not the closure
struct Templated { template <class T> void f(); };
void names_a_template() { Templated::template 3; } // error: E2432 'template' qualifier must name a template class or function instance
struct Member { template <class T> struct X {}; };
Member::template X<int> outside_a_template; // error: E2104 Invalid use of template keyword
template <class T> struct UsesMember { typename T::template X<int> inside; };
UsesMember<Member> instance;

// Under the old layout a class keeps no pointer to the virtual bases of its virtual bases.
#pragma option push -Vv
struct Far { int m; };
struct Near : virtual Far {};
struct Farther : virtual Near {};
int Farther::*through_two = &Far::m; // error: E2463 'Far' is an indirect virtual base class of 'Farther'
#pragma option pop
struct PureBase { virtual void f() = 0; };
struct ByValue : PureBase { ByValue copy(ByValue); }; // error: E2123 Class 'ByValue' may not contain pure functions

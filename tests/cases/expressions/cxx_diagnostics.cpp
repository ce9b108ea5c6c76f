// options: -w -j0 -w-par -w-aus -w-use
class Guarded {
    int secret;
    friend int confidant(Guarded&);

protected:
    int inherited;

public:
    void change();
    int open;
};

int confidant(Guarded& g) { return g.secret; }

struct Heir : Guarded {
    int own() { return inherited; }
    int others(Guarded& g) { return g.inherited; } // error: E2247 'Guarded::inherited' is not accessible
    static int without_object() { return open; }   // error: E2231 Member Guarded::open cannot be used without an object
};

struct Hidden : private Guarded {};
struct A { int n; int value() { return n; } };
struct B : A {};
struct C : A {};
struct D : B, C {
    int by_path() { return B::n + C::n + C::value(); }
    int by_base() { return A::n; } // error: E2312 'A' is not an unambiguous base class of 'D'
    int call_by_base() { return A::value(); } // error: E2312 'A' is not an unambiguous base class of 'D'
};
struct E : A {};
struct F : A {
    int through_cousin() { return E::n; } // error: E2312 'E' is not an unambiguous base class of 'F'
};

struct Target;
struct Source { operator Target(); };
struct Target { Target(Source&); };

void choose(long);
void choose(double);
void by_reference(int& n);
enum Colour { red };

void errors(Guarded g, const Guarded& constant, Hidden hidden, D d, Source source, A a, int i, const int* fixed)
{
    i = g.secret;                     // error: E2247 'Guarded::secret' is not accessible
    i = hidden.open;                  // error: E2247 'Guarded::open' is not accessible
    i = d.n;                          // error: E2014 Member is ambiguous: 'A::n' and 'A::n'
    i = a.missing;                    // error: E2316 'missing' is not a member of 'A'
    Target target = source;           // error: E2015 Ambiguity between 'Source::operator Target()' and 'Target::Target(Source &)'
    choose(i);                        // error: E2015 Ambiguity between 'choose(long)' and 'choose(double)'
    choose(a);                        // error: E2285 Could not find a match for 'choose(A)'
    i = choose;                       // error: E2336 Pointer to overloaded function 'choose' doesn't match 'int'
    i = g.change;                     // error: E2235 Member function must be called or its address taken
    a + a;                            // error: E2093 'operator+' not implemented in type 'A' for arguments of the same type
    a * 2;                            // error: E2094 'operator*' not implemented in type 'A' for arguments of type 'int'
    int* p = fixed;                   // error: E2034 Cannot convert 'const int *' to 'int *'
    p = static_cast<int*>(fixed);     // error: E2031 Cannot cast from 'const int *' to 'int *'
    i = reinterpret_cast<short>(p);   // error: E2031 Cannot cast from 'int *' to 'short'
    dynamic_cast<B*>(&a);             // error: E2307 Type 'A' is not a defined class with virtual functions
    typeid(i);                        // error: E2470 Need to include header <typeinfo> to use typeid
    undeclared(i);                    // error: E2268 Call to undefined function 'undeclared'
    i = this->n;                      // error: E2297 'this' can only be used within a member function

    constant.change();                // warning: W8037 Non-const function Guarded::change() called for const object
    by_reference(i + 1);              // warning: W8030 Temporary used for parameter 'n' in call to 'by_reference(int &)'
    Colour colour = red;
    colour = i;                       // warning: W8018 Assigning int to Colour
}

void defaults(int first, int second = first); // error: E2152 Default expression may not use local variables // error: E2151 Type mismatch in default value for parameter 'second'

void defaulted(int count = nowhere); // error: E2451 Undefined symbol 'nowhere' // error: E2151 Type mismatch in default value for parameter 'count'

int main();
int (*main_address)() = &main;                    // error: E2012 Cannot take address of 'main' // warning: W8001 Superfluous & with function
struct Rules {
    int m;
    void f();
    static void g() { f(); }                      // error: E2283 Use . or -> to call 'Rules::f()'
    void h() { this = 0; }                        // error: E2025 Assignment to 'this' not allowed, use X::operator new instead
};
void calls_main() { main(); }                     // error: E2120 Cannot call 'main' from within the program
struct PrivateRules : private Rules {};
int through_private(PrivateRules* p) { return p->*(&Rules::m); } // error: E2319 'Rules' is not a public base class of 'PrivateRules'
int without_member_pointer(Rules* p) { int x = 1; return p->*x; } // error: E2365 Member pointer required on right side of .* or ->*
int no_less(int x) { return static_cast int(x); } // error: E2274 < expected
struct Destroyed { ~Destroyed(); };
void destructor_address() { &Destroyed::~Destroyed; } // error: E2069 Illegal use of member pointer
enum Small { small_one };
Small from_int(int i) { Small s = 3; return s; } // warning: W8006 Initializing Small with int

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
    static int without_object() { return open; }   // error: E2231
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
    i = hidden.open;                  // error: E2247
    i = d.n;                          // error: E2014
    i = a.missing;                    // error: E2316
    Target target = source;           // error: E2015
    choose(i);                        // error: E2015
    choose(a);                        // error: E2285
    i = choose;                       // error: E2336
    i = g.change;                     // error: E2235
    a + a;                            // error: E2093
    a * 2;                            // error: E2094
    int* p = fixed;                   // error: E2034
    p = static_cast<int*>(fixed);     // error: E2031
    i = reinterpret_cast<short>(p);   // error: E2031
    dynamic_cast<B*>(&a);             // error: E2307
    typeid(i);                        // error: E2470
    undeclared(i);                    // error: E2268
    i = this->n;                      // error: E2297

    constant.change();                // warning: W8037
    by_reference(i + 1);              // warning: W8030
    Colour colour = red;
    colour = i;                       // warning: W8018
}

void defaults(int first, int second = first); // error: E2152 // error: E2151

void defaulted(int count = nowhere); // error: E2451 // error: E2151 Type mismatch in default value for parameter 'count'

int main();
int (*main_address)() = &main;                    // error: E2012 // warning: W8001
struct Rules {
    int m;
    void f();
    static void g() { f(); }                      // error: E2283
    void h() { this = 0; }                        // error: E2025
};
void calls_main() { main(); }                     // error: E2120
struct PrivateRules : private Rules {};
int through_private(PrivateRules* p) { return p->*(&Rules::m); } // error: E2319
int without_member_pointer(Rules* p) { int x = 1; return p->*x; } // error: E2365
int no_less(int x) { return static_cast int(x); } // error: E2274
struct Destroyed { ~Destroyed(); };
void destructor_address() { &Destroyed::~Destroyed; } // error: E2069
enum Small { small_one };
Small from_int(int i) { Small s = 3; return s; } // warning: W8006

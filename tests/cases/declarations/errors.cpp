// options: -j0
int;                          // error: E2321
union { int exposed; };       // error: E2020
extern int&* to_reference;   // error: E2350
extern int& references[2];    // error: E2023
extern void& to_void;         // error: E2466
int& unbound;                 // error: E2304 Reference variable 'unbound' must be initialized
const int valueless;          // error: E2304 Constant variable 'valueless' must be initialized
struct R {} returned();       // error: E2111 Type 'R' may not be defined here
export int exported;          // error: E2101
int operator+;                // error: E2330
int operator+(int, int);      // error: E2082
int operator=(R, R);          // error: E2239
R operator-(R, R = R());      // error: E2327
R operator++(R, long);        // error: E2083
void* operator new(int);      // error: E2071
int free_const() const;       // error: E2310
static int main();            // error: E2474

void defaults(int a, int b = 1);
void defaults(int a = 2, int b);
void defaults(int a, int b = 1); // error: E2148 Default argument value redeclared for parameter 'b'
void gap(int a = 1, int b);      // error: E2260 Default value missing following parameter 'a'

extern "C" int one(int);
extern "C" int one(long);   // error: E2337
int language(int);
extern "C" int language(int); // error: E2167 'language(int)' was previously declared with the language 'C++'
int body() { return 0; }
int body() { return 1; }    // error: E2171

class C {
    typedef int Private;
    Private member();
    friend Private befriended();
    static int counter;
    int field;
    struct Nested {};
    enum Kind { kind };
    Nested nested(Kind);
    friend void befriends();
};
C::Nested C::nested(enum C::Kind) { C::Nested own; return own; }
void befriends() { C::Nested n; enum C::Kind k; }
C::Nested outsider;       // error: E2247 'C::Nested' is not accessible
enum C::Kind unkind;      // error: E2247 'C::Kind' is not accessible
C::Private C::member() { return 0; }
C::Private befriended();
C::Private stranger();    // error: E2247 'C::Private' is not accessible
C::Private C::member();   // error: E2333
void C::absent() {}       // error: E2316 'C::absent()' is not a member of 'C'
int C::counter;
int C::counter;           // error: E2444
int C::field;             // error: E2238
int seen;                 // error: E2344
void seen();              // error: E2238 Multiple declaration for 'seen'
seen::x y;                // error: E2090

double conversions(int (*fp)(int, char))
{
    if (int array[2] = 0) // error: E2109
        ;
    return fp; // error: E2034 Cannot convert 'int (*)(int,char)' to 'double'
}

struct Qualified {
    Qualified() const;                               // error: E2135 Constructor cannot be declared 'const' or 'volatile'
    static Qualified(int);                           // error: E2374
    template <class T> ~Qualified();                 // error: E2414
};
union WithVirtual { virtual void f(); };             // error: E2465
int DllMain(int);
int DllMain(double);                                 // error: E2476 Cannot overload 'DllMain'
namespace Inner { void f(); void g(); }
namespace Alias = Inner;
void Alias::f() {}                                   // error: E2154
void Inner::g();                                     // error: E2334
namespace Elsewhere { void Inner::g() {} }           // error: E2038
struct Granted { int m; };
struct Denied : public Granted { private: Granted::m; }; // error: E2009 // error: E2345
void redefaulted(int = 1);
void redefaulted(int = 1);                           // error: E2149
void operator delete(int);                           // error: E2042
struct Counter { Counter& operator++(int, int); };  // error: E2077
Counter operator--(Counter, int, int);               // error: E2078
bool operator==(Counter);                            // error: E2081
__declspec(dllexport) __declspec(thread) int twice;  // error: E2326 // error: E2138

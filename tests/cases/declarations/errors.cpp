// options: -j0
int;                          // error: E2321 Declaration does not specify a tag or an identifier
union { int exposed; };       // error: E2020 Global anonymous union not static
extern int&* to_reference;   // error: E2350 Cannot define a pointer or reference to a reference
extern int& references[2];    // error: E2023 Array of references is not allowed
extern void& to_void;         // error: E2466 void & is not a valid type
int& unbound;                 // error: E2304 Reference variable 'unbound' must be initialized
const int valueless;          // error: E2304 Constant variable 'valueless' must be initialized
struct R {} returned();       // error: E2111 Type 'R' may not be defined here
export int exported;          // error: E2101 'export' keyword must precede a template declaration
int operator+;                // error: E2330 Operator must be declared as function
int operator+(int, int);      // error: E2082 'operator +(int,int)' must be a member function or have a parameter of class type
int operator=(R, R);          // error: E2239 'operator =(R,R)' must be a member function
R operator-(R, R = R());      // error: E2327 Operators may not have default argument values
R operator++(R, long);        // error: E2083 Last parameter of 'operator ++(R,long)' must have type 'int'
void* operator new(int);      // error: E2071 operator new must have an initial parameter of type size_t
int free_const() const;       // error: E2310 Only member functions may be 'const' or 'volatile'
static int main();            // error: E2474 'main' cannot be declared as static or inline

void defaults(int a, int b = 1);
void defaults(int a = 2, int b);
void defaults(int a, int b = 1); // error: E2148 Default argument value redeclared for parameter 'b'
void gap(int a = 1, int b);      // error: E2260 Default value missing following parameter 'a'

extern "C" int one(int);
extern "C" int one(long);   // error: E2337 Only one of a set of overloaded functions can be "C"
int language(int);
extern "C" int language(int); // error: E2167 'language(int)' was previously declared with the language 'C++'
int body() { return 0; }
int body() { return 1; }    // error: E2171 Body has already been defined for function 'body()'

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
C::Private C::member();   // error: E2333 Class member 'C::member()' declared outside its class
void C::absent() {}       // error: E2316 'C::absent()' is not a member of 'C'
int C::counter;
int C::counter;           // error: E2444 Member 'C::counter' is initialized more than once
int C::field;             // error: E2238 Multiple declaration for 'C::field'
int seen;                 // error: E2344 Earlier declaration of 'seen'
void seen();              // error: E2238 Multiple declaration for 'seen'
seen::x y;                // error: E2090 Qualifier 'seen' is not a class or namespace name

double conversions(int (*fp)(int, char))
{
    if (int array[2] = 0) // error: E2109 Not an allowed type
        ;
    return fp; // error: E2034 Cannot convert 'int (*)(int,char)' to 'double'
}

struct Qualified {
    Qualified() const;                               // error: E2135 Constructor cannot be declared 'const' or 'volatile'
    static Qualified(int);                           // error: E2374 Function 'Qualified()' cannot be static
    template <class T> ~Qualified();                 // error: E2414 Destructors cannot be declared as template functions
};
union WithVirtual { virtual void f(); };             // error: E2465 unions cannot have virtual member functions
int DllMain(int);
int DllMain(double);                                 // error: E2476 Cannot overload 'DllMain'
namespace Inner { void f(); void g(); }
namespace Alias = Inner;
void Alias::f() {}                                   // error: E2154 Cannot define 'Inner::f()' using a namespace alias
void Inner::g();                                     // error: E2334 Namespace member 'Inner::g()' declared outside its namespace
namespace Elsewhere { void Inner::g() {} }           // error: E2038 Cannot declare or define 'Inner::g()' here
struct Granted { int m; };
struct Denied : public Granted { private: Granted::m; }; // error: E2009 Attempt to grant or reduce access to 'Granted::m' // error: E2345 Access can only be changed to public or protected
void redefaulted(int = 1);
void redefaulted(int = 1);                           // error: E2149 Default argument value redeclared
void operator delete(int);                           // error: E2042 Declare operator delete (void*)
struct Counter { Counter& operator++(int, int); };  // error: E2077 'Counter::operator ++(int,int)' must be declared with one or no parameters
Counter operator--(Counter, int, int);               // error: E2078 'operator --(Counter,int,int)' must be declared with one or two parameters
bool operator==(Counter);                            // error: E2081 'operator ==(Counter)' must be declared with two parameters
__declspec(dllexport) __declspec(thread) int twice;  // error: E2326 Use __declspec(spec1[, spec2]) to combine multiple __declspec's // error: E2138 Conflicting type modifiers

// options: -j0
template <class T = int, class U> struct Gap;          // error: E2260 Default value missing following parameter 'T'
template <class T = int> void defaulted(T);            // error: E2408 Default values may be specified only in primary class template declarations
template <class T> struct Once;
template <int n> struct Once;                          // error: E2422 Argument kind mismatch in redeclaration of template parameter 'n'
template <class T, class U> struct Once;               // error: E2430 Number of template parameters does not match in redeclaration of 'Once<T>'
template <class T> template <class U> struct Twice;    // error: E2435 Too many template parameter sets were specified
template <class T> void clash(T);
template <class T> void clash<T *>(T *);               // error: E2141 Declaration syntax error
template <class T> struct clash;                       // error: E2479 Cannot have both a template class and function named 'clash'
extern "C" { template <class T> void linked(T); }      // error: E2132 Templates and overloaded operators cannot have C linkage

template <class T, int n> struct P { void f(); };
template <class T, int n> struct P<T, n> {};           // error: E2388 Argument list of specialization cannot be identical to the parameter list of primary template
template <class T, int n> struct P<T *, n + 1> {};     // error: E2386 Cannot involve parameter 'n'
template <class T, T v> struct Q;
template <class T> struct Q<T, 1> {};                  // error: E2387 Partial specializations may not specialize dependent non-type parameters ('v')
template <class T, int n, class U> void P<T, n>::f() {} // error: E2478 Too many template parameters were declared for template 'P<T,n>'

template <class T, class U> struct Two { void f(); };
template <class T> void Two<T, T>::f() {}              // error: E2477 Too few template parameters were declared for template 'Two<T,U>' // error: E2316 'Two<T,T>::f()' is not a member of 'Two<T,T>'
template <> struct Plain { void f(); };                // error: E2434 Template declaration missing template parameters ('template<...>')
template <> void Plain::f() {}                         // error: E2473 Invalid explicit specialization of 'Plain::f()'

struct Friendly { friend struct Once; };               // error: E2410 Missing template parameters for friend template 'Once<T>'

template <class T> int main() { return 0; }            // error: E2475 'main' cannot be a template function
template <class T> void g(T);
template <> void g<int>(int x = 1);                    // error: E2487 Cannot specify default function arguments for explicit specializations
template <class T> struct Primary {};
template <class T> struct Primary<int> {};             // error: E2429 Not a valid partial specialization of 'Primary<T>'
template <class T, int N> struct Sized {};
template <class T> struct Sized<T, sizeof(T)> {};      // error: E2480 Cannot involve template parameters in complex partial specialization arguments
template <class T> struct Instantiable {};
template <class T, class T> void repeats();                  // error: E2238 Multiple declaration for 'T'

void local_templates()
{
    template <class T> struct Local {};                // error: E2218 Templates can only be declared at namespace or class scope
    template class Instantiable<int>;                  // error: E2420 Explicit instantiation can only be used at global scope // error: E2426 Explicit specialization of 'Instantiable<int>' requires 'template<>' declaration
}

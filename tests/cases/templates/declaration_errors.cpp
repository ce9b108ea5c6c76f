// options: -j0
template <class T = int, class U> struct Gap;          // error: E2260 Default value missing following parameter 'T'
template <class T = int> void defaulted(T);            // error: E2408
template <class T> struct Once;
template <int n> struct Once;                          // error: E2422 Argument kind mismatch in redeclaration of template parameter 'n'
template <class T, class U> struct Once;               // error: E2430
template <class T> template <class U> struct Twice;    // error: E2435
template <class T> void clash(T);
template <class T> void clash<T *>(T *);               // error: E2141
template <class T> struct clash;                       // error: E2479
extern "C" { template <class T> void linked(T); }      // error: E2132

template <class T, int n> struct P { void f(); };
template <class T, int n> struct P<T, n> {};           // error: E2388
template <class T, int n> struct P<T *, n + 1> {};     // error: E2386 Cannot involve parameter 'n'
template <class T, T v> struct Q;
template <class T> struct Q<T, 1> {};                  // error: E2387
template <class T, int n, class U> void P<T, n>::f() {} // error: E2478

template <class T, class U> struct Two { void f(); };
template <class T> void Two<T, T>::f() {}              // error: E2477 // error: E2316
template <> struct Plain { void f(); };                // error: E2434
template <> void Plain::f() {}                         // error: E2473 Invalid explicit specialization of 'Plain::f()'

struct Friendly { friend struct Once; };               // error: E2410

template <class T> int main() { return 0; }            // error: E2475
template <class T> void g(T);
template <> void g<int>(int x = 1);                    // error: E2487
template <class T> struct Primary {};
template <class T> struct Primary<int> {};             // error: E2429
template <class T, int N> struct Sized {};
template <class T> struct Sized<T, sizeof(T)> {};      // error: E2480
template <class T> struct Instantiable {};
template <class T, class T> void repeats();                  // error: E2238 Multiple declaration for 'T'

void local_templates()
{
    template <class T> struct Local {};                // error: E2218
    template class Instantiable<int>;                  // error: E2420 // error: E2426
}

// Types as messages spell them.
struct A { int m; int f(); };
template <class T> struct V {};
namespace N { struct C {}; double inside = (C *)0; } // error: E2034 Cannot convert 'C *' to 'double'

double a = (const char *)0;                 // error: E2034 Cannot convert 'const char *' to 'double'
double b = (char *const *)0;                // error: E2034 Cannot convert 'char * const *' to
double c = (int (*)[3])0;                   // error: E2034 Cannot convert 'int ( *)[3]' to
double d = (int (*)(int, char))0;           // error: E2034 Cannot convert 'int (*)(int,char)' to
double e = (void (__stdcall *)(int))0;      // error: E2034 Cannot convert 'void (__stdcall *)(int)' to
double f = (int (*)(int, ...))0;            // error: E2034 Cannot convert 'int (*)(int,...)' to
double g = &A::m;                           // error: E2034 Cannot convert 'int A::*' to
double h = &A::f;                           // error: E2034 Cannot convert 'int (A::*)()' to
double i = (V<V<int> > *)0;                 // error: E2034 Cannot convert 'V<V<int> > *' to
double j = (N::C *)0;                       // error: E2034 Cannot convert 'N::C *' to

// options: -j0
template <class T, int n> struct P {};
template <int *p> struct Address {};
template <class T> T f(T t) { return t; }
static int internal;
int variable, array[3];

void too_few() { sizeof(P<int>); }            // error: E2394 Too few arguments passed to template 'P<T,n>'
void too_many() { sizeof(P<int, 1, 2>); }     // error: E2395 Too many arguments passed to template 'P<T,n>'
void wrong_kind() { sizeof(P<1, 1>); }        // error: E2401 Invalid template argument list
void variable_value() { sizeof(P<int, variable>); } // error: E2396 Template argument must be a constant expression
void real_value() { sizeof(P<int, 1.5>); }    // error: E2060 Illegal use of floating point
void linkage() { sizeof(Address<&internal>); } // error: E2397 Template argument cannot have static or local linkage
void element() { sizeof(Address<&array[1]>); } // error: E2485 Cannot use address of array element as non-type template argument
void local() { struct L {}; sizeof(P<L, 1>); } // error: E2397 Template argument cannot have static or local linkage
void no_instance() { f<int, int>(1); }        // error: E2299 Cannot generate template specialization from 'f<T>(T)'

template <int n> void point() { &n; }         // error: E2393 Cannot take the address of non-type, non-reference template parameter 'n'
template void point<1>();                     // error: E2441 Instantiating 'point<1>()'

template <class T> void either(T, int);
template <class T> void either(int, T);
void both() { either(1, 1); }                 // error: E2335 Overloaded 'either<int>(int,int)' ambiguous

void bare(P, int);                            // error: E2102 Cannot use template 'P<T,n>' without
void bare_cast() { P(); }                     // error: E2102 Cannot use template 'P<T,n>' without specifying specialization parameters
template <template <class> class C> C bare_parameter(); // error: E2107 Invalid use of template 'C'

template int f(int);
template int f(int);                          // warning: W8076 Template instance 'f<int>(int)' is already instantiated
template <> int f(int) { return 0; }          // error: E2392 Template instance 'f<int>(int)' is already instantiated

struct Fields { int first, second; };
Fields fields;
template <int* p> struct ElementAddress {};
ElementAddress<&fields.second> member_address; // error: E2486 Cannot use address of class member as non-type template argument

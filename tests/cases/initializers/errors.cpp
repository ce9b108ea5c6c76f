int next();
class Hidden { int i; };
Hidden hidden = {1};                               // error: E2131 Objects of type 'Hidden' cannot be initialized with { }
struct Member { static const int n = sizeof(int) + next(); }; // error: E2230 In-line data member initialization requires an integral constant expression
struct Twice { static const int n = 1; };
const int Twice::n = 1;                            // error: E2444 Member 'Twice::n' is initialized more than once
int __thread per_thread = next();                  // error: E2461 'per_thread' requires run-time initialization/finalization
class Uncopyable { Uncopyable(const Uncopyable&); public: Uncopyable(int); };
Uncopyable direct(1);
Uncopyable copied = 1;                             // error: E2247 'Uncopyable::Uncopyable(const Uncopyable &)' is not accessible
int unsized[];                                     // error: E2449 Size of 'unsized' is unknown or zero
struct Bound { const int& r; Bound() : r(3) {} };  // error: E2358 Reference member 'Bound::r' needs a temporary for initialization
struct Local { Local(); ~Local(); };
const Local& temporary() { return Local(); }       // error: E2364 Attempting to return a reference to a local object

int next();
class Hidden { int i; };
Hidden hidden = {1};                               // error: E2131 Objects of type 'Hidden' cannot be initialized with { }
struct Member { static const int n = sizeof(int) + next(); }; // error: E2230
struct Twice { static const int n = 1; };
const int Twice::n = 1;                            // error: E2444
int __thread per_thread = next();                  // error: E2461
class Uncopyable { Uncopyable(const Uncopyable&); public: Uncopyable(int); };
Uncopyable direct(1);
Uncopyable copied = 1;                             // error: E2247
int unsized[];                                     // error: E2449
struct Bound { const int& r; Bound() : r(3) {} };  // error: E2358
struct Local { Local(); ~Local(); };
const Local& temporary() { return Local(); }       // error: E2364

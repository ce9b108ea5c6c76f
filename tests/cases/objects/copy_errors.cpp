// The implicit assignment of a class with properties is refused when it is generated.
struct Assignable { Assignable& operator=(const Assignable&); };
struct WithProperty { Assignable a; int f; __property int X = {read = f}; };
void copies(WithProperty& a, WithProperty& b) { a = b; } // error: E2328 Classes with properties cannot be copied by value

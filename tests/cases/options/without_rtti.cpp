// What needs run-time type information when -RT- turns it off.
// options: -RT- -w-par
struct Plain { virtual void f(); };
struct Derived : Plain {};
Derived* down(Plain* p) { return dynamic_cast<Derived*>(p); } // error: E2318
struct __rtti Typed { virtual void g(); };
struct TypedFirst : Typed {};
struct __rtti TypedOnPlain : Plain {};                         // error: E2367
struct PlainOnTyped : Plain, Typed {};                         // error: E2366

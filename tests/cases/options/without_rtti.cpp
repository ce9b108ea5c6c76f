// What needs run-time type information when -RT- turns it off.
// options: -RT- -w-par
struct Plain { virtual void f(); };
struct Derived : Plain {};
Derived* down(Plain* p) { return dynamic_cast<Derived*>(p); } // error: E2318 'Plain' is not a polymorphic class type
struct __rtti Typed { virtual void g(); };
struct TypedFirst : Typed {};
struct __rtti TypedOnPlain : Plain {};                         // error: E2367 Can't inherit RTTI class from non-RTTI base 'Plain'
struct PlainOnTyped : Plain, Typed {};                         // error: E2366 Can't inherit non-RTTI class from RTTI base 'Typed'

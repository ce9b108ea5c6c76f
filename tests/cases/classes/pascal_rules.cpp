// What the Pascal-family class library asks of properties, bases and sections.
// options: -j0
class Plain {
    int F;
    void SetLong(long);
    __property int Mismatch = {read = F, write = SetLong}; // error: E2347 Parameter mismatch in write access specifier of property Mismatch
    __property int Row[int i] = {read = F};                // error: E2346
    __property int Saved = {read = F, stored = true};      // error: E2242 stored requires OCL style class type
    __property int Absent = {read = Nothing};              // error: E2316
    __property int Bare;                                   // error: E2304
__published:                                               // error: E2289
};

class __declspec(ostrelclass) Root {
public:
    virtual __fastcall ~Root();
    __declspec(dynamic) void Message();
};
struct Interface { virtual void f() = 0; };
struct WithData { virtual void f() = 0; int data; };
class Other : public Root {};

class Implements : public Root, public Interface { void f(); };
class TwoRoots : public Implements, public Other {}; // error: E2278
class NoInterface : public Root, public WithData {}; // error: E2246
class Shared : virtual public Root {};               // error: E2306
class Late : public Interface, public Root {};       // error: E2267
class __declspec(ostrelclass) Orphan : public Plain {}; // error: E2458
class __declspec(ostrelclass) Final { ~Final(); };   // error: E2241
class __declspec(ostrelreturn) Unlisted { int i; };  // error: E2049
class __declspec(ostrelreturn) Currency { int units, cents; }; // error: E2050 __declspec(ostrelreturn) class 'Currency' must have exactly one data member // error: E2049
class Redynamic : public Root { __declspec(dynamic) int Message(); }; // error: E2052
Root by_value;                                       // error: E2459

class Form : public Root {
    int F;
    int* P;
    int Slow();
    virtual void Message();                     // error: E2181 Cannot override a dynamic with a virtual function
    void Numbered() __dispid(1);                // error: E2007
__published:
    Other* Child;
    __property int Count = {read = F, default = 0};
    __property int* Pointer = {read = P};       // error: E2109
    __property int Cdecl = {read = Slow};       // error: E2008
    int Field;                                  // error: E2109
    static int Shared;                          // error: E2351
__automated:
    int __fastcall Method(int) __dispid(2);
    int __stdcall Foreign();                    // error: E2002
    void __fastcall Odd(Plain);                 // error: E2205
    int Data;                                   // error: E2003
};

class Automated : public Root {
    int F;
    int __fastcall Get(int);
    int __fastcall Value();
    void __fastcall Set(int);
public:
    __property int Inherited = {read = Value};
    __property int Assigned = {read = F, write = Set};
__automated:
    __fastcall Automated();                                           // error: E2001
    __property int Indexed = {read = Get, index = 1};                 // error: E2004
};
class Redeclares : public Automated {
__automated:
    __property Inherited;                                             // error: E2005
__published:
    __property int NoEquals = {read F};                               // error: E2249
    __property int Rows[int i] = {read = Get, stored = true};         // error: E2348
};
int chained(Automated* a, int v) { v = a->Assigned = 3; return v; }   // error: E2492 // error: E2369
void* no_classid() { return __classid(Root); }                       // error: E2281

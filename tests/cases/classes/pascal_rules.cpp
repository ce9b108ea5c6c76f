// What the Pascal-family class library asks of properties, bases and sections.
// options: -j0
class Plain {
    int F;
    void SetLong(long);
    __property int Mismatch = {read = F, write = SetLong}; // error: E2347 Parameter mismatch in write access specifier of property Mismatch
    __property int Row[int i] = {read = F};                // error: E2346 read access specifier of property Row must be a member function
    __property int Saved = {read = F, stored = true};      // error: E2242 stored requires OCL style class type
    __property int Absent = {read = Nothing};              // error: E2316 'Nothing' is not a member of 'Plain'
    __property int Bare;                                   // error: E2304 _property variable 'Bare' must be initialized
__published:                                               // error: E2289 __published or __automated sections only supported for OCL classes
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
class TwoRoots : public Implements, public Other {}; // error: E2278 Multiple base classes not supported for OCL classes
class NoInterface : public Root, public WithData {}; // error: E2246 WithData is not abstract public single inheritance class hierarchy with no data
class Shared : virtual public Root {};               // error: E2306 Virtual base classes not supported for OCL classes
class Late : public Interface, public Root {};       // error: E2267 First base must be OCL class
class __declspec(ostrelclass) Orphan : public Plain {}; // error: E2458 OCL classes have to be derived from OCL classes
class __declspec(ostrelclass) Final { ~Final(); };   // error: E2241 OCL style classes need virtual destructors
class __declspec(ostrelreturn) Unlisted { int i; };  // error: E2049 Class type 'Unlisted' cannot be marked as __declspec(ostrelreturn)
class __declspec(ostrelreturn) Currency { int units, cents; }; // error: E2050 __declspec(ostrelreturn) class 'Currency' must have exactly one data member // error: E2049 Class type 'Currency' cannot be marked as __declspec(ostrelreturn)
class Redynamic : public Root { __declspec(dynamic) int Message(); }; // error: E2052 Dynamic function 'Redynamic::Message()' conflicts with base class 'Root'
Root by_value;                                       // error: E2459 OCL style classes must be constructed using operator new

class Form : public Root {
    int F;
    int* P;
    int Slow();
    virtual void Message();                     // error: E2181 Cannot override a dynamic with a virtual function
    void Numbered() __dispid(1);                // error: E2007 Dispid only allowed in __automated sections
__published:
    Other* Child;
    __property int Count = {read = F, default = 0};
    __property int* Pointer = {read = P};       // error: E2109 Not an allowed type
    __property int Cdecl = {read = Slow};       // error: E2008 Published property access functions must use __fastcall calling convention
    int Field;                                  // error: E2109 Not an allowed type
    static int Shared;                          // error: E2351 Static data members not allowed in __published or __automated sections
__automated:
    int __fastcall Method(int) __dispid(2);
    int __stdcall Foreign();                    // error: E2002 Only __fastcall functions allowed in __automated section
    void __fastcall Odd(Plain);                 // error: E2205 Illegal type 'Plain' in __automated section
    int Data;                                   // error: E2003 Data member definition not allowed in __automated section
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
    __fastcall Automated();                                           // error: E2001 Constructors and destructors not allowed in __automated section
    __property int Indexed = {read = Get, index = 1};                 // error: E2004 Only read or write clause allowed in property declaration in __automated section
};
class Redeclares : public Automated {
__automated:
    __property Inherited;                                             // error: E2005 Redeclaration of property not allowed in __automated section
__published:
    __property int NoEquals = {read F};                               // error: E2249 = expected
    __property int Rows[int i] = {read = Get, stored = true};         // error: E2348 Storage specifier not allowed for array properties
};
int chained(Automated* a, int v) { v = a->Assigned = 3; return v; }   // error: E2492 Properties may only be assigned using a simple statement, e.g. "prop = value;" // error: E2369 Cannot use the result of a property assignment as an rvalue
void* no_classid() { return __classid(Root); }                       // error: E2281 __classid requires definition of 'TClass' as a pointer type

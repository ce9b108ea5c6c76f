// options: -w-8004 -w-8057
struct Needy {
    Needy(int);
};
struct Other {};
struct Pure {
    virtual void f() = 0;
};

struct Holder : Needy, Other {
    Needy member;
    int& reference;
    static int shared;
    Holder(int&);
    Holder(char, int&);
    Holder(short, int&);
    Holder(long, int);
    Holder(float, int&);
    Holder(double);
};

Holder::Holder(int& n) : member(1), reference(n) {} // error: E2251 Cannot find default constructor to initialize base
Holder::Holder(char, int& n) : Needy(1), reference(n) {} // error: E2279 Cannot find default constructor to initialize
Holder::Holder(short, int& n) : Needy(1), Needy(2), // error: E2443 Base class 'Needy' is initialized more than once
    member(1), member(2), // error: E2444 Member 'Holder::member' is initialized more than once
    shared(1), // error: E2068 'Holder::shared' is not a non-static data member
    Pure(), // error: E2312 'Pure' is not an unambiguous base class of 'Holder'
    (1), // error: E2114 Multiple base classes require explicit class names
    reference(n) {}
Holder::Holder(long, int n) : Needy(1), member(1), reference(n) {} // error: E2359 Reference member 'Holder::reference'
Holder::Holder(double) : Needy(1), member(1) {} // error: E2210 Reference member 'Holder::reference' is not initialized

void allocate(int n, int* p)
{
    new Needy[2]; // error: E2248 Cannot find default constructor to initialize array element of type 'Needy'
    new int&; // error: E2245 Cannot allocate a reference
    new void; // error: E2453 Size of the type 'void' is unknown or zero
    new int[2](1); // error: E2243 Array allocated using 'new' may not have an initializer
    delete n; // error: E2158 Operand of 'delete' must be non-const pointer
    delete Other(); // error: E2157 Deleting an object requires exactly one conversion to pointer operator
    delete[n] p; // warning: W8016 Array size for 'delete' ignored
    long& converted = n; // warning: W8028 Temporary used to initialize 'converted'
}

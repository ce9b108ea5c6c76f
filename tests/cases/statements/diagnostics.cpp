// options: -w-8004 -w-8057 -w-8066 -vi
struct Base {};
struct Derived : Base {};
int g();

void bypass(int n)
{
    goto after; // error: E2203 Goto bypasses initialization of a local variable
    int skipped = 1;
after:
    {
        int inner = 1;
    inside:;
    }
    goto inside; // error: E2203 Goto bypasses initialization of a local variable
    switch (n) {
        int i = 0;
    case 1:; // error: E2126 Case bypasses initialization of a local variable
    }
    for (int k = 0; k < n; ++k) {}
    k = 0; // error: E2451 Undefined symbol 'k'
}

void handlers() throw(Base)
{
    try {
        throw Derived();
        throw 1; // warning: W8078 Throw expression violates exception specification
    } catch (Base&) {
    } catch (Derived&) { // warning: W8021 Handler for 'Derived &' hidden by previous handler for 'Base &'
    } catch (int) {
    } catch (int&) { // error: E2173 Duplicate handler for 'int &', already had 'int'
    } catch (...) {
    } catch (char) { // error: E2174 The '...' handler must be last
    }
    try {
    } g(); // error: E2252 'catch' expected
}

int& dangling()
{
    int local;
    return local; // error: E2363 Attempting to return a reference to local variable 'local'
}

void nothing() { return 1; } // error: E2467 'nothing()' cannot return a value

inline int loops() { for (;;) {} } // warning: W8027 Functions containing for are not expanded inline
inline int keeps() { static int n; return n; } // warning: W8027 Functions containing static variables
inline int promises() throw() { return 0; } // warning: W8026 Functions with exception specifications
void block_linkage() { extern "C" int g(); } // error: E2215 Linkage specification not allowed
class __declspec(ostrelclass) Thrown { public: virtual __fastcall ~Thrown(); };
void by_value() { try {} catch (Thrown t) {} } // error: E2457 OCL style classes must be caught by reference

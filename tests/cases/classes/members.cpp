// What a class body declares, seen from a running program. A failure exits with its line.
// variants: none | -Od | -O2 -vi
#define CHECK(condition) if (!(condition)) return __LINE__

class Account {
public:
    // Bodies and default arguments may use what is declared after them.
    explicit Account(int start = opening) : balance(start) {}
    int doubled() const;
    int next(const int n);
    int which() { return 1; }
    int which() const { return 2; }
    operator long() const { return balance; }
    struct Audit { int limit() { return Account::opening + later(); } };
    struct Ledger;
    friend int peek(const Account& account) { return account.balance + opening; }
    friend struct Auditor;
    static int later() { return 1; }
    static const int opening = 10;
    static Account spare[2];

private:
    int balance;
    char sized_by_constant[opening];
};
const int Account::opening;
Account Account::spare[2];
struct Account::Ledger { int first() { return later(); } };
struct Auditor { static int read(Account& account) { return account.balance; } };

// The class is still in force after a local declaration.
int Account::doubled() const
{
    int factor = 2;
    return factor * balance;
}

// Whether a parameter is const is up to the definition.
inline int Account::next(int n) { return ++n; }

struct Top { virtual int f() { return 0; } virtual int g() = 0; virtual Top* self() { return this; } };
struct Left : virtual Top { int f() { return 1; } };
struct Right : virtual Top { int g() { return 2; } };
struct Bottom : Left, Right { Bottom* self() { return this; } };

struct Base { int h(int) { return 1; } int h(char) { return 2; } protected: int guarded; public: int shown; };
struct Using : private Base {
    using Base::h;
    using Base::guarded;
    Base::shown;
    int h(char) { return 3; }
};

struct Counted {
    static int copies;
    Counted() {}
    Counted(Counted&) { ++copies; }
    Counted& operator=(const Counted&) { copies += 10; return *this; }
};
int Counted::copies;
struct Holder { Counted parts[2]; union { int whole; short half; }; };

struct Outer {
    static int shared() { return 5; }
    int run()
    {
        static int calls;
        struct Local { int get() { for (int i = 0; i < 1; ++i) ++calls; return shared() + calls; } };
        return Local().get();
    }
};

template <class T>
int local_in_template()
{
    struct Local { virtual int size() { return sizeof(T); } };
    Local local;
    Local* pointer = &local;
    return pointer->size();
}

int main()
{
    Account account;
    const Account fixed(4);
    CHECK(account.doubled() == 20 && peek(fixed) == 14 && Auditor::read(Account::spare[1]) == 10);
    CHECK(account.next(1) == 2);
    CHECK(account.which() == 1 && fixed.which() == 2 && long(fixed) == 4);
    CHECK(Account::Audit().limit() == 11 && Account::Ledger().first() == 1 && *&Account::opening == 10);

    Bottom bottom;
    Top* top = static_cast<Right*>(&bottom);
    CHECK(top->f() == 1 && top->g() == 2 && top->self() == top);

    Using user;
    user.guarded = user.shown = 0;
    CHECK(user.h(1) == 1 && user.h('c') == 3);

    Holder first;
    first.whole = 0x10002;
    Holder second(first);
    first = second;
    CHECK(Counted::copies == 22 && second.half == 2);

    typedef double Unit;
    struct Scale { typedef char Unit; struct Mark; };
    struct Scale::Mark { typedef Unit Own; };
    CHECK(sizeof(Scale::Mark::Own) == 1);
    CHECK(Outer().run() == 6);
    CHECK(local_in_template<char>() == 1 && local_in_template<double>() == 8);
    return 0;
}

// variants: -vi- | -vi | -vi -O2 | -vi -xd-
// A call means the same whether or not it is expanded.
#include "inputs/trace.h"

struct Node;
static Node* head;
struct Node {
    Node* next;
    int value;
    int pop() { head = next; return value; }
};

static int counter;
inline int tick() { return counter++; }
inline int twice(int n) { return n + n; }
inline int ignore(int) { return 0; }
inline int bump(int n) { ++counter; return n; }
inline int countdown(int n) { n -= 1; return n; }
inline int factorial(int n) { return n < 2 ? 1 : n * factorial(n - 1); }
inline int bits_of(float value) { return *(int*)&value; }
inline int& pick(bool first, int& a, int& b) { if (first) return a; return b; }

inline int sign(int n)
{
    if (n < 0) {
        return -1;
    } else if (n == 0)
        return 0;
    int one = 1;
    return one;
}

inline void clamp(int& n)
{
    if (n <= 9)
        return;
    n = 9;
}

struct Pair { int first, second, third; };
inline Pair swapped(Pair pair) { Pair result = pair; result.first = pair.second; result.second = pair.first; return result; }
inline Traced renamed(Traced original) { Traced local('l'); return Traced(original.name + 1); }

template <class T>
inline T sum_to(T n) { T sum = 0; for (; n; --n) sum += n; return sum; }

int main()
{
    Node second = {0, 2}, first = {&second, 1};
    head = &first;
    CHECK(head->pop() == 1 && head == &second);

    CHECK(twice(tick()) == 0 && counter == 1);
    CHECK(ignore(tick()) == 0 && counter == 2);
    CHECK(bump(counter) == 2);
    CHECK(tick() + tick() == 7);

    int a = 5, b = 20;
    CHECK(countdown(a) == 4 && a == 5);
    CHECK(factorial(a) == 120 && twice(twice(a)) == 20 && sum_to(a) == 15);
    CHECK(bits_of(1.0f) == 0x3F800000);
    CHECK(sign(-a) == -1 && sign(0) == 0 && sign(a) == 1);
    clamp(a), clamp(b);
    pick(false, a, b) += 1;
    CHECK(a == 5 && b == 10);

    Pair pair = {1, 2, 3};
    pair = swapped(pair);
    CHECK(pair.first == 2 && pair.second == 1 && pair.third == 3);
    renamed(Traced('a'));
    EXPECT("albLAB");
    return failures;
}

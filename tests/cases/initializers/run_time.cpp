// Initializers that take code. A failure exits with its line.
// variants: none | -Od | -O2 -vi
#define CHECK(condition) if (!(condition)) return __LINE__

int calls, alive;
int next() { return ++calls; }

struct Object {
    int n;
    Object(int n = -1) : n(n) { ++alive; }
    Object(const Object& other) : n(other.n + 100) { ++alive; }
    ~Object() { --alive; }
};
struct Pair { int a, b; };
struct TableOnly { virtual int f() { return 9; } int zero; };

// It needs no constructor, so it is ready before anything runs.
extern TableOnly table_only;
int early = table_only.f();
TableOnly table_only;

extern const int late;
int read_late() { return late; }
const int late = 6;
char sized[late];

Pair base = {1, 2};
Pair pairs[] = {base, {next(), 4}, 5, 6};
Object objects[3] = {1, Object(2)};
const Object& bound = Object(7);
int Pair::*members[] = {&Pair::b, 0};

int once()
{
    static int first = next();
    static const Object& kept = Object(first);
    return kept.n;
}

int fail_first(int& attempts)
{
    if (++attempts == 1)
        throw 0;
    return attempts;
}

// An initialization that an exception has ended is run again, whole.
int retried(int& attempts)
{
    static int parts[] = {attempts, fail_first(attempts)};
    return 10 * parts[0] + parts[1];
}

int local_aggregate(int n)
{
    struct { int fixed, varying; unsigned low : 3, high : 5; } s = {1, n, 2, n};
    const int constant = 3;
    const int* address = &constant;
    char array[constant] = {0, char(n)};
    return s.fixed + s.varying + s.low + s.high + *address + array[1] + array[2];
}

int main()
{
    CHECK(early == 9 && read_late() == 6 && sizeof sized == 6);
    CHECK(sizeof pairs == 24 && pairs[0].b == 2 && pairs[1].a == 1 && pairs[2].b == 6);
    CHECK(objects[0].n == 1 && objects[1].n == 2 && objects[2].n == -1 && bound.n == 7 && alive == 4);
    CHECK(base.*members[0] == 2 && !members[1]);
    CHECK(once() == 2 && once() == 2 && once() == 2 && calls == 2 && alive == 5);

    int attempts = 0;
    try {
        retried(attempts);
        return __LINE__;
    } catch (int) {
    }
    CHECK(retried(attempts) == 12 && retried(attempts) == 12);

    CHECK(local_aggregate(4) == 18 && local_aggregate(5) == 21);
    {
        Object direct(Object(3)), list[] = {4, direct}, rows[2][2] = {{5}};
        CHECK(direct.n == 3 && sizeof list == 8 && list[1].n == 103 && rows[0][0].n == 5 && rows[1][1].n == -1);
        CHECK(alive == 12);
        Object braced_first[][2] = {{1, 2}, 3, 4}, braced_last[][2] = {1, 2, {3}, {5, 6}};
        CHECK(sizeof braced_first == 16 && sizeof braced_last == 24 && braced_last[2][1].n == 6 && alive == 22);
    }
    CHECK(alive == 5);
    return 0;
}

// Each function returns its own number, so every check says which overload was chosen.
#define CHECK(condition) if (!(condition)) return __LINE__

struct Base { int b; };
struct Derived : Base { int d; };
struct Leaf : Derived {};
enum Colour { red, green };

int number(int) { return 1; }
int number(long) { return 2; }
int number(double) { return 3; }
int number(Colour) { return 4; }

typedef int Row[3];
struct Table { Row row; operator Row &() { return row; } };
int cell(Row &row) { return row[1]; }
int cell(char *) { return 0; }

int pointer(void*) { return 1; }
int pointer(Base*) { return 2; }
int pointer(Derived*) { return 3; }
int pointer(bool) { return 4; }

int levels(int* const volatile* const*) { return 1; }
int levels(int* const* const*) { return 2; }

int text(char*) { return 1; }
int text(const char*) { return 2; }

int binding(int&) { return 1; }
int binding(const int&) { return 2; }

template <class T> int generic(T) { return 1; }
template <class T> int generic(T*) { return 2; }
int generic(int) { return 3; }
int generic(const Base&) { return 4; }

int rest(int, ...) { return 1; }
int rest(int, char, int = 0) { return 2; }

struct Object {
    Object() {}
    int get() { return 1; }
    int get() const { return 2; }
    static int get(int) { return 3; }
};

struct FromInt { FromInt(int) {} };
struct ToInt { operator int() const { return 7; } };
int converted(FromInt) { return 1; }
int converted(double) { return 2; }

namespace space {
struct Token {};
int found(Token) { return 1; }
int operator+(Token, int) { return 2; }
template <class T> struct Box { friend int opened(const Box&) { return 3; } };
}

int twice(int n) { return 2 * n; }
struct Callable { typedef int (*Function)(int); operator Function() const { return twice; } };

Colour operator+(Colour, Colour) { return green; }

struct Counter {
    int n;
    Counter* operator->() { return this; }
    int operator++() { return 1; }
    int operator++(int) { return 2; }
    int operator[](int i) { return i; }
    int operator()(int a, int b = 5) { return a + b; }
    operator int&() { return n; }
};

int main()
{
    char c = 0;
    int i = 0;
    CHECK(number(c) == 1 && number(1L) == 2 && number(1.0f) == 3 && number(red) == 4 && number(true) == 1);

    Leaf leaf;
    Base base = {0};
    CHECK(pointer(&leaf) == 3 && pointer(&base) == 2 && pointer(&i) == 1 && pointer(&Base::b) == 4);
    CHECK(levels((int***)0) == 2);
    CHECK(text(&c) == 1 && text("literal") == 2);
    CHECK(binding(i) == 1 && binding(i + 1) == 2 && binding(c) == 2 && binding(++i) == 1);
    CHECK(generic(c) == 1 && generic(&c) == 2 && generic(i) == 3 && generic<>(i) == 1 && generic(base) == 4);
    CHECK(rest(1, 'c') == 2 && rest(1) == 1);

    Object object;
    const Object constant;
    CHECK(object.get() == 1 && constant.get() == 2 && constant.get(0) == 3);
    CHECK(converted(c) == 2 && converted(ToInt()) == 2 && ToInt() + 1 == 8);

    space::Token token;
    CHECK(found(token) == 1 && token + 1 == 2 && opened(space::Box<int>()) == 3);
    CHECK(Callable()(4) == 8);
    CHECK(red + red == green && green + 1 == 2);

    Counter counter = {3};
    CHECK(++counter == 1 && counter++ == 2 && counter[4] == 4 && counter(1) == 6 && counter->n == 3);
    counter += 2;
    CHECK(counter-- == 5 && counter.n == 4);

    Table table = {{1, 2, 3}};
    CHECK(cell(table) == 2);

    int (*chosen)(long) = number;
    CHECK(chosen(0) == 2 && ((int (*)(double))number)(0) == 3);
    int (Object::*member)() const = &Object::get;
    CHECK((object.*member)() == 2);
    return 0;
}

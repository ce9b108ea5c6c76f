// <new>, <exception> and <typeinfo>: handlers, specifications and the rules by which a handler matches.
// output: terminated
// exit: 9
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

struct Root { int tag; Root() : tag(7) {} virtual ~Root() {} };
struct Left : virtual Root { int left; };
struct Right : virtual Root { int right; };
struct Hidden { virtual ~Hidden() {} };
struct Diamond : Left, Right, private Hidden { Hidden *hidden() { return this; } };

template <class Caught, class Thrown> struct Match {
    static bool test(Thrown value)
    {
        try {
            throw value;
        } catch (Caught) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

static void matching()
{
    Diamond diamond;
    char *text = 0;
    assert((Match<const Root *, Diamond *>::test(&diamond)) && (Match<void *, Diamond *>::test(0)));
    assert(!(Match<Root *, const Diamond *>::test(&diamond)) && !(Match<long, int>::test(1)));
    assert((Match<const char *const *, char **>::test(&text)) && !(Match<const char **, char **>::test(&text)));
    try {
        throw &diamond;
    } catch (Right *const &right) {
        assert(right == &diamond);
    }
    try {
        throw diamond;
    } catch (Root &root) {
        assert(root.tag == 7 && typeid(root) == typeid(Diamond));
    }
}

static void casts()
{
    Diamond diamond;
    Root *root = &diamond, *none = 0;
    Left alone;
    assert(dynamic_cast<Right *>(root) == &diamond && dynamic_cast<void *>(root) == &diamond);
    assert(dynamic_cast<Right *>((Left *)&diamond) == &diamond && !dynamic_cast<Right *>(&alone));
    assert(!dynamic_cast<Hidden *>(root) && !dynamic_cast<Left *>(diamond.hidden()));
    assert(std::strcmp(typeid(*root).name(), "Diamond") == 0 && typeid(Left).before(typeid(Right)));
    try {
        typeid(*none).name();
        assert(false);
    } catch (const std::bad_typeid &) {
    }
}

static int handler_calls;
static void give_up() { ++handler_calls; std::set_new_handler(0); }

static void allocation()
{
    const std::size_t too_much = 0x7FFFFFF0;
    std::set_new_handler(give_up);
    assert(new (std::nothrow) char[too_much] == 0 && handler_calls == 1);
    try {
        new Root[too_much / 2];
        assert(false);
    } catch (const std::exception &error) {
        assert(std::strcmp(error.what(), "bad_alloc") == 0);
    }
}

static bool was_unwinding;
struct Witness { ~Witness() { was_unwinding = std::uncaught_exception(); } };
static void throw_char() { Witness witness; throw 'x'; }
static void throw_int() { throw 1; }
static void allows_int() throw(int) { throw_char(); }
static void allows_bad_exception() throw(std::bad_exception) { throw_char(); }

static void specifications()
{
    int caught = 0;
    std::set_unexpected(throw_int);
    try { allows_int(); } catch (int) { ++caught; }
    try { allows_bad_exception(); } catch (std::bad_exception &) { ++caught; }
    assert(caught == 2 && was_unwinding && !std::uncaught_exception());
}

static void last_words() { std::puts("terminated"); std::exit(9); }
struct Stubborn { ~Stubborn() { throw_int(); } };

int main()
{
    matching();
    casts();
    allocation();
    specifications();
    std::set_terminate(last_words);
    try {
        Stubborn stubborn;
        throw_char();
    } catch (...) {
    }
    return 0;
}

// The life of the exception object, and every way out of a `try` block or a handler.
// variants: none | -vi- | -xf | -Od | -O2 | -xdg
#include <assert.h>
#include <malloc.h>
#include <string.h>

static int alive;

struct Base {
    int value;
    Base(int value) : value(value) { ++alive; }
    Base(const Base &other) : value(other.value) { ++alive; }
    virtual ~Base() { --alive; }
    virtual int kind() const { return 1; }
};
struct Padding { int unused; virtual ~Padding() {} };
struct Derived : Padding, Base {
    Derived(int value) : Base(value) {}
    int kind() const { return 2; }
};

static void fail(int value) { throw Derived(value); }
static void rethrow() { throw; }

static void by_base()
{
    try {
        try {
            fail(5);
        } catch (Base sliced) {
            assert(sliced.kind() == 1 && alive == 2);
            sliced.value = 6;
            rethrow();
        }
    } catch (Base &same) {
        assert(same.kind() == 2 && same.value == 5 && alive == 1);
        try {
            same.value = 7;
            throw;
        } catch (const Derived &again) {
            assert(again.value == 7 && alive == 1);
        }
        assert(alive == 1);
    }
}

static void replaced_in_handler()
{
    try {
        try {
            fail(1);
        } catch (Base &first) {
            fail(first.value + 1);
        } catch (...) {
            assert(false);
        }
    } catch (Base &second) {
        assert(second.value == 2 && alive == 1);
    }
}

static int returned_from_handler(bool through_inner_try)
{
    try {
        try {
            fail(3);
        } catch (Base caught) {
            if (!through_inner_try)
                return caught.value;
            try {
                return caught.value + 1;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return 0;
}

enum Exit { by_continue, by_break, by_goto, by_goto_backward };

// After the jump only the outer handler may take an exception.
static bool leaves(Exit exit, bool from_handler)
{
    int rounds = 0;
    try {
    again:
        while (rounds++ == 0) {
            try {
                Base local(0);
                if (from_handler)
                    throw 'x';
                if (exit == by_continue) continue;
                if (exit == by_break) break;
                if (exit == by_goto) goto out;
                goto again;
            } catch (char) {
                Base local(0);
                if (exit == by_continue) continue;
                if (exit == by_break) break;
                if (exit == by_goto) goto out;
                goto again;
            } catch (Base &) {
                return false;
            }
        }
    out:
        assert(alive == 0);
        fail(0);
    } catch (Base &) {
        return true;
    }
    return false;
}

static int variables_survive(int start)
{
    int sum = start;
    char *text = strcpy((char *)alloca(40), "kept");
    for (int i = 0; i < 4; ++i) {
        try {
            sum += i;
            fail(i);
            sum = -1;
        } catch (Base &caught) {
            sum += 10 * caught.value;
        }
    }
    return strcmp(text, "kept") == 0 ? sum : -1;
}

int main()
{
    by_base();
    replaced_in_handler();
    assert(returned_from_handler(false) == 3 && returned_from_handler(true) == 4 && alive == 0);
    for (int exit = by_continue; exit <= by_goto_backward; ++exit)
        assert(leaves(Exit(exit), false) && leaves(Exit(exit), true) && alive == 0);
    assert(variables_survive(100) == 166);
    return alive;
}

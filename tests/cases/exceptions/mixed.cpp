// C++ exceptions and structured ones pass through each other's frames.
#include <assert.h>
#include <exception>
#include <windows.h>

static int alive, finished;
struct Counted {
    Counted() { ++alive; }
    Counted(const Counted &) { ++alive; }
    ~Counted() { --alive; }
};

static void fault()
{
    Counted local;
    try {
        *(volatile int *)0 = 0;
    } catch (...) {
        assert(false);
    }
}

static void throw_object() { throw Counted(); }

static void with_finally(void (*body)())
{
    __try {
        body();
    } __finally {
        ++finished;
    }
}

static bool filter_takes(void (*body)())
{
    __try {
        with_finally(body);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return true;
    }
    return false;
}

int main()
{
    assert(filter_takes(fault) && filter_takes(throw_object) && !std::uncaught_exception());
    try {
        with_finally(throw_object);
    } catch (Counted &) {
        assert(finished == 3);
    }
    return alive;
}

/* A stack overflow inside a handler's block: the guard page leaves the dispatcher room to reach the handler, and the
   program goes on with its whole stack. */
#include <assert.h>
#include <stdio.h>
#include <windows.h>

static volatile int depth;

static int recurse(int n)
{
    volatile char buffer[512];
    buffer[0] = (char)n;
    depth = n;
    return recurse(n + 1) + buffer[0];
}

/* Recursion to a bound, which the stack holds. */
static int descend(int n)
{
    volatile char buffer[512];
    buffer[0] = 1;
    return n == 0 ? 0 : descend(n - 1) + buffer[0];
}

static int faults_on_null(void)
{
    __try {
        *(volatile int *)0 = 1;
    } __except (GetExceptionCode() == EXCEPTION_ACCESS_VIOLATION) {
        return 1;
    }
    return 0;
}

int main(void)
{
    DWORD code = 0;
    EXCEPTION_RECORD record;
    __try {
        recurse(0);
    } __except (record = *GetExceptionInformation()->ExceptionRecord, EXCEPTION_EXECUTE_HANDLER) {
        code = GetExceptionCode();
        printf("overflow caught %#lx\n", code); /* output: overflow caught 0xc00000fd */
    }
    assert(code == EXCEPTION_STACK_OVERFLOW && record.ExceptionCode == EXCEPTION_STACK_OVERFLOW);
    assert(record.NumberParameters == 2 && record.ExceptionInformation[0] == 1);
    assert(depth > 100);
    /* The stack is whole again once the handler has run: it holds recursion nearly as deep as the overflow's. */
    assert(descend(depth - 10) == depth - 10);
    assert(faults_on_null());
    puts("goes on"); /* output: goes on */
    return 0;
}

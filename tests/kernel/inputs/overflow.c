/* Recursion that overflows the stack inside a handler's block; the handler tells its debugger that it has run. */
#include <excpt.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

static volatile int depth;

static int recurse(int n)
{
    volatile char buffer[512];
    buffer[0] = (char)n;
    depth = n;
    return recurse(n + 1) + buffer[0];
}

int main(void)
{
    __try {
        recurse(0);
    } __except (GetExceptionCode() == EXCEPTION_STACK_OVERFLOW) {
        OutputDebugStringA("handled");
        return 42;
    }
    return 1;
}

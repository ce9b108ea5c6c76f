/* With an argument, a store through a null pointer that no handler takes; without, one that a handler takes. */
#include <excpt.h>
#include <windows.h>

int main(int argc, char **argv)
{
    volatile int *nowhere = 0;
    int handled = 0;
    (void)argv;
    if (argc > 1) {
        *nowhere = 1;
        return 1;
    }
    __try {
        *nowhere = 2;
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        handled = 1;
    }
    return handled ? 42 : 3;
}

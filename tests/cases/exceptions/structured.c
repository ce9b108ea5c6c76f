/* Filters run before anything is unwound, and a __finally block runs once however its block is left. */
/* variants: none | -xf | -Od | -O2 */
#include <assert.h>
#include <setjmp.h>
#include <string.h>
#include <windows.h>

enum way { falling, returning, jumping, breaking, continuing, raising, faulting, long_jumping };

static char trace[20];
static jmp_buf back;
static volatile int zero;

static int note(char letter, int result)
{
    trace[strlen(trace)] = letter;
    return result;
}

static int leave(enum way way)
{
    int round;
    for (round = 0; round < 1; round++) {
        __try {
            __try {
                switch (way) {
                case returning: return note('r', 1);
                case jumping: goto out;
                case continuing: continue;
                case raising: RaiseException(77, 0, 0, NULL);
                case faulting: return 1 / zero;
                case long_jumping: longjmp(back, 1);
                }
                if (way == breaking)
                    break;
            } __finally {
                note(AbnormalTermination() ? 'A' : 'n', 0);
            }
            note('m', 0);
        } __finally {
            note('o', 0);
        }
    }
    note('e', 0);
out:
    return 0;
}

static int traces(enum way way, const char *expected)
{
    memset(trace, 0, sizeof trace);
    if (setjmp(back) == 0) {
        __try {
            __try {
                note((char)('0' + leave(way)), 0);
            } __except (note('f', GetExceptionCode() == 77)) {
                note('x', 0);
            }
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            note(GetExceptionCode() == EXCEPTION_INT_DIVIDE_BY_ZERO ? 'd' : '?', 0);
        }
    }
    return strcmp(trace, expected) == 0;
}

/* The inner block ends normally although the outer one was called by the library. */
static int finally_in_finally(void)
{
    __try {
        return 1;
    } __finally {
        __try {
        } __finally {
            note(AbnormalTermination() ? 'A' : 'n', 0);
        }
        note(AbnormalTermination() ? 'A' : 'n', 0);
    }
    return 0;
}

int main(void)
{
    assert(finally_in_finally() == 1 && strcmp(trace, "nA") == 0);
    assert(traces(falling, "nmoe0"));
    assert(traces(returning, "rAo1"));
    assert(traces(jumping, "Ao0"));
    assert(traces(breaking, "Aoe0"));
    assert(traces(continuing, "Aoe0"));
    assert(traces(raising, "fAox"));
    assert(traces(faulting, "fAod"));
    assert(traces(long_jumping, "Ao"));
    return 0;
}

/* Two units call each other in every convention. The stack pointer and the variables in registers survive. */
/* with: inputs/callees.c */
/* variants: none | -Od | -O2 | -O2 -k- | -O2 -B */
/* options: -w- */
#include "inputs/conventions.h"

Three three = {1, 2, 3};
Seven seven = {1, 2, 3, 4, 5, 6, 7};
Forty forty = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
int same(int x) { return x; }

#define CALL(convention, name) \
    int convention name##_digits(int a, int b, int c, int d) { return ((a * 10 + b) * 10 + c) * 10 + d; } \
    int (convention *name##_table[1])(int, int, int, int) = {name##_digits}; \
    int name##_fails(void) \
    { \
        unsigned stack = _ESP; \
        int i, right = 0, steps = 0; \
        for (i = 0; i < 3; i++, steps += 2) { \
            right += name##_mixed(1, three, -5, same(2), seven, 0.5, -3, forty, 4); \
            right += name##_three(i, three).c[2] == 3 + i; \
            right += name##_seven(name##_seven(seven, 1), i).c[6] == 8 + i; \
            right += name##_large_frame(1, 2, i, name##_digits) == 1203 + 10 * i; \
            right += name##_table[same(0)](same(1), same(6) / 3, same(3), i) == 1230 + i; \
        } \
        return right != 15 || steps != 6 || stack != _ESP; \
    }
FOR_EACH_CONVENTION(CALL)

int main(void) { return c_fails() + 2 * pascal_fails() + 4 * std_fails() + 8 * fast_fails(); }

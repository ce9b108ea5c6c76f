#include "conventions.h"

#define DEFINE(convention, name) \
    int convention name##_mixed(char a, Three t, __int64 w, int b, Seven s, double d, short c, Forty f, int e) \
    { \
        return a == 1 && t.c[2] == 3 && w == -5 && b == 2 && s.c[6] == 7 && d == 0.5 && c == -3 && f.n[0] == 10 && \
               f.n[9] == 19 && e == 4; \
    } \
    Three convention name##_three(int a, Three t) { t.c[2] += a; return t; } \
    Seven convention name##_seven(Seven s, int a) { s.c[6] += a; return s; } \
    int convention name##_large_frame(int a, int b, int c, int (convention *back)(int, int, int, int)) \
    { \
        volatile char frame[8208]; \
        frame[0] = a, frame[8207] = b; \
        return back(frame[0], frame[8207], c, a + b); \
    }
FOR_EACH_CONVENTION(DEFINE)

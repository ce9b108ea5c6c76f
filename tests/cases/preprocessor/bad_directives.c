/* options: -j0 */
#foo                    /* error: E2048 Unknown preprocessor directive: 'foo' */
#include "no.h"         /* error: E2209 Unable to open include file 'no.h' */
#include no.h           /* error: E2046 */
/* error: E2265 */ #include <no.h
#line x                 /* error: E2047 Bad line */
#line 7 x               /* error: E2046 */
#ifdef                  /* error: E2047 Bad ifdef */
#endif
#endif                  /* error: E2056 */
#else                   /* error: E2055 */
#elif 1                 /* error: E2053 */
#if 1
#else
#else                   /* error: E2055 */
#elif 1                 /* error: E2053 */
#endif
#if defined(A           /* error: E2188 */
#endif
#undef __LINE__         /* error: E2047 Bad undef */
#define                 /* error: E2153 */
#define defined 1       /* error: E2047 Bad define */
#define a(x, x)         /* error: E2238 */
#define b(x y)          /* error: E2220 */
#define c(...)          /* error: E2221 */
#define d(x) #y         /* error: E2047 Bad define */
#define e(x) x ##       /* error: E2047 Bad define */
#define f(x) x + 1
#define f(y)   y /**/ + 1
#define f(x) x+1        /* warning: W8017 */
f(1, 2)                 /* error: E2219 Wrong number of arguments in call of macro 'f' */
f()                     /* error: E2219 */
int d;

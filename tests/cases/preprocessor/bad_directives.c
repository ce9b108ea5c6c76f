/* options: -j0 */
#foo                    /* error: E2048 Unknown preprocessor directive: 'foo' */
#include "no.h"         /* error: E2209 Unable to open include file 'no.h' */
#include no.h           /* error: E2046 Bad file name format in include directive */
/* error: E2265 No file name ending */ #include <no.h
#line x                 /* error: E2047 Bad line */
#line 7 x               /* error: E2046 Bad file name format in line directive */
#ifdef                  /* error: E2047 Bad ifdef */
#endif
#endif                  /* error: E2056 Misplaced endif directive */
#else                   /* error: E2055 Misplaced else directive */
#elif 1                 /* error: E2053 Misplaced elif directive */
#if 1
#else
#else                   /* error: E2055 Misplaced else directive */
#elif 1                 /* error: E2053 Misplaced elif directive */
#endif
#if defined(A           /* error: E2188 Expression syntax */
#endif
#undef __LINE__         /* error: E2047 Bad undef */
#define                 /* error: E2153 Define directive needs an identifier */
#define defined 1       /* error: E2047 Bad define */
#define a(x, x)         /* error: E2238 Multiple declaration for 'x' */
#define b(x y)          /* error: E2220 Invalid macro argument separator */
#define c(...)          /* error: E2221 Macro argument syntax error */
#define d(x) #y         /* error: E2047 Bad define */
#define e(x) x ##       /* error: E2047 Bad define */
#define f(x) x + 1
#define f(y)   y /**/ + 1
#define f(x) x+1        /* warning: W8017 Redefinition of 'f' is not identical */
f(1, 2)                 /* error: E2219 Wrong number of arguments in call of macro 'f' */
f()                     /* error: E2219 Wrong number of arguments in call of macro 'f' */
int d;

/* General utilities. */
#ifndef __STDLIB_H
#define __STDLIB_H

#include <_defs.h>

#if !defined(__cplusplus) && !defined(_WCHAR_T_DEFINED)
#define _WCHAR_T_DEFINED
typedef unsigned short wchar_t;
#endif

typedef struct __div {
    int quot;
    int rem;
} div_t;

typedef struct __ldiv {
    long quot;
    long rem;
} ldiv_t;

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7FFF
#define MB_CUR_MAX 1

__BEGIN_C
double __CALL atof(const char *);
int __CALL atoi(const char *);
long __CALL atol(const char *);
double __CALL strtod(const char *, char **);
long __CALL strtol(const char *, char **, int);
unsigned long __CALL strtoul(const char *, char **, int);

void *__CALL malloc(size_t);
void *__CALL calloc(size_t, size_t);
void *__CALL realloc(void *, size_t);
void __CALL free(void *);

void __CALL abort(void);
int __CALL atexit(void (__CALL *)(void));
void __CALL exit(int);
void __CALL _exit(int);
char *__CALL getenv(const char *);
int __CALL system(const char *);

void *__CALL bsearch(const void *, const void *, size_t, size_t, int (__CALL *)(const void *, const void *));
void __CALL qsort(void *, size_t, size_t, int (__CALL *)(const void *, const void *));

int __CALL rand(void);
void __CALL srand(unsigned int);
int __CALL abs(int);
long __CALL labs(long);
div_t __CALL div(int, int);
ldiv_t __CALL ldiv(long, long);

int __CALL mblen(const char *, size_t);
int __CALL mbtowc(wchar_t *, const char *, size_t);
int __CALL wctomb(char *, wchar_t);
size_t __CALL mbstowcs(wchar_t *, const char *, size_t);
size_t __CALL wcstombs(char *, const wchar_t *, size_t);
__END_C

#endif

/* What all our headers share. A C++ program that includes <cstdio> and its kin finds the names in namespace std as
   well as outside. */
#ifndef __DEFS_H
#define __DEFS_H

/* The library keeps its calling convention whatever the program's default is. The oldest language levels lack the
   keyword. */
#if defined(__UNIX__) || defined(__KR__)
#define __CALL
#else
#define __CALL __cdecl
#endif

#ifdef __cplusplus
#define __BEGIN_C extern "C" {
#define __END_C }
#else
#define __BEGIN_C
#define __END_C
#endif

#ifndef NULL
#ifdef __cplusplus
#define NULL 0
#else
#define NULL ((void *)0)
#endif
#endif

typedef unsigned int size_t;

#endif

/* Common definitions. */
#ifndef __STDDEF_H
#define __STDDEF_H

#include <_defs.h>

typedef int ptrdiff_t;

#if !defined(__cplusplus) && !defined(_WCHAR_T_DEFINED)
#define _WCHAR_T_DEFINED
typedef unsigned short wchar_t;
#endif

#define offsetof(type, member) ((size_t)&((type *)0)->member)

#endif

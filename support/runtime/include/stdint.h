/* The integer types of exact widths. */
#ifndef __STDINT_H
#define __STDINT_H

#include <limits.h>

typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef int intptr_t;
typedef unsigned int uintptr_t;

/* The strict language levels have no 64-bit type. */
#ifndef __STDC__
typedef __int64 int64_t;
typedef unsigned __int64 uint64_t;
typedef __int64 intmax_t;
typedef unsigned __int64 uintmax_t;
#endif

#define INT8_MIN SCHAR_MIN
#define INT8_MAX SCHAR_MAX
#define UINT8_MAX UCHAR_MAX
#define INT16_MIN SHRT_MIN
#define INT16_MAX SHRT_MAX
#define UINT16_MAX USHRT_MAX
#define INT32_MIN INT_MIN
#define INT32_MAX INT_MAX
#define UINT32_MAX UINT_MAX
#define INT64_MIN _I64_MIN
#define INT64_MAX _I64_MAX
#define UINT64_MAX _UI64_MAX
#define INTPTR_MIN INT_MIN
#define INTPTR_MAX INT_MAX
#define UINTPTR_MAX UINT_MAX
#define SIZE_MAX UINT_MAX

#define INT64_C(value) value##i64
#define UINT64_C(value) value##ui64

#endif

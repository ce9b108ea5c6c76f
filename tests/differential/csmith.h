/* Stands in for Csmith's own header. Every variable is printed, so the first line that differs names the wrong one. */
typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned uint32_t;
typedef long long int64_t;
typedef unsigned long long uint64_t;

#define CHAR_BIT 8
#define INT_MAX 0x7FFFFFFF
#define INT8_MAX 0x7F
#define INT16_MAX 0x7FFF
#define INT32_MAX 0x7FFFFFFF
#define INT64_MAX 0x7FFFFFFFFFFFFFFFLL
#define INT8_MIN (-INT8_MAX - 1)
#define INT16_MIN (-INT16_MAX - 1)
#define INT32_MIN (-INT32_MAX - 1)
#define INT64_MIN (-INT64_MAX - 1)
#define UINT8_MAX 0xFF
#define UINT16_MAX 0xFFFF
#define UINT32_MAX 0xFFFFFFFFU
#define UINT64_MAX 0xFFFFFFFFFFFFFFFFULL

/* What the generator's arithmetic wrappers expect to be defined. */
#define STATIC static
#define FUNC_NAME(operation) safe_##operation
#define UNDEFINED(fallback) (fallback)
#define LOG_INDEX
#define LOG_EXEC
#include <csmith/safe_math.h>

#ifdef __cplusplus
#define NULL 0
extern "C" int printf(const char*, ...);
#else
int printf(const char*, ...);
#endif

#define platform_main_begin()
#define platform_main_end(checksum, verbose)
#define crc32_gentab()
#define transparent_crc(value, name, verbose) printf("%s = %llx\n", name, (uint64_t)(value))

/* Assertions. This header may be included again after NDEBUG has changed. */
#include <_defs.h>

__BEGIN_C
void __CALL __assert_failed(const char *, const char *, int);
__END_C

#undef assert
#ifdef NDEBUG
#define assert(condition) ((void)0)
#else
#define assert(condition) ((condition) ? (void)0 : __assert_failed(#condition, __FILE__, __LINE__))
#endif

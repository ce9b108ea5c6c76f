/* The blocks of memory of <string.h>, under the header that older programs include for them. */
#ifndef __MEMORY_H
#define __MEMORY_H

#include <_defs.h>

__BEGIN_C
void *__CALL memcpy(void *, const void *, size_t);
void *__CALL memmove(void *, const void *, size_t);
void *__CALL memset(void *, int, size_t);
int __CALL memcmp(const void *, const void *, size_t);
void *__CALL memchr(const void *, int, size_t);
int __CALL _memicmp(const void *, const void *, size_t);
#ifndef __STDC__
int __CALL memicmp(const void *, const void *, size_t);
#endif
__END_C

#endif

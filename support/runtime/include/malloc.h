/* Allocation on the stack, which the compiler does itself. The block lasts until the function returns. */
#ifndef __MALLOC_H
#define __MALLOC_H

#include <stdlib.h>

__BEGIN_C
void *__CALL __alloca__(size_t);
__END_C

#define alloca __alloca__

#endif

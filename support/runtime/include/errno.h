/* Error numbers. Each thread has its own errno. */
#ifndef __ERRNO_H
#define __ERRNO_H

#include <_defs.h>

#define ENOENT 2
#define EBADF 9
#define ENOMEM 12
#define EACCES 13
#define EEXIST 17
#define EINVAL 22
#define EMFILE 24
#define ENOSPC 28
#define EDOM 33
#define ERANGE 34

__BEGIN_C
int *__CALL __errno(void);
__END_C

#define errno (*__errno())

#endif

/* The running program. There is no command processor, so system starts nothing. */
#ifndef __PROCESS_H
#define __PROCESS_H

#include <_defs.h>

__BEGIN_C
int __CALL _getpid(void);
int __CALL getpid(void);
void __CALL exit(int);
void __CALL _exit(int);
int __CALL system(const char *);
__END_C

#endif

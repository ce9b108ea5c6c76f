/* Signals. They come only from raise and abort; a fault is a structured exception. */
#ifndef __SIGNAL_H
#define __SIGNAL_H

#include <_defs.h>

typedef int sig_atomic_t;

#define SIGINT 2
#define SIGILL 4
#define SIGFPE 8
#define SIGSEGV 11
#define SIGTERM 15
#define SIGABRT 22

#define SIG_DFL ((__signal_handler)0)
#define SIG_IGN ((__signal_handler)1)
#define SIG_ERR ((__signal_handler)-1)

__BEGIN_C
typedef void (__CALL *__signal_handler)(int);

__signal_handler __CALL signal(int, __signal_handler);
int __CALL raise(int);
__END_C

#endif

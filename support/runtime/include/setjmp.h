/* Non-local jumps. longjmp unwinds the exception frames that it leaves. */
#ifndef __SETJMP_H
#define __SETJMP_H

#include <_defs.h>

typedef unsigned int jmp_buf[8];

__BEGIN_C
int __CALL setjmp(jmp_buf);
void __CALL longjmp(jmp_buf, int);
__END_C

#endif

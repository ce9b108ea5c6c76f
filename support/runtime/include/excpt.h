/* Structured exceptions: what a filter gets and what it may answer. */
#ifndef __EXCPT_H
#define __EXCPT_H

#include <_defs.h>

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_NONCONTINUABLE 1

#define EXCEPTION_BREAKPOINT 0x80000003
#define EXCEPTION_SINGLE_STEP 0x80000004
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001D
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096
#define EXCEPTION_STACK_OVERFLOW 0xC00000FD

typedef struct _EXCEPTION_RECORD {
    unsigned long ExceptionCode;
    unsigned long ExceptionFlags;
    struct _EXCEPTION_RECORD *ExceptionRecord;
    void *ExceptionAddress;
    unsigned long NumberParameters;
    unsigned long ExceptionInformation[15];
} EXCEPTION_RECORD;

typedef struct _CONTEXT {
    unsigned long ContextFlags;
    unsigned long __unused[34];
    unsigned long SegGs, SegFs, SegEs, SegDs;
    unsigned long Edi, Esi, Ebx, Edx, Ecx, Eax;
    unsigned long Ebp, Eip, SegCs, EFlags, Esp, SegSs;
} CONTEXT;

typedef struct _EXCEPTION_POINTERS {
    EXCEPTION_RECORD *ExceptionRecord;
    CONTEXT *ContextRecord;
} EXCEPTION_POINTERS;

#define GetExceptionCode() (__exception_code)
#define GetExceptionInformation() ((EXCEPTION_POINTERS *)__exception_info)
#define AbnormalTermination() (__abnormal_termination)

#endif

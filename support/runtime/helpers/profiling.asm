; The entries that profiled functions call. A profiler replaces them by defining the same names.

        .386p
        model   flat

        public  __mcount, __PROFENTER

RECORD_CALLS    equ 4           ; a function's record: the address of its name, and two words for the profiler

_TEXT   segment dword public use32 'CODE'

; _mcount(record) counts the call.
__mcount proc near
        mov     eax,[esp+4]
        inc     dword ptr [eax+RECORD_CALLS]
        ret
__mcount endp

; __pascal __profEnter(unit information, number of the function) records nothing.
__PROFENTER proc near
        ret     8
__PROFENTER endp

_TEXT   ends
        end

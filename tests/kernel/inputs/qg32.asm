; A memory checker's library cut down to what a debugger meets of it: checked code calls _QG_fault for each error; while
; the break flag is set, the library notes the error and the address that the call returns to, and leaves through
; _QG_DBG_STOP, so that the stop's return address is that of the call.

        .386p
        model   flat

        publicdll _QG_DBG_BREAK, _QG_DBG_ADDR, _QG_DBG_ON, __qg_errnum, _QG_DBG_STOP, _QG_fault

_DATA   segment dword public use32 'DATA'
_QG_DBG_BREAK   dd 0
_QG_DBG_ON      dd 0
_QG_DBG_ADDR    dd 0
__qg_errnum     dd 0
_DATA   ends

_TEXT   segment dword public use32 'CODE'

; void QG_fault(int error), __cdecl
_QG_fault:
        cmp     _QG_DBG_BREAK,0
        je      unwatched
        mov     eax,[esp+4]
        mov     __qg_errnum,eax
        mov     eax,[esp]
        mov     _QG_DBG_ADDR,eax
        jmp     _QG_DBG_STOP
unwatched:
        ret

_QG_DBG_STOP:
        ret

_TEXT   ends
        end

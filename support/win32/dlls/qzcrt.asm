; The guest's half of the C library: the functions that call the program or change its flow of control.

        .386p
        model   flat

HANDLER_CHAIN   equ 0
SIGABRT         equ 22
SIGNAL_COUNT    equ 23
SIG_DFL         equ 0
SIG_IGN         equ 1
SIG_ERR         equ -1
ABNORMAL_EXIT   equ 3

        extrn   ExitProcess:near, RtlUnwind:near
        extrn   ___next_exit_routine:near, ___swap_bytes:near, ___report_abort:near, ___report_assertion:near
        publicdll _exit, __exit, _abort, ___assert_failed, _signal, _raise, _setjmp, _longjmp, _qsort, _bsearch

_BSS    segment dword public use32 'BSS'
signal_handlers dd SIGNAL_COUNT dup(?)
_BSS    ends

_TEXT   segment dword public use32 'CODE'

; exit(code). The start-up code's walk of the exit table is the oldest routine on the list. It keeps a frame, as
; raise does, so that a debugger stopped in a routine that it calls finds the caller of exit above it.
_exit   proc near
        push    ebp
        mov     ebp,esp
next:   call    ___next_exit_routine
        test    eax,eax
        jz      last
        call    eax
        jmp     next
last:   pop     ebp
        jmp     __exit
_exit   endp

__exit  proc near
        push    dword ptr [esp+4]
        call    ExitProcess
__exit  endp

; __assert_failed(condition, file, line) drops its return address, so that the report finds the same arguments.
___assert_failed proc near
        pop     eax
        call    ___report_assertion
        jmp     _abort
___assert_failed endp

_abort  proc near
        cmp     signal_handlers[4*SIGABRT],SIG_IGN
        jbe     report
        push    SIGABRT
        call    _raise
report: call    ___report_abort
        push    ABNORMAL_EXIT
        call    ExitProcess
_abort  endp

_signal proc near
        mov     ecx,[esp+4]
        mov     eax,SIG_ERR
        cmp     ecx,SIGNAL_COUNT
        jae     done
        mov     eax,[esp+8]
        xchg    eax,signal_handlers[4*ecx]
done:   ret
_signal endp

_raise  proc near
        push    ebp
        mov     ebp,esp
        mov     ecx,[ebp+8]
        mov     eax,-1
        cmp     ecx,SIGNAL_COUNT
        jae     done
        mov     eax,signal_handlers[4*ecx]
        cmp     eax,SIG_IGN
        je      handled
        jb      fatal
        mov     signal_handlers[4*ecx],SIG_DFL
        push    ecx
        call    eax
        pop     ecx
handled:
        xor     eax,eax
done:   pop     ebp
        ret
fatal:  push    ABNORMAL_EXIT
        call    ExitProcess
_raise  endp

JUMP_EBX        equ 0           ; a jmp_buf
JUMP_ESI        equ 4
JUMP_EDI        equ 8
JUMP_EBP        equ 12
JUMP_ESP        equ 16
JUMP_EIP        equ 20
JUMP_CHAIN      equ 24

_setjmp proc near
        mov     ecx,[esp+4]
        mov     [ecx+JUMP_EBX],ebx
        mov     [ecx+JUMP_ESI],esi
        mov     [ecx+JUMP_EDI],edi
        mov     [ecx+JUMP_EBP],ebp
        lea     eax,[esp+4]
        mov     [ecx+JUMP_ESP],eax
        mov     eax,[esp]
        mov     [ecx+JUMP_EIP],eax
        mov     eax,fs:[HANDLER_CHAIN]
        mov     [ecx+JUMP_CHAIN],eax
        xor     eax,eax
        ret
_setjmp endp

; The frames that are left are unwound, so their __finally blocks and destructors run.
_longjmp proc near
        mov     ebx,[esp+4]
        push    dword ptr [esp+8]
        push    0
        push    0
        push    dword ptr [ebx+JUMP_CHAIN]
        call    RtlUnwind               ; which returns the value
        cmp     eax,1
        adc     eax,0                   ; 0 becomes 1
        mov     ecx,ebx
        mov     ebx,[ecx+JUMP_EBX]
        mov     esi,[ecx+JUMP_ESI]
        mov     edi,[ecx+JUMP_EDI]
        mov     ebp,[ecx+JUMP_EBP]
        mov     esp,[ecx+JUMP_ESP]
        jmp     dword ptr [ecx+JUMP_EIP]
_longjmp endp

; qsort(base, count, size, compare) is a heap sort: n log n at worst, and no memory of its own.
SORT_BASE       equ dword ptr [ebp+8]
SORT_COUNT      equ dword ptr [ebp+12]
SORT_SIZE       equ dword ptr [ebp+16]
SORT_COMPARE    equ dword ptr [ebp+20]

_qsort  proc near
        push    ebp
        mov     ebp,esp
        push    ebx
        push    esi
        push    edi
        mov     ebx,SORT_COUNT
        shr     ebx,1
        jz      done
build:  dec     ebx
        mov     esi,ebx
        call    sift_down
        test    ebx,ebx
        jnz     build
take:   dec     SORT_COUNT              ; the greatest element goes behind the shrinking heap
        jz      done
        xor     eax,eax
        mov     edx,SORT_COUNT
        call    swap_elements
        xor     esi,esi
        call    sift_down
        jmp     take
done:   pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
_qsort  endp

; Lets element ESI sink until neither child is greater. Uses EDI.
sift_down proc near
next:   lea     edi,[2*esi+1]
        cmp     edi,SORT_COUNT
        jae     done
        lea     edx,[edi+1]
        cmp     edx,SORT_COUNT
        jae     chosen
        mov     eax,edi
        call    compare_elements
        jge     chosen
        inc     edi
chosen: mov     eax,esi
        mov     edx,edi
        call    compare_elements
        jge     done
        mov     eax,esi
        mov     edx,edi
        call    swap_elements
        mov     esi,edi
        jmp     next
done:   ret
sift_down endp

; Turns the indices in EAX and EDX into addresses.
locate_elements proc near
        imul    eax,SORT_SIZE
        imul    edx,SORT_SIZE
        add     eax,SORT_BASE
        add     edx,SORT_BASE
        ret
locate_elements endp

; Sets the flags as for a signed comparison of elements EAX and EDX.
compare_elements proc near
        call    locate_elements
        push    edx
        push    eax
        call    SORT_COMPARE
        add     esp,8
        test    eax,eax
        ret
compare_elements endp

swap_elements proc near
        call    locate_elements
        push    SORT_SIZE
        push    edx
        push    eax
        call    ___swap_bytes
        add     esp,12
        ret
swap_elements endp

; bsearch(key, base, count, size, compare). ESI and EDI are the start and the length of what is left.
_bsearch proc near
        push    ebp
        mov     ebp,esp
        push    ebx
        push    esi
        push    edi
        mov     esi,[ebp+12]
        mov     edi,[ebp+16]
halve:  mov     ebx,edi
        test    edi,edi
        jz      done
        shr     ebx,1
        imul    ebx,[ebp+20]
        add     ebx,esi
        push    ebx
        push    dword ptr [ebp+8]
        call    dword ptr [ebp+24]
        add     esp,8
        test    eax,eax
        jz      done
        js      lower
        mov     esi,[ebp+20]
        add     esi,ebx
        dec     edi
lower:  shr     edi,1
        jmp     halve
done:   mov     eax,ebx
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
_bsearch endp

_TEXT   ends
        end

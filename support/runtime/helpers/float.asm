; Floating-point helpers. They keep every general register that does not carry their result.

        .386p
        model   flat

ROUND_TOWARD_ZERO equ 0C00h
FULL_PRECISION    equ 0300h

        public  __ftol, __ftoul, __fdiv, __fdivflag, __zeltoFloat

_DATA   segment dword public use32 'DATA'
two_to_the_63   dd 5F000000h
__fdivflag      db 1            ; the processor divides correctly, so compiled code does it itself
__zeltoFloat    db 0            ; every module that uses floating point names this
_DATA   ends

_TEXT   segment dword public use32 'CODE'

; Pops ST and truncates it into EDX:EAX.
__ftol  proc near
        sub     esp,12
        fnstcw  word ptr [esp+8]
        mov     ax,[esp+8]
        or      ax,ROUND_TOWARD_ZERO or FULL_PRECISION
        mov     [esp],ax
        fldcw   word ptr [esp]
        fistp   qword ptr [esp]
        fldcw   word ptr [esp+8]
        pop     eax
        pop     edx
        add     esp,4
        ret
__ftol  endp

; The same for an unsigned result. From 2^63 on the value is brought into the signed range first.
__ftoul proc near
        fcom    two_to_the_63
        fnstsw  ax
        sahf
        jb      __ftol
        fsub    two_to_the_63
        call    __ftol
        xor     edx,80000000h
        ret
__ftoul endp

__fdiv  proc near
        fdivp   st(1),st
        ret
__fdiv  endp

_TEXT   ends
        end

; A word that the debugger makes read-only and watches for any access, beside another that the program reads first.
; EBX is the watched word at the int3; the exit code is the sum of both.
        extrn   ExitProcess:near
        public  _main
_DATA   segment dword public use32 'DATA'
before  dd      3
watched dd      7
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_main:  mov     ebx,offset watched
        int     3
        mov     eax,before
        add     eax,[ebx]
        push    eax
        call    ExitProcess
_TEXT   ends
        end

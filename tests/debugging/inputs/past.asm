; A hundred rounds through instructions at which the debugger keeps breakpoints: one that writes memory, a call and a
; relative branch. Each round adds 3 and then 4 to the word that the program's exit code reports, so each must run
; exactly once a round. EBX, ESI and EDI are the three instructions.
        extrn   ExitProcess:near
        public  _main
_DATA   segment dword public use32 'DATA'
total   dd      0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
bump:   add     total,4
        ret

_main:  mov     ebx,offset spot
        mov     esi,offset called
        mov     edi,offset branch
        mov     ecx,100
        int     3
spot:   add     total,3
called: call    bump
branch: loop    spot
        push    total
        call    ExitProcess
_TEXT   ends
        end

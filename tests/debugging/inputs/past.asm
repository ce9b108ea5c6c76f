; A hundred rounds through an instruction at which the debugger keeps a breakpoint. The instruction adds 3 to the
; word that the program's exit code reports, so each round must run it exactly once. EBX is the instruction.
        extrn   ExitProcess:near
        public  _main
_DATA   segment dword public use32 'DATA'
total   dd      0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_main:  mov     ebx,offset spot
        mov     ecx,100
        int     3
spot:   add     total,3
        loop    spot
        push    total
        call    ExitProcess
_TEXT   ends
        end

; A program whose entry point is a start block: the debugger first stops where the block says, past it.
        extrn   ExitProcess:near
        public  __start
_TEXT   segment dword public use32 'CODE'
__start: jmp     short begin
        db      14 dup(0)
        db      "Vestrio image 1", 0
        dd      offset begin
        dd      offset __start, offset finish - offset __start
        dd      0, 0
        dd      0, 0
        dd      0, 0
begin:  push    7
        call    ExitProcess
finish:
_TEXT   ends
        end     __start

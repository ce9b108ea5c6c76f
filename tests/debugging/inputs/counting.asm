; Counts in memory for ever, for a debugger to read while it runs. EBX is the counter at the int3.
        public  _main
_DATA   segment dword public use32 'DATA'
counter dd      0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_main:  mov     ebx,offset counter
        int     3
again:  inc     counter
        jmp     again
_TEXT   ends
        end

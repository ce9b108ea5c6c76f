; Runs until it is ended, for a debugger to attach to.
        public  _main
_TEXT   segment dword public use32 'CODE'
_main:  inc     eax
        jmp     _main
_TEXT   ends
        end

; Ends with 7.
        public  _main
_TEXT   segment dword public use32 'CODE'
_main:  mov     eax,7
        ret
_TEXT   ends
        end

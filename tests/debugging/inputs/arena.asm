; Stops with the address of GetTickCount's import thunk in EAX, then calls it and exits.
        public  _main
        extrn   GetTickCount:near
_TEXT   segment dword public use32 'CODE'
_main:  mov     eax,offset GetTickCount
        int     3
        call    GetTickCount
        xor     eax,eax
        ret
_TEXT   ends
        end

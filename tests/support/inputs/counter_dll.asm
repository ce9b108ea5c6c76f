; Exports a variable and a function that raises it, and prints why its entry function is called.
        extrn   _printf:near
        public  DllMain
        publicdll _count, _bump
_DATA   segment dword public use32 'DATA'
_count  dd      40
format  db      "dll %d",10,0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_bump:  inc     _count
        ret
DllMain:
        push    dword ptr [esp+8]
        push    offset format
        call    _printf
        add     esp,8
        mov     eax,1
        ret     12
_TEXT   ends
        end

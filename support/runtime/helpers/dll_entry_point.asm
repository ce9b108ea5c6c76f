; A DLL may call its entry function DllEntryPoint or DllMain. This is linked when it does not use the first name.

        .386p
        model   flat

        extrn   DllMain:near
        public  DllEntryPoint

_TEXT   segment dword public use32 'CODE'

DllEntryPoint proc near
        jmp     DllMain
DllEntryPoint endp

_TEXT   ends
        end

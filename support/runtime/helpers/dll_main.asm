; Stands in for the entry function of a DLL that has none.

        .386p
        model   flat

        public  DllMain

_TEXT   segment dword public use32 'CODE'

DllMain proc near
        mov     eax,1
        ret     12
DllMain endp

_TEXT   ends
        end

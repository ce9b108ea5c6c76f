; Thread-local variables: the address of one is its offset plus the result of ___System__GetTls.

        .386p
        model   flat

MODULE_STORAGE_ARRAY equ 44

        extrn   __tls_index:dword
        public  ___System__GetTls

_TEXT   segment dword public use32 'CODE'

___System__GetTls proc near
        mov     eax,__tls_index
        shl     eax,2
        add     eax,fs:[MODULE_STORAGE_ARRAY]
        mov     eax,[eax]
        ret
___System__GetTls endp

_TEXT   ends
        end

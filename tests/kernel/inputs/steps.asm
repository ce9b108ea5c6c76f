; A program to step through. The int3 stops it where the steps begin; each comment names what a step there does.
        public  _main
_DATA   segment dword public use32 'DATA'
source  db      "abcd"
target  db      4 dup(0)
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_main:  int     3
        push    ebp             ; a step into moves one instruction
        mov     ebp,esp
        call    leaf            ; a step over runs the whole call
        mov     esi,offset source
        mov     edi,offset target
        mov     ecx,4
        rep     movsb           ; a step over copies all four bytes at once
        push    3
        call    recurse         ; a step over runs all four levels
        add     esp,4
        push    3
        call    recurse         ; stepped into, then over its inner call
        add     esp,4
        call    leaf            ; a step into enters the call
        pop     ebp
        xor     eax,eax
        ret
leaf:   nop
        ret
recurse:
        mov     eax,[esp+4]
        test    eax,eax
        jz      bottom
        dec     eax
        push    eax
        call    recurse         ; the return address of the outer call is met deeper first
        add     esp,4
bottom: ret
_TEXT   ends
        end

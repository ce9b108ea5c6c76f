; Words of a heap block that debug registers watch, among neighbours that the program keeps busy. EBX is the block at
; the int3, where the debugger watches writes of the word at EBX+32 and any access of the half word at EBX+40. The
; program's exit code is the flags that it pushed onto the block's page, between the watched words.
        extrn   _malloc:near, ExitProcess:near
        public  _main
_TEXT   segment dword public use32 'CODE'
_main:  push    64
        call    _malloc
        add     esp,4
        mov     ebx,eax
        mov     dword ptr [ebx+32],0
        int     3
        ; Reads of the written word, and writes all around both words: none of them is a hit.
        mov     ecx,1000
busy:   mov     eax,[ebx+32]
        mov     [ebx+28],ecx
        mov     [ebx+36],ecx
        mov     [ebx+42],cx
        loop    busy
        mov     esi,esp
        lea     esp,[ebx+24]
        pushfd
        mov     esp,esi
        ; The hits: a store, a store that begins two bytes below the word, an addition into it, a push onto it, a
        ; read of the other just after a read of its neighbour, which is none.
        mov     dword ptr [ebx+32],5
        mov     dword ptr [ebx+30],0AABBCCDDh
        add     dword ptr [ebx+32],1
        lea     esp,[ebx+36]
        push    dword ptr [ebx+32]
        mov     esp,esi
        mov     dx,[ebx+42]
        mov     ax,[ebx+40]
        int     3
        push    dword ptr [ebx+20]
        call    ExitProcess
_TEXT   ends
        end

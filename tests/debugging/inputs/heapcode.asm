; Code that the program writes into a heap block whose page a debug register watches, runs, changes and runs again.
; EBX is the block at the int3, where the debugger watches writes of the word at EBX+48. The exit code is what the two
; runs returned together: 3 when the second run saw the change.
        extrn   _malloc:near, ExitProcess:near
        public  _main
_TEXT   segment dword public use32 'CODE'
_main:  push    64
        call    _malloc
        add     esp,4
        mov     ebx,eax
        mov     dword ptr [ebx+48],0
        int     3
        mov     byte ptr [ebx],0B8h             ; mov eax, 1
        mov     dword ptr [ebx+1],1
        mov     byte ptr [ebx+5],0C3h           ; ret
        call    ebx
        mov     esi,eax
        mov     dword ptr [ebx+1],2
        call    ebx
        add     esi,eax
        push    esi
        call    ExitProcess
_TEXT   ends
        end

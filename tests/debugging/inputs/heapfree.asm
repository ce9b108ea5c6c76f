; A large heap block whose page a debug register watches, stored to, freed and stored to again. EBX is the block at
; the int3, where the debugger watches writes of the word at EBX+48; the store after the free is to be refused.
        extrn   _malloc:near, _free:near, ExitProcess:near
        public  _main
_TEXT   segment dword public use32 'CODE'
_main:  push    100000h
        call    _malloc
        add     esp,4
        mov     ebx,eax
        mov     dword ptr [ebx+48],0
        int     3
        mov     dword ptr [ebx+8],1
        push    ebx
        call    _free
        add     esp,4
        mov     dword ptr [ebx+8],2
        push    0
        call    ExitProcess
_TEXT   ends
        end

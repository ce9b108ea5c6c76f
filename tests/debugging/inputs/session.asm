; A program to debug. Each int3 is a stop at which the debugger looks at the registers that the comment names.
        extrn   CreateThread:near, Sleep:near, OutputDebugStringA:near, ExitProcess:near
        public  _main
_DATA   segment dword public use32 'DATA'
source  db      "abcde"
target  db      5 dup(0)
        align   4
counter dd      0
watched dd      0
result  dd      0
flagged dd      0
hello   db      "hello, debugger",0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
worker: inc     counter
        jmp     worker

_main:  push    offset hello
        call    OutputDebugStringA
        ; ESI, EDI and ECX for the copy; EBX where the debugger puts a breakpoint
        mov     esi,offset source
        mov     edi,offset target
        mov     ecx,5
        mov     ebx,offset planted
        int     3
        rep     movsb
        ; EAX is what the debugger changes
        mov     eax,1
        int     3
planted:
        mov     result,eax
        ; EBX is the variable that the debugger watches
        mov     ebx,offset watched
        int     3
        mov     watched,7
        mov     watched,8
        ; EBX is the variable that a debug register watches
        mov     ebx,offset flagged
        int     3
        mov     eax,flagged
        mov     flagged,9
        mov     ecx,flagged
        ; EBX is the counter of the worker, which the debugger suspends
        push    0
        push    0
        push    0
        push    offset worker
        push    0
        push    0
        call    CreateThread
        mov     ebx,offset counter
        int     3
        push    20
        call    Sleep
        int     3
        push    20
        call    Sleep
        int     3
        push    20
        call    Sleep
        int     3
        push    result
        call    ExitProcess
_TEXT   ends
        end

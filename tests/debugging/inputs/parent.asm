; Starts child.exe, waits for it and ends with one more than its exit code.
        extrn   CreateProcessA:near, WaitForSingleObject:near, GetExitCodeProcess:near, ExitProcess:near
        public  _main
_DATA   segment dword public use32 'DATA'
child   db      "child.exe",0
info    dd      4 dup(0)
code    dd      0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_main:  push    offset info
        push    0
        push    0
        push    0
        push    0
        push    0
        push    0
        push    0
        push    0
        push    offset child
        call    CreateProcessA
        test    eax,eax
        jz      failed
        push    -1
        push    info
        call    WaitForSingleObject
        push    offset code
        push    info
        call    GetExitCodeProcess
        mov     eax,code
        inc     eax
        push    eax
        call    ExitProcess
failed: push    99
        call    ExitProcess
_TEXT   ends
        end

; Two threads add their number to their own copy of a variable, spinning for each other so that both must be sliced.
        extrn   CreateThread:near, WaitForSingleObject:near, GetExitCodeThread:near, ___System__GetTls:near
        extrn   _printf:near
        public  _main
_TLS    segment dword public use32 'TLS'
        dd      0
own     dd      100
_TLS    ends
_DATA   segment dword public use32 'DATA'
turn    dd      1
format  db      "%d %d %d",0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
worker: mov     ebx,[esp+4]
        mov     esi,5
spin:   cmp     turn,ebx
        jne     spin
        call    ___System__GetTls
        add     own[eax],ebx
        xor     turn,3
        dec     esi
        jnz     spin
        mov     eax,own[eax]
        ret     4

start:  push    0
        push    0
        push    eax
        push    offset worker
        push    0
        push    0
        call    CreateThread
        ret

; Waits for thread EAX and gives its exit code.
join:   push    0
        push    esp
        push    eax
        push    -1
        push    eax
        call    WaitForSingleObject
        call    GetExitCodeThread
        pop     eax
        ret

_main:  mov     eax,2
        call    start
        mov     edi,eax
        mov     eax,1
        call    start
        call    join
        push    eax
        mov     eax,edi
        call    join
        push    eax
        call    ___System__GetTls
        push    own[eax]
        push    offset format
        call    _printf
        add     esp,16
        xor     eax,eax
        ret
_TEXT   ends
        end

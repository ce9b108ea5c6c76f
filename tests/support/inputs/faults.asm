; A handler prints each exception, points ECX at a word that holds 7, and resumes. The instruction is then repeated, with
; the flags and the x87 stack that it had.
        extrn   _printf:near, _strlen:near, RaiseException:near
        public  _main

CONTEXT_ECX     equ 172
CONTEXT_EIP     equ 184
CONTEXT_ESP     equ 196

_DATA   segment dword public use32 'DATA'
seven   dd      7
expected_at dd  0
skip    dd      0
report  db      "%X %d %d %X",10,0
result  db      "%d %g",10,0
_DATA   ends

_TEXT   segment dword public use32 'CODE'
handler:
        mov     eax,[esp+4]
        mov     edx,[esp+12]
        mov     dword ptr [edx+CONTEXT_ECX],offset seven
        mov     ecx,skip
        add     [edx+CONTEXT_EIP],ecx
        mov     ecx,[eax+12]
        sub     ecx,expected_at
        push    dword ptr [eax+24]
        push    dword ptr [eax+20]
        push    ecx
        push    dword ptr [eax]
        push    offset report
        call    _printf
        add     esp,20
        xor     eax,eax
        ret

passing_handler:
        mov     eax,1
        ret

_main:  push    offset handler
        push    dword ptr fs:[0]
        mov     fs:[0],esp
        push    offset passing_handler
        push    dword ptr fs:[0]
        mov     fs:[0],esp
        fld1

        mov     expected_at,offset reading
        xor     ebx,ebx
        mov     ecx,16
        cmp     ebx,1                   ; sets the carry flag
reading:
        adc     ebx,[ecx]               ; 8

        mov     expected_at,offset writing
        mov     ecx,32
writing:
        mov     [ecx],ebx

        mov     expected_at,offset dividing
        mov     esi,3
again:  xor     ecx,ecx
        xor     edx,edx
dividing:
        div     ecx
        dec     esi
        jnz     again

        mov     expected_at,offset raised
        push    offset seven
        push    1
        push    0
        push    1234h
        call    RaiseException
raised:
        mov     skip,1
        mov     expected_at,offset breaking
breaking:
        int     3
        mov     expected_at,offset halting
halting:
        hlt
        mov     skip,0

        mov     expected_at,offset stepped
        pushfd
        or      dword ptr [esp],100h
        popfd
        nop
stepped:
        sub     esp,8
        fstp    qword ptr [esp]
        push    seven
        push    offset result
        call    _printf
        add     esp,24
        pop     dword ptr fs:[0]
        pop     ecx
        xor     eax,eax
        ret
_TEXT   ends
        end

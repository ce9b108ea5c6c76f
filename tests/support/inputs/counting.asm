; Counts in memory, with loads and stores between the steps of each turn, and exits with 0 only when every turn was
; made exactly once: a turn that ran again after a stop would leave the two counts apart.
        public  _main

TURNS   equ     4000000
SUM     equ     0A5470480h              ; 1 + 2 + ... + TURNS, in 32 bits

_DATA   segment dword public use32 'DATA'
count   dd      0
total   dd      0
_DATA   ends

_TEXT   segment dword public use32 'CODE'
_main:
        xor     ecx,ecx
turn:
        mov     eax,count
        inc     eax
        mov     count,eax
        add     total,eax
        inc     ecx
        cmp     ecx,TURNS
        jb      turn
        mov     eax,count
        sub     eax,ecx
        mov     edx,total
        sub     edx,SUM
        or      eax,edx
        ret
_TEXT   ends
        end

; Walks the tables of start-up and exit functions. An entry is a flag byte, a priority byte and an address. Start-up
; functions run by ascending priority and then in link order, exit functions in exactly the opposite order.

        .386p
        model   flat

ENTRY_PRIORITY  equ 1
ENTRY_FUNCTION  equ 2
ENTRY_SIZE      equ 6

        extrn   __init_start:near, __init_end:near, __exit_start:near, __exit_end:near
        public  __run_init_table, __run_exit_table

_TEXT   segment dword public use32 'CODE'

; BL is the priority whose turn it is.
__run_init_table proc near
        push    ebx
        push    esi
        mov     bl,0
round:  mov     esi,offset __init_start-ENTRY_SIZE
next:   add     esi,ENTRY_SIZE
        cmp     esi,offset __init_end
        jae     raise
        cmp     [esi+ENTRY_PRIORITY],bl
        jne     next
        call    dword ptr [esi+ENTRY_FUNCTION]
        jmp     next
raise:  inc     bl
        jnz     round
        pop     esi
        pop     ebx
        ret
__run_init_table endp

__run_exit_table proc near
        push    ebx
        push    esi
        mov     bl,255
round:  mov     esi,offset __exit_end
next:   sub     esi,ENTRY_SIZE
        cmp     esi,offset __exit_start
        jb      lower
        cmp     [esi+ENTRY_PRIORITY],bl
        jne     next
        call    dword ptr [esi+ENTRY_FUNCTION]
        jmp     next
lower:  sub     bl,1
        jnc     round
        pop     esi
        pop     ebx
        ret
__run_exit_table endp

_TEXT   ends
        end

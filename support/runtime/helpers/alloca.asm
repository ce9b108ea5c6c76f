; The `alloca` intrinsic. The caller has pushed the number of dwords that its expression has pending on the stack, then
; the size; it pops one dword afterwards. The pending dwords move down, and the block takes their place.

        .386p
        model   flat

HANDLER_CHAIN           equ 0
FRAME_STACK_POINTER     equ 12

        public  ___alloca_helper

_TEXT   segment dword public use32 'CODE'

___alloca_helper proc near
        push    esi
        push    edi
        push    ecx
        push    edx
        mov     eax,[esp+20]            ; the size
        mov     ecx,[esp+24]            ; the pending dwords
        add     eax,3
        and     eax,-4
        mov     edx,esp
        sub     esp,eax

        mov     esi,edx                 ; the saved registers and the return address,
        mov     edi,esp
        push    ecx
        mov     ecx,5
        rep     movsd
        pop     ecx
        add     edi,4                   ; a gap for the dword to pop,
        add     esi,8
        rep     movsd                   ; and the pending dwords
        mov     eax,edi

        mov     ecx,fs:[HANDLER_CHAIN]  ; a handler of this function must be entered below the block too
        cmp     ecx,ebp
        jae     done
        cmp     [ecx+FRAME_STACK_POINTER],esi
        jne     done
        mov     [ecx+FRAME_STACK_POINTER],edi
done:   pop     edx
        pop     ecx
        pop     edi
        pop     esi
        ret
___alloca_helper endp

_TEXT   ends
        end

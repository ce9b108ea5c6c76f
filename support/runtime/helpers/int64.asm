; 64-bit arithmetic. The left operand and the result are in EDX:EAX. The right operand is on the stack, from where the
; routine removes it; a shift count is in CL. ECX is not kept.

        .386p
        model   flat

        public  __llmul, __lldiv, __lludiv, __llmod, __llumod, __llshl, __llshr, __llushr

_TEXT   segment dword public use32 'CODE'

__llmul proc near
        mov     ecx,[esp+8]
        imul    ecx,eax
        imul    edx,[esp+4]
        add     ecx,edx
        mul     dword ptr [esp+4]
        add     edx,ecx
        ret     8
__llmul endp

; Divides EDX:EAX by ECX:EBX without signs: the quotient in EDX:EAX, the remainder in ECX:EBX.
divide  proc near
        test    ecx,ecx
        jnz     wide
        mov     ecx,eax                 ; two steps of long division
        mov     eax,edx
        xor     edx,edx
        div     ebx
        xchg    eax,ecx
        div     ebx
        mov     ebx,edx
        mov     edx,ecx
        xor     ecx,ecx
        ret

; The quotient fits 32 bits. Dividing by the divisor's top 32 bits gives it or one more, so one less is never too
; great, and the remainder then tells whether it is too small.
wide:   push    esi
        push    edi
        push    ebp
        push    ecx
        mov     esi,eax
        mov     edi,edx
        bsr     ecx,ecx
        mov     ebp,ebx
        shrd    eax,edx,cl
        shr     edx,cl
        shrd    eax,edx,1
        shr     edx,1
        push    eax
        mov     eax,[esp+4]
        shrd    ebp,eax,cl
        shrd    ebp,eax,1               ; brings in a wrong bit, in the place of the divisor's leading one
        or      ebp,80000000h
        pop     eax
        div     ebp
        sub     eax,1
        adc     eax,0                   ; not below zero
        mov     ebp,eax
        pop     ecx
        imul    eax,ecx
        sub     edi,eax
        mov     eax,ebp
        mul     ebx
        sub     esi,eax
        sbb     edi,edx                 ; EDI:ESI is the remainder for quotient EBP
        mov     eax,esi
        mov     edx,edi
        sub     eax,ebx
        sbb     edx,ecx
        jb      exact
        inc     ebp
        mov     esi,eax
        mov     edi,edx
exact:  mov     eax,ebp
        xor     edx,edx
        mov     ebx,esi
        mov     ecx,edi
        pop     ebp
        pop     edi
        pop     esi
        ret
divide  endp

; Negates EDX:EAX when ESI is -1, and leaves it when ESI is 0.
apply_sign proc near
        xor     eax,esi
        xor     edx,esi
        sub     eax,esi
        sbb     edx,esi
        ret
apply_sign endp

; Divides the magnitudes of EDX:EAX and ECX:EBX. ESI becomes the sign of the dividend, as `apply_sign` wants it.
divide_magnitudes proc near
        test    ecx,ecx
        jns     positive
        neg     ecx
        neg     ebx
        sbb     ecx,0
positive:
        mov     esi,edx
        sar     esi,31
        call    apply_sign
        jmp     divide
divide_magnitudes endp

__lludiv proc near
        push    ebx
        mov     ebx,[esp+8]
        mov     ecx,[esp+12]
        call    divide
        pop     ebx
        ret     8
__lludiv endp

__llumod proc near
        push    ebx
        mov     ebx,[esp+8]
        mov     ecx,[esp+12]
        call    divide
        mov     eax,ebx
        mov     edx,ecx
        pop     ebx
        ret     8
__llumod endp

__lldiv proc near
        push    ebx
        push    esi
        mov     ebx,[esp+12]
        mov     ecx,[esp+16]
        call    divide_magnitudes
        xor     esi,[esp+16]
        sar     esi,31
        call    apply_sign
        pop     esi
        pop     ebx
        ret     8
__lldiv endp

__llmod proc near
        push    ebx
        push    esi
        mov     ebx,[esp+12]
        mov     ecx,[esp+16]
        call    divide_magnitudes
        mov     eax,ebx
        mov     edx,ecx
        call    apply_sign
        pop     esi
        pop     ebx
        ret     8
__llmod endp

; The processor shifts by the count modulo 32; a count from 32 to 63 also moves a whole half.
__llshl proc near
        shld    edx,eax,cl
        shl     eax,cl
        test    cl,32
        jz      done
        mov     edx,eax
        xor     eax,eax
done:   ret
__llshl endp

__llshr proc near
        shrd    eax,edx,cl
        sar     edx,cl
        test    cl,32
        jz      done
        mov     eax,edx
        sar     edx,31
done:   ret
__llshr endp

__llushr proc near
        shrd    eax,edx,cl
        shr     edx,cl
        test    cl,32
        jz      done
        mov     eax,edx
        xor     edx,edx
done:   ret
__llushr endp

_TEXT   ends
        end

; What the C++ half of the library cannot say in C++. The declarations are in cxx/machine.h.

        .386p
        model   flat

THREAD_SELF     equ 18h

        public  ___thread_block, ___call_any, ___call_in_frame, ___enter_frame

_TEXT   segment dword public use32 'CODE'

___thread_block proc near
        mov     eax,fs:[THREAD_SELF]
        ret
___thread_block endp

; The arguments go both onto the stack and into the registers, and ESP is restored whoever was to remove them.
___call_any proc near
        push    ebp
        mov     ebp,esp
        mov     eax,[ebp+12]
        mov     edx,[ebp+16]
        mov     ecx,[ebp+20]
        push    ecx
        push    edx
        push    eax
        call    dword ptr [ebp+8]
        leave
        ret
___call_any endp

___call_in_frame proc near
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     ebp,[esp+24]
        call    dword ptr [esp+20]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
___call_in_frame endp

; A fault may have left values on the x87 stack.
___enter_frame proc near
        fnstcw  word ptr [esp]
        fninit
        fldcw   word ptr [esp]
        mov     eax,[esp+4]
        mov     ebp,[esp+8]
        mov     esp,[esp+12]
        jmp     eax
___enter_frame endp

_TEXT   ends
        end

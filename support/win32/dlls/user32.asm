; The guest's half of USER32: the calls that run a window procedure, which only the guest can call.

        .386p
        model   flat

MSG_WINDOW      equ 0           ; an MSG
MSG_MESSAGE     equ 4
MSG_WPARAM      equ 8
MSG_LPARAM      equ 12

        extrn   UsrNoteSentMessage:near, UsrWindowProcedure:near
        publicdll SendMessageA, DispatchMessageA

_TEXT   segment dword public use32 'CODE'

; LRESULT SendMessageA(window, message, wParam, lParam): the window's procedure, called at once.
SendMessageA proc near
        push    dword ptr [esp+16]
        push    dword ptr [esp+16]
        push    dword ptr [esp+16]
        push    dword ptr [esp+16]
        call    UsrNoteSentMessage
        test    eax,eax
        jz      done
        push    dword ptr [esp+16]
        push    dword ptr [esp+16]
        push    dword ptr [esp+16]
        push    dword ptr [esp+16]
        call    eax
done:   ret     16
SendMessageA endp

; LRESULT DispatchMessageA(MSG *): the procedure of the message's window.
DispatchMessageA proc near
        mov     ecx,[esp+4]
        push    dword ptr [ecx+MSG_WINDOW]
        call    UsrWindowProcedure
        test    eax,eax
        jz      done
        mov     ecx,[esp+4]
        push    dword ptr [ecx+MSG_LPARAM]
        push    dword ptr [ecx+MSG_WPARAM]
        push    dword ptr [ecx+MSG_MESSAGE]
        push    dword ptr [ecx+MSG_WINDOW]
        call    eax
done:   ret     4
DispatchMessageA endp

_TEXT   ends
        end

; The guest's half of NTDLL: everything that calls back into the program, which the host never does.
; Threads start and end here, DLL entry points are called from here, and exceptions are dispatched and unwound here.

        .386p
        model   flat

HANDLER_CHAIN   equ 0           ; the thread block
STACK_BASE      equ 4
STACK_LIMIT     equ 8
FRAME_HANDLER   equ 4           ; a frame of the handler chain; its first word links to the next
RECORD_FLAGS    equ 4           ; an exception record
RECORD_SIZE     equ 80
NONCONTINUABLE  equ 1
UNWINDING       equ 2
PROCESS_DETACH  equ 0
PROCESS_ATTACH  equ 1
THREAD_DETACH   equ 3
STATUS_UNWIND   equ 0C0000027h
STATUS_DLL_INIT_FAILED equ 0C0000142h

        extrn   NtContinue:near, NtRaiseException:near, NtTerminateThread:near, NtTerminateProcess:near
        extrn   NtIsDebugged:near, LdrBeginProcessExit:near, LdrNextDllToNotify:near
        publicdll LdrInitializeThunk, LdrNotifyDlls, RtlExitUserThread, RtlExitUserProcess
        publicdll DbgBreakPoint, DbgUiRemoteBreakin, KiUserExceptionDispatcher, RtlUnwind

_TEXT   segment dword public use32 'CODE'

; The first instruction of every thread. ESI: its routine; EBX: the routine's parameter; EDI: what to tell the DLLs.
LdrInitializeThunk proc near
        cmp     edi,PROCESS_ATTACH
        jne     notify
        call    NtIsDebugged
        test    eax,eax
        jz      notify
        call    DbgBreakPoint
notify: push    edi
        call    LdrNotifyDlls
        test    eax,eax
        jz      failed
        push    ebx
        call    esi
        push    eax
        call    RtlExitUserThread
failed: push    STATUS_DLL_INIT_FAILED
        call    NtTerminateProcess
LdrInitializeThunk endp

DbgBreakPoint proc near
        int     3
        ret
DbgBreakPoint endp

; The thread that a debugger's attach starts: it stops once and ends.
DbgUiRemoteBreakin proc near
        int     3
        xor     eax,eax
        ret     4
DbgUiRemoteBreakin endp

; BOOL LdrNotifyDlls(reason): calls each entry point that is due. False as soon as one refuses to attach.
LdrNotifyDlls proc near
        push    ebp
        mov     ebp,esp
        push    ebx
        xor     ebx,ebx
next:   push    ebx
        push    dword ptr [ebp+8]
        call    LdrNextDllToNotify
        mov     ebx,eax
        test    eax,eax
        mov     eax,1
        jz      done
        push    0
        push    dword ptr [ebp+8]
        push    ebx
        call    edx
        lea     esp,[ebp-4]
        test    eax,eax
        jnz     next
        cmp     dword ptr [ebp+8],PROCESS_ATTACH
        jne     next
done:   pop     ebx
        pop     ebp
        ret     4
LdrNotifyDlls endp

; RtlExitUserThread(code)
RtlExitUserThread proc near
        push    THREAD_DETACH
        call    LdrNotifyDlls
        jmp     NtTerminateThread
RtlExitUserThread endp

; RtlExitUserProcess(code)
RtlExitUserProcess proc near
        call    LdrBeginProcessExit
        push    PROCESS_DETACH
        call    LdrNotifyDlls
        jmp     NtTerminateProcess
RtlExitUserProcess endp

; Sets the carry flag unless EBX, a link of the handler chain, points into the stack. The end mark -1 does not.
check_frame proc near
        cmp     ebx,fs:[STACK_LIMIT]
        jb      done
        cmp     ebx,fs:[STACK_BASE]
        cmc
done:   ret
check_frame endp

; Calls the handler of frame EBX for record ESI and context EDI. These survive whatever the handler does.
call_handler proc near
        push    ebp
        mov     ebp,esp
        push    ebx
        push    esi
        push    edi
        push    0
        push    edi
        push    ebx
        push    esi
        call    dword ptr [ebx+FRAME_HANDLER]
        lea     esp,[ebp-12]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
call_handler endp

; The host enters here with the addresses of the record and the context on the stack. A handler returns 0 to resume
; the context, or anything else to pass; one that takes the exception unwinds and does not return.
KiUserExceptionDispatcher proc near
        mov     esi,[esp]
        mov     edi,[esp+4]
        mov     ebx,fs:[HANDLER_CHAIN]
search: call    check_frame
        jc      unhandled
        call    call_handler
        mov     ebx,[ebx]
        test    eax,eax
        jnz     search
        test    byte ptr [esi+RECORD_FLAGS],NONCONTINUABLE
        jnz     unhandled
        push    edi
        call    NtContinue
unhandled:
        push    0
        push    edi
        push    esi
        call    NtRaiseException
KiUserExceptionDispatcher endp

; RtlUnwind(target frame, resume address or null, record or null, result): tells each handler inside the target frame
; that it is being left, and unlinks it. Then it returns the result, at the resume address when there is one.
RtlUnwind proc near
        push    ebp
        mov     ebp,esp
        sub     esp,RECORD_SIZE
        push    ebx
        push    esi
        push    edi
        mov     esi,[ebp+16]
        test    esi,esi
        jnz     mark
        lea     esi,[ebp-RECORD_SIZE]
        mov     edi,esi
        mov     ecx,RECORD_SIZE/4
        xor     eax,eax
        rep     stosd
        mov     dword ptr [esi],STATUS_UNWIND
mark:   or      byte ptr [esi+RECORD_FLAGS],UNWINDING
        xor     edi,edi
next:   mov     ebx,fs:[HANDLER_CHAIN]
        cmp     ebx,[ebp+8]
        je      done
        call    check_frame
        jc      done
        call    call_handler
        mov     eax,[ebx]
        mov     fs:[HANDLER_CHAIN],eax
        jmp     next
done:   mov     eax,[ebp+20]
        mov     ecx,[ebp+12]
        pop     edi
        pop     esi
        pop     ebx
        leave
        test    ecx,ecx
        jz      back
        add     esp,20                  ; as after the return: the return address and the arguments
        jmp     ecx
back:   ret     16
RtlUnwind endp

_TEXT   ends
        end

; The guest's half of KERNEL32: what only touches the thread block, and what must call DLL entry points.

        .486p
        model   flat

THREAD_ID       equ 24h         ; the thread block
LAST_ERROR      equ 34h
TLS_SLOTS       equ 0E10h
TLS_SLOT_COUNT  equ 64
PROCESS_DETACH  equ 0
PROCESS_ATTACH  equ 1
CURRENT_THREAD  equ -2
ERROR_INVALID_PARAMETER equ 87
LOAD_WITH_ALTERED_SEARCH_PATH equ 8
ERROR_MOD_NOT_FOUND     equ 126
ERROR_DLL_INIT_FAILED   equ 1114

        extrn   RtlExitUserProcess:near, RtlExitUserThread:near, DbgBreakPoint:near, NtIsDebugged:near
        extrn   LdrMapLibrary:near, LdrReleaseLibrary:near, LdrNotifyDlls:near
        publicdll ExitProcess, ExitThread, DebugBreak, IsDebuggerPresent, LoadLibraryA, LoadLibraryExA, FreeLibrary
        publicdll GetLastError, SetLastError, GetCurrentThread, GetCurrentThreadId, TlsGetValue, TlsSetValue
        publicdll InterlockedIncrement, InterlockedDecrement, InterlockedExchange

_TEXT   segment dword public use32 'CODE'

ExitProcess:
        jmp     RtlExitUserProcess
ExitThread:
        jmp     RtlExitUserThread
DebugBreak:
        jmp     DbgBreakPoint
IsDebuggerPresent:
        jmp     NtIsDebugged

LoadLibraryA proc near
        push    dword ptr [esp+4]
        call    LdrMapLibrary
        mov     edx,ERROR_MOD_NOT_FOUND
        test    eax,eax
        jz      failed
        push    eax
        push    PROCESS_ATTACH
        call    LdrNotifyDlls
        test    eax,eax
        jz      refused
        pop     eax
        ret     4
refused:
        call    FreeLibrary             ; its argument is the module that was pushed above
        mov     edx,ERROR_DLL_INIT_FAILED
failed: mov     fs:[LAST_ERROR],edx
        xor     eax,eax
        ret     4
LoadLibraryA endp

; No file handle, and of the flags only the one that lets a DLL's imports be found beside it: a DLL named with its
; folder is loaded from there, and its imports beside the program as ever.
LoadLibraryExA proc near
        cmp     dword ptr [esp+8],0
        jne     invalid
        test    dword ptr [esp+12],not LOAD_WITH_ALTERED_SEARCH_PATH
        jnz     invalid
        push    dword ptr [esp+4]
        call    LoadLibraryA
        ret     12
invalid:
        mov     dword ptr fs:[LAST_ERROR],ERROR_INVALID_PARAMETER
        xor     eax,eax
        ret     12
LoadLibraryExA endp

FreeLibrary proc near
        push    dword ptr [esp+4]
        call    LdrReleaseLibrary
        push    eax
        push    PROCESS_DETACH
        call    LdrNotifyDlls
        pop     eax
        ret     4
FreeLibrary endp

GetLastError:
        mov     eax,fs:[LAST_ERROR]
        ret

SetLastError:
        mov     eax,[esp+4]
        mov     fs:[LAST_ERROR],eax
        ret     4

GetCurrentThread:
        mov     eax,CURRENT_THREAD
        ret

GetCurrentThreadId:
        mov     eax,fs:[THREAD_ID]
        ret

TlsGetValue proc near
        mov     ecx,[esp+4]
        xor     eax,eax
        mov     edx,ERROR_INVALID_PARAMETER
        cmp     ecx,TLS_SLOT_COUNT
        jae     done
        mov     eax,fs:[TLS_SLOTS+4*ecx]
        xor     edx,edx
done:   mov     fs:[LAST_ERROR],edx
        ret     4
TlsGetValue endp

TlsSetValue proc near
        mov     ecx,[esp+4]
        cmp     ecx,TLS_SLOT_COUNT
        jae     failed
        mov     eax,[esp+8]
        mov     fs:[TLS_SLOTS+4*ecx],eax
        mov     eax,1
        ret     8
failed: mov     dword ptr fs:[LAST_ERROR],ERROR_INVALID_PARAMETER
        xor     eax,eax
        ret     8
TlsSetValue endp

InterlockedIncrement:
        mov     edx,1
        jmp     interlocked_add
InterlockedDecrement:
        mov     edx,-1
interlocked_add:
        mov     ecx,[esp+4]
        mov     eax,edx
        lock xadd [ecx],eax
        add     eax,edx
        ret     4

InterlockedExchange:
        mov     ecx,[esp+4]
        mov     eax,[esp+8]
        xchg    [ecx],eax
        ret     8

_TEXT   ends
        end

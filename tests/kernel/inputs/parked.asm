; Goes from its own code straight into the system's: it stops in DebugBreak, which returns into Sleep(INFINITE), so
; once it runs on it never runs code of its own again.
        public  _main
        extrn   Sleep:near, DebugBreak:near
_TEXT   segment dword public use32 'CODE'
_main:  mov     eax,offset Sleep        ; the import thunk, a jump through its cell
        mov     eax,[eax+2]
        push    0FFFFFFFFh              ; Sleep's argument
        push    0                       ; and its return address, never taken
        push    dword ptr [eax]         ; where DebugBreak returns
        mov     eax,offset DebugBreak
        mov     eax,[eax+2]
        jmp     dword ptr [eax]
_TEXT   ends
        end

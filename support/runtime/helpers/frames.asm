; Links and unlinks the exception frame of a compiled function. Its layout is in compiler/expr/eh/table_layouts.h.

        .386p
        model   flat

HANDLER_CHAIN           equ 0
TABLE_FRAME_OFFSET      equ 4
FRAME_LINK              equ 0
FRAME_HANDLER           equ 4
FRAME_CONTEXT_TABLE     equ 8
FRAME_STACK_POINTER     equ 12
FRAME_CONTEXT_INDEX     equ 16  ; and the abnormal-termination flag
FRAME_COUNT             equ 28

        extrn   __ExceptionHandler:near
        public  @__InitExceptBlock, @__InitExceptBlockLDTC, @__ExitExceptBlock

_TEXT   segment dword public use32 'CODE'

; EAX is the context table, EBP the function's own. Keeps the other registers.
@__InitExceptBlock:
@__InitExceptBlockLDTC:
        push    edx
        mov     edx,[eax+TABLE_FRAME_OFFSET]
        add     edx,ebp
        mov     [edx+FRAME_CONTEXT_TABLE],eax
        lea     eax,[esp+8]
        mov     [edx+FRAME_STACK_POINTER],eax
        mov     dword ptr [edx+FRAME_HANDLER],offset __ExceptionHandler
        xor     eax,eax
        mov     [edx+FRAME_CONTEXT_INDEX],eax
        mov     [edx+FRAME_COUNT],eax
        mov     eax,fs:[HANDLER_CHAIN]
        mov     [edx+FRAME_LINK],eax
        mov     fs:[HANDLER_CHAIN],edx
        pop     edx
        ret

; EAX is the frame's link.
@__ExitExceptBlock:
        mov     fs:[HANDLER_CHAIN],eax
        ret

_TEXT   ends
        end

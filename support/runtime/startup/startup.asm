; The start-up object of every kind of image. It is assembled with /DWINDOWS for a program that has WinMain, with /DDLL
; for a DLL, and with /DWIDE when the entry function takes wide strings.

        .386p
        model   flat

        extrn   __run_init_table:near, __run_exit_table:near
        public  __start

_TEXT   segment dword public use32 'CODE'

ifdef DLL

PROCESS_DETACH  equ 0
PROCESS_ATTACH  equ 1

        extrn   DllEntryPoint:near

; The DLL's own function runs after its start-up functions and before its exit functions.
__start proc near
        push    ebp
        mov     ebp,esp
        cmp     dword ptr [ebp+12],PROCESS_ATTACH
        jne     notify
        call    __run_init_table
notify: push    dword ptr [ebp+16]
        push    dword ptr [ebp+12]
        push    dword ptr [ebp+8]
        call    DllEntryPoint
        cmp     dword ptr [ebp+12],PROCESS_DETACH
        jne     done
        call    __run_exit_table
done:   leave
        ret     12
__start endp

else

HANDLER_CHAIN   equ 0
SHOW_DEFAULT    equ 10

        extrn   _atexit:near, _exit:near

ifdef WIDE
CHARACTER_SIZE  equ 2
else
CHARACTER_SIZE  equ 1
endif

__start proc near
        xor     ebp,ebp                 ; ends the chain of frames for a debugger
        mov     dword ptr fs:[HANDLER_CHAIN],-1
        finit                           ; extended precision, all exceptions masked
        push    offset __run_exit_table
        call    _atexit
        call    __run_init_table
        call    call_entry_function
        push    eax
        call    _exit
__start endp

ifdef WINDOWS

        extrn   ___get_argument_text:near, __image_base:near
ifdef WIDE
        extrn   wWinMain:near
entry_function equ wWinMain
else
        extrn   WinMain:near
entry_function equ WinMain
endif

call_entry_function proc near
        push    CHARACTER_SIZE
        call    ___get_argument_text
        pop     ecx
        push    SHOW_DEFAULT
        push    eax
        push    0
        push    offset __image_base
        call    entry_function
        ret
call_entry_function endp

else

        extrn   ___get_main_arguments:near
ifdef WIDE
        extrn   _wmain:near
entry_function equ _wmain
else
        extrn   _main:near
entry_function equ _main
endif

call_entry_function proc near
        sub     esp,12                  ; argc, argv, envp
        mov     eax,esp
        push    CHARACTER_SIZE
        push    eax
        call    ___get_main_arguments
        add     esp,8
        call    entry_function
        add     esp,12
        ret
call_entry_function endp

endif
endif

_TEXT   ends
        end

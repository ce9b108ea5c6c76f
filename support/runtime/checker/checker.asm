; The routines that code compiled with the memory checks calls. Each removes its arguments and keeps all registers,
; the flags and the x87 stack. They judge nothing themselves: a program that wants to see the calls stores a function in
;
;     void (__cdecl *_QG_observer)(const char *routine, int count, const unsigned *arguments);
;
; which gets the routine's name without "_QG_" and its arguments, the last one pushed first.

        .386p
        model   flat

X87_STATE_SIZE  equ 108

        public  __QG_observer
        public  _QG_A_BP, _QG_LA_BP, _QG_GA_BP, _QG_A_BPXSY, _QG_LA_BPXSY
        public  _QG_A_PY, _QG_A_PXSY, _QG_LA_OY, _QG_LA_POY, _QG_LA_OXSY
        public  _QG_LA_POXSY, _QG_GA_GY, _QG_GA_GXSY, _QG_DA_BEP, _QG_LDA_BEP
        public  _QG_DA_BEPXSY, _QG_LDA_BEPXSY, _QG_D_EP, _QG_DA_EPY, _QG_DA_EPXSY
        public  _QG_LDA_EOY, _QG_LDA_EPOY, _QG_LDA_EOXSY, _QG_LDA_EPOXSY, _QG_GDA_EGY
        public  _QG_GDA_EGXSY, _QG_A_PD, _QG_A_PQ, _QG_DESC, _QG_THIS
        public  _QG_DTORTHIS, _QG_INTR_STRCPY

_DATA   segment dword public use32 'DATA'
__QG_observer   dd 0
_DATA   ends

_TEXT   segment dword public use32 'CODE'

; Each routine is a call of this, followed by its argument count and name. The observer is taken away while it runs, so
; it may be compiled with the checks too.
observe proc near
        pushfd
        pushad
        mov     ebp,esp
        mov     esi,[ebp+36]
        movzx   edi,byte ptr [esi]
        mov     ebx,__QG_observer
        test    ebx,ebx
        jz      return
        mov     __QG_observer,0
        sub     esp,X87_STATE_SIZE
        fnsave  [esp]
        cld
        lea     eax,[ebp+44]
        inc     esi
        push    eax
        push    edi
        push    esi
        call    ebx
        frstor  [esp+12]
        mov     __QG_observer,ebx
        mov     esp,ebp

; The return address moves over the first argument, and its new place is left for the `pop esp`.
return: mov     eax,[ebp+40]
        lea     edx,[ebp+40+4*edi]
        mov     [edx],eax
        mov     [ebp+36],edx
        popad
        popfd
        pop     esp
        ret
observe endp

_QG_A_BP:        call observe
                 db 2,'A_BP',0
_QG_LA_BP:       call observe
                 db 2,'LA_BP',0
_QG_GA_BP:       call observe
                 db 2,'GA_BP',0
_QG_A_BPXSY:     call observe
                 db 5,'A_BPXSY',0
_QG_LA_BPXSY:    call observe
                 db 5,'LA_BPXSY',0
_QG_A_PY:        call observe
                 db 2,'A_PY',0
_QG_A_PXSY:      call observe
                 db 4,'A_PXSY',0
_QG_LA_OY:       call observe
                 db 2,'LA_OY',0
_QG_LA_POY:      call observe
                 db 3,'LA_POY',0
_QG_LA_OXSY:     call observe
                 db 4,'LA_OXSY',0
_QG_LA_POXSY:    call observe
                 db 5,'LA_POXSY',0
_QG_GA_GY:       call observe
                 db 2,'GA_GY',0
_QG_GA_GXSY:     call observe
                 db 4,'GA_GXSY',0
_QG_DA_BEP:      call observe
                 db 3,'DA_BEP',0
_QG_LDA_BEP:     call observe
                 db 3,'LDA_BEP',0
_QG_DA_BEPXSY:   call observe
                 db 6,'DA_BEPXSY',0
_QG_LDA_BEPXSY:  call observe
                 db 6,'LDA_BEPXSY',0
_QG_D_EP:        call observe
                 db 2,'D_EP',0
_QG_DA_EPY:      call observe
                 db 3,'DA_EPY',0
_QG_DA_EPXSY:    call observe
                 db 5,'DA_EPXSY',0
_QG_LDA_EOY:     call observe
                 db 3,'LDA_EOY',0
_QG_LDA_EPOY:    call observe
                 db 4,'LDA_EPOY',0
_QG_LDA_EOXSY:   call observe
                 db 5,'LDA_EOXSY',0
_QG_LDA_EPOXSY:  call observe
                 db 6,'LDA_EPOXSY',0
_QG_GDA_EGY:     call observe
                 db 3,'GDA_EGY',0
_QG_GDA_EGXSY:   call observe
                 db 5,'GDA_EGXSY',0
_QG_A_PD:        call observe
                 db 2,'A_PD',0
_QG_A_PQ:        call observe
                 db 2,'A_PQ',0
_QG_DESC:        call observe
                 db 1,'DESC',0
_QG_THIS:        call observe
                 db 2,'THIS',0
_QG_DTORTHIS:    call observe
                 db 2,'DTORTHIS',0
_QG_INTR_STRCPY: call observe
                 db 2,'INTR_STRCPY',0

_TEXT   ends
        end

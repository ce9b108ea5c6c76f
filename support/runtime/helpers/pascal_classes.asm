; The life of an object of a Pascal-family class. The compiler calls these from the outermost constructor and
; destructor with the object in EAX and the outermost-call flag in DL.

        .386p
        model   flat

; The class record lies before the virtual table, and ends with the root class's own virtual functions.
CLASS_DYNAMIC_TABLE     equ -48
CLASS_PARENT            equ -36
AFTER_CONSTRUCTION      equ -28
BEFORE_DESTRUCTION      equ -24
NEW_INSTANCE            equ -12
FREE_INSTANCE           equ -8

        public  __ClassCreate, __AfterConstruction, __BeforeDestruction, __ClassDestroy

_TEXT   segment dword public use32 'CODE'

; Takes the class in EAX and gives a new object. Keeps the other argument registers.
__ClassCreate proc near
        push    edx
        push    ecx
        call    dword ptr [eax+NEW_INSTANCE]
        pop     ecx
        pop     edx
        ret
__ClassCreate endp

__AfterConstruction proc near
        push    eax
        mov     edx,[eax]
        call    dword ptr [edx+AFTER_CONSTRUCTION]
        pop     eax
        ret
__AfterConstruction endp

; Keeps all argument registers.
__BeforeDestruction proc near
        test    dl,dl
        jle     done
        push    eax
        push    edx
        push    ecx
        mov     edx,[eax]
        call    dword ptr [edx+BEFORE_DESTRUCTION]
        pop     ecx
        pop     edx
        pop     eax
done:   ret
__BeforeDestruction endp

__ClassDestroy proc near
        mov     edx,[eax]
        jmp     dword ptr [edx+FREE_INSTANCE]
__ClassDestroy endp

_TEXT   ends
        end

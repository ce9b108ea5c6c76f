; The life of an object of a Pascal-family class. The compiler calls these from the outermost constructor and
; destructor with the object in EAX and the outermost-call flag in DL.

        .386p
        model   flat

        extrn   ___new_instance:near, ___free_instance:near
        public  __ClassCreate, __AfterConstruction, __BeforeDestruction, __ClassDestroy

_TEXT   segment dword public use32 'CODE'

; Takes the class in EAX and gives a new object. Keeps the other argument registers.
__ClassCreate proc near
        push    edx
        push    ecx
        push    eax
        call    ___new_instance
        pop     ecx
        pop     ecx
        pop     edx
        ret
__ClassCreate endp

; A class library may replace these two, to tell its objects. They keep all argument registers.
__AfterConstruction:
__BeforeDestruction:
        ret

__ClassDestroy proc near
        push    eax
        call    ___free_instance
        pop     ecx
        ret
__ClassDestroy endp

_TEXT   ends
        end

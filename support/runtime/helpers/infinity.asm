; The value of HUGE_VAL.

        .386p
        model   flat

        public  ___infinity

_DATA   segment dword public use32 'DATA'
___infinity     dq 7FF0000000000000h
_DATA   ends
        end

; Names that compiled code mentions without needing what they once stood for. The start-up code always passes the
; arguments and the environment, and the stack base is read through FS.

        .386p
        model   flat

        public  __setargv__, __setenvp__, ___StackBase

_DATA   segment dword public use32 'DATA'
__setargv__     label dword
__setenvp__     label dword
___StackBase    dd 0
_DATA   ends
        end

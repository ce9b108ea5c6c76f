; Calls the DLL through its thunk and through GetProcAddress, and returns its variable.
        extrn   _bump:near, _count:dword, _puts:near
        extrn   LoadLibraryA:near, GetProcAddress:near, FreeLibrary:near
        ?debug  C FB04065F636F756E7401000000    ; _count is imported data
        public  _main
_DATA   segment dword public use32 'DATA'
dll     db      "COUNTER",0
bump    db      "_bump",0
text    db      "main",0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
_main:  call    _bump
        push    offset dll
        call    LoadLibraryA
        push    eax
        push    offset bump
        push    eax
        call    GetProcAddress
        call    eax
        call    FreeLibrary                     ; the program's own reference remains
        call    _bump
        push    offset text
        call    _puts
        pop     ecx
        mov     eax,_count
        mov     eax,[eax]
        ret
_TEXT   ends
        end

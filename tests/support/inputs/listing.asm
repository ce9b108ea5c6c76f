	.386p
	ifdef ??version
	if    ??version GT 500H
	.mmx
	endif
	endif
	model flat
	ifndef	??version
	?debug	macro
	endm
	endif
	?debug	S "unit.cpp"
	?debug	T "unit.cpp"
_TEXT	segment dword public use32 'CODE'
_TEXT	ends
_DATA	segment dword public use32 'DATA'
_DATA	ends
_BSS	segment dword public use32 'BSS'
_BSS	ends
DGROUP	group	_BSS,_DATA
_BSS	segment dword public use32 'BSS'
	align	4
$abcdefgh	label	byte
	db	100000	dup(?)
_BSS	ends
_TEXT	segment dword public use32 'CODE'
_f	proc	near
?live1@0:
	?debug L 3
	mov       eax,dword ptr [+_imported]
	push      offset text
?live1@16: ; EAX = p
	call      offset @@h$qv
	jne       short @1
	jmp       offset @@g$qv
@1:
	ret 
_f	endp
@g$qv	segment virtual
	align	2
@@g$qv	proc	near
	?debug	T "unit.h"
	?debug L 7
	mov       byte ptr [+$abcdefgh+99999],1
	ret 
@@g$qv	endp
@g$qv	ends
_TEXT	ends
_DATA	segment dword public use32 'DATA'
s@	label	byte
	;	s@+0:
	db	"a;b",10,0
_DATA	ends
$$QSYMS	segment byte public use32 'DEBSYM'
	df	_f
	dd	?patch1
$$QSYMS	ends
?patch1	equ	@1-_f
text	equ	s@+2
	publicdll	_f
@@h$qv	equ	@h$qv
	extrn	@h$qv:near
	?debug	C FB04095F696D706F7274656401000000
	extrn	_imported:dword
	?debug	C 9F6D
	?debug	D "unit.cpp" 23962 27365
	end

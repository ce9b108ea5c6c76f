; An object whose virtual table another module defines, as under -V0.
	.386p
	model flat
	extrn	@Shape@3:byte
	public	_foreign_shape
_DATA	segment dword public use32 'DATA'
_foreign_shape	label	dword
	dd	@Shape@3+12
_DATA	ends
	end

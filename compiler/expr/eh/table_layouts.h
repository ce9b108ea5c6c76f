// The frames and tables through which compiled code and the run-time library meet. Both sides include this file, so
// it keeps to the language that our own compiler accepts. Addresses are 32 bits; a "frame offset" counts from the EBP
// of the function.
//
// The count invariant. An object is worth one unit for each destructor body that its destruction runs. Its units are
// ordered as they are built: virtual bases (each without its own virtual bases), direct bases, members, and last one
// for the object's own body; an array's go element by element. Wherever an exception can arise, the frame's count is
// the sum of the units built of the function's live objects. The compiler stores absolute counts, and a function only
// ever counts its own objects: a constructor or destructor has entries of its own for the pieces of `*this`, and the
// caller counts the whole object once the constructor has returned and until it calls the destructor. The array
// helpers likewise clean up by themselves and leave the count alone.
//
// Unwinding goes from the frame's context along the `outer` links. In a cleanup region, count - base units of its run
// of entries are alive, from the first entry on (none if that is negative). They die in reverse order: a whole object
// by its destructor, a partly covered one piece by piece through its descriptor. The count then becomes
// min(count, base).
#ifndef QZ_TABLE_LAYOUTS_H
#define QZ_TABLE_LAYOUTS_H

namespace qz {
namespace layout {

// The exception frame. The set-up helpers get the context table in EAX, fill in the fields up to the context index
// (0), clear the abnormal-termination flag and the count, and link the frame.
enum FrameField {
    frame_link = 0,
    frame_handler = 4,
    frame_context_table = 8,
    frame_stack_pointer = 12,
    frame_context_index = 16,        // 16 bits; the byte offset of an entry of the context table, 0 for none
    frame_abnormal_termination = 18, // 16 bits
    frame_exception_code = 20,
    frame_exception_info = 24,
    frame_count = 28, // under -xdg: what the global count was when the function started
    frame_pascal_byte = 32,
    frame_size = 33
};

// The context table starts with the address of the throw list (descriptors up to a null; 0 without an exception
// specification) and the frame offset of the frame. An entry is a 16-bit outer index, a 16-bit kind and two words.
enum ContextTable { first_context_index = 8, context_entry_size = 12, handler_index_step = 8 };

// The index is set to the entry's outer index before a `__finally` body or an `__except` handler is entered.
//
// Compiled code leaves a catch handler or a `__finally`-guarded block early with _Local_unwind(frame, index), which
// unwinds to that index, or _Return_unwind(frame), which unwinds to 0 and unlinks the frame. It has already destroyed
// its own objects and lowered the count. _CatchCleanup() ends the newest running handler of the thread and sets its
// frame's index to the outer one.
enum ContextKind {
    context_finally = 0,         // 0; the body, called with the abnormal-termination flag set
    context_filter = 1,          // the filter, called with the function's EBP, result in EAX; the handler
    context_constant_filter = 2, // the filter's value; the handler
    context_try = 3,             // the catch table; then an entry of the next kind, whose index is the handlers'
    context_handler = 4,         // a catch handler is running: leaving it destroys its parameter and the exception
    context_cleanup = 5          // the base count; the run in the destructor table
};

// The catch table starts with the frame offset of the area in which the handler finds its parameter (0: none) and the
// area's size. Each handler then has five words, and a null follows the last: its code, the descriptor of the caught
// type (0 for `...`), these flags, and the type's copy constructor with its call flags. For a reference, the descriptor
// is that of the referred type and the area receives the object's address. The qualifiers of what a pointer points to
// are in the pointer's descriptor.
enum HandlerFlag { handler_const = 0x1, handler_volatile = 0x2, handler_by_reference = 0x80 };

// The library copies the thrown object to storage of its own (with the copy constructor, or bytewise without one); the
// operand stays the thrower's. A Pascal-family object is not copied: its address is what is thrown.
enum ThrowFlag { throw_null_constant = 0x1 };

// An entry of the destructor table is three words: a descriptor, these flags, and a frame offset. A null descriptor
// ends a run. The entry's units are those of its descriptor's type, unless a flag says otherwise.
enum EntryFlag {
    entry_through_pointer = 0x1,     // the variable points to the object; skip the entry's units when it is null
    entry_free_memory = 0x2,         // one unit: free the block by the class's `operator delete`, else the global one
    entry_local = 0x4,               // always set
    entry_global_delete = 0x8,       // with entry_free_memory: always the global one
    entry_result_object = 0x10,      // for information
    entry_only_virtual_bases = 0x20, // the units of the virtual bases alone
    entry_array = 0x40,              // with entry_free_memory: `operator delete[]`; the pointer is the block's start
    entry_no_virtual_bases = 0x80,   // the units without the virtual bases; never fully covered
    entry_pascal_object = 0x400,     // for information
    entry_count_in_thread = 0x1000,  // -xdg: the count is the word below the stack base, less the frame's count
    entry_count_in_variable = 0x2000 // -xdg: it is *_DestructorCountPtr, less the frame's count
};

// How the library calls a member. `this` comes first, except that the Pascal convention pushes it last. A constructor
// of a class with virtual bases then takes 0; a destructor takes its mode, 2 for a complete object and 0 for a base.
enum CallFlag {
    call_convention = 0x7, // 1 cdecl, 2 pascal, 3 fastcall, 5 stdcall
    call_free_block = 0x8,
    call_counted = 0x10,
    call_this_first = 0x40, // a Pascal member of a class compiled with -Vp
    call_fast_this = 0x80,
    call_takes_size = 0x100, // an `operator delete` with a second parameter
    call_count_word = 0x200,
    call_virtual_bases = 0x1000
};

// A descriptor starts with the type's size, a 16-bit word of these flags and the 16-bit offset of its name. A pointer
// or reference adds the target's descriptor; an array the descriptor of its innermost element and their number.
enum DescriptorKind {
    descriptor_class = 0x1,
    descriptor_extended = 0x2,
    descriptor_pointer = 0x10,
    descriptor_reference = 0x20,
    descriptor_to_void = 0x40,
    descriptor_to_derived_class = 0x80, // of a pointer or reference
    descriptor_unnamed = 0x80,          // of a class or enumeration
    descriptor_to_const = 0x100,
    descriptor_to_volatile = 0x200,
    descriptor_array = 0x400
};

// A class adds the offset of its table pointer (-1: none) and a word of these flags; with any of the first four it is
// extended by the fields of ClassField.
enum ClassTrait {
    class_has_constructors = 0x1,
    class_has_destructor = 0x2,
    class_has_bases = 0x4,
    class_has_virtual_bases = 0x8,
    class_is_polymorphic = 0x10,
    class_has_virtual_destructor = 0x20,
    class_has_type_information = 0x40,
    class_is_pascal = 0x80
};

// A list is found by its 16-bit offset and ends with a null. A base is a descriptor, an offset and its flags; for a
// virtual base the offset is that of the pointer to it (-1 if the class holds none). A member is a descriptor and an
// offset.
enum ClassField {
    simple_class_size = 16,
    class_base_list = 16,
    class_virtual_base_list = 18, // all of them, in the order of construction
    class_delete = 20,
    class_delete_flags = 24,
    class_array_delete_flags = 26,
    class_array_delete = 28,
    extended_class_size = 32, // what follows is there only with a destructor
    class_units = 32,
    class_units_without_virtual_bases = 36,
    class_destructor = 40,
    class_destructor_flags = 44,
    class_member_list = 46,
    destructible_class_size = 48,
    base_entry_size = 12
};

enum BaseFlag {
    base_private = 1,
    base_protected = 2,
    base_public = 3,
    base_virtual = 0x4,
    base_indirect = 0x8 // reached through another base, whose own list has the access
};

// With run-time type information a virtual table starts with the class's descriptor, and two words precede the slots
// of each part: the offset of its subobject in the complete object, and the size of the parts before it. The
// descriptor's address therefore lies at: table pointer - 12 - that size.
enum VirtualTable { table_descriptor_size = 4, table_part_header_size = 8 };

} // namespace layout
} // namespace qz

#endif

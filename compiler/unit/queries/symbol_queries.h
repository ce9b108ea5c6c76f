// What the back end asks of the front end beyond the plain fields of its records: the questions whose answers follow a
// named constant to its storage, depend on the function being compiled, or make a symbol.
#pragma once

#include "compiler/backend/object/segment_id.h"
#include "compiler/decl/symbols/symbol.h"

#include <string_view>

namespace qz {

// The kind that the back end works with: no plain `char`, `wchar_t`, `bool` or enumeration, and a closure as a class.
TypeKind backend_type_kind(const TypeRecord* type);

// The same for the symbol's type, or for its innermost element type.
TypeKind symbol_backend_type_kind(const SymbolRecord* symbol);

// The size as far as it is known by now: 0 for an incomplete type, without a message.
int32_t known_size(const TypeRecord* type);

// The size of a class as a subobject, without its virtual bases.
uint32_t class_data_size(const TypeRecord* type);

bool can_pass_struct_in_register(const TypeRecord* type);

// The kind of the symbol's storage; a class member counts as `global` when it is defined here, else as `external`.
SymbolKind symbol_linkage_class(const SymbolRecord* symbol);

// The default data segment where a static object has been given none.
SegmentId symbol_segment(const SymbolRecord* symbol);

// Stores the leaf of a function or static object, and has the object writer visit the symbol.
void attach_object_name(SymbolRecord* symbol, backend::BackendNode* leaf);

void set_symbol_place(SymbolRecord* symbol, SegmentId segment, uint32_t offset);

// Where a local ends up. `register_key` is the number that the pseudo registers have.
void set_symbol_offset(SymbolRecord* symbol, int32_t frame_offset);
void set_symbol_register(SymbolRecord* symbol, int register_key);

// Empty for an unnamed symbol.
std::string_view symbol_name_or_default(const SymbolRecord* symbol);

bool is_this_symbol(const SymbolRecord* symbol);
bool is_ocl_class_constructor(const SymbolRecord* function);
bool is_ocl_class_destructor(const SymbolRecord* function);

// Of the function being compiled.
SymbolRecord* current_this_symbol();
bool current_function_is_destructor();

// Null, with one E2460 for the whole compile, unless both -x and -xd are on.
SymbolRecord* function_eh_frame_symbol();

// Whether the function being compiled has that variable, which the unwinder finds its frame by.
bool function_has_eh_frame();

// Where in that variable the constructor of a Pascal-family class keeps its outermost-call flag.
constexpr int32_t eh_frame_ctor_offset = 32;

// "s@", from which the string literals are addressed.
SymbolRecord* default_data_symbol();

// Functions that only generated code knows of. A run-time routine is named like a C function, a raw one with "@".
SymbolRecord* declare_generated_static(std::string_view name);
SymbolRecord* declare_runtime_extern(std::string_view name);
SymbolRecord* declare_runtime_extern_raw(std::string_view name);

// W8004 at `line`, or at the current line for 0. Silent for temporaries and constants.
void warn_assigned_never_used(SymbolRecord* variable, uint32_t line);

} // namespace qz

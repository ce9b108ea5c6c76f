// The functions and variables of the run-time library that generated code refers to. They are declared at the start of
// every unit; those that only C++ needs are null in C.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/header_roots.h"

namespace qz {

struct RuntimeSymbols {
    TypeRecord* void_pointer = nullptr;
    TypeRecord* char_pointer = nullptr;
    TypeRecord* char_pointer_pointer = nullptr;
    TypeRecord* void_function = nullptr;    // void ()
    TypeRecord* default_function = nullptr; // int (), without a prototype: the type of an undeclared function
    TypeRecord* emit_function = nullptr;    // void (...): the type of __emit__
    TypeRecord* exception_frame_type = nullptr;

    // Opaque structures of 4, 8 and 12 bytes, into which member pointers and closures are lowered.
    TypeRecord* one_word_record = nullptr;
    TypeRecord* two_word_record = nullptr;
    TypeRecord* three_word_record = nullptr;

    SymbolRecord* frame_pointer = nullptr; // _EBP
    SymbolRecord* stack_pointer = nullptr; // _ESP

    SymbolRecord* operator_new = nullptr;
    SymbolRecord* operator_array_new = nullptr;
    SymbolRecord* operator_delete = nullptr;
    SymbolRecord* operator_array_delete = nullptr;
    SymbolRecord* vector_new_ldtc = nullptr;
    SymbolRecord* vector_vnew_ldtc = nullptr;
    SymbolRecord* vector_delete_ldtc = nullptr;
    SymbolRecord* vector_new = nullptr;
    SymbolRecord* vector_vnew = nullptr;
    SymbolRecord* vector_delete = nullptr;
    SymbolRecord* vector_delete_counted = nullptr;
    SymbolRecord* vector_apply = nullptr;
    SymbolRecord* vector_vapply = nullptr;
    SymbolRecord* vector_apply_ldtc = nullptr; // also takes the destructor, for when a copy constructor throws
    SymbolRecord* pure_error = nullptr;
    SymbolRecord* register_exit_routine = nullptr; // atexit, by a name that no source declares
    SymbolRecord* cast_memptr = nullptr;
    SymbolRecord* find_dynamic_method = nullptr; // System@FindDynaInst
    SymbolRecord* get_type_info = nullptr;
    SymbolRecord* dynamic_cast_helper = nullptr;
    SymbolRecord* dynamic_cast_ocl_reference = nullptr;
    SymbolRecord* dynamic_cast_ocl_pointer = nullptr;

    SymbolRecord* destructor_count_pointer = nullptr;
    SymbolRecord* hidden_destructor_count = nullptr; // <_DestructorCount>
    SymbolRecord* destructor_count = nullptr;
    SymbolRecord* get_polymorphic_count = nullptr; // __GetPolymorphicDTC
    SymbolRecord* throw_exception = nullptr;       // _ThrowException under -xdg, else _ThrowExceptionLDTC
    SymbolRecord* rethrow_exception = nullptr;
    SymbolRecord* catch_cleanup = nullptr;

    // In both languages, but for the first, which only C has.
    SymbolRecord* abnormal_termination = nullptr;
    SymbolRecord* exception_list = nullptr;
    SymbolRecord* stack_base = nullptr;
    SymbolRecord* get_tls = nullptr; // __System__GetTls
    SymbolRecord* exception_info = nullptr;
    SymbolRecord* exception_code = nullptr;
    SymbolRecord* local_unwind = nullptr;
    SymbolRecord* return_unwind = nullptr;
    SymbolRecord* exception_handler = nullptr;
    SymbolRecord* init_except_block = nullptr; // __InitExceptBlock under -xdg, else __InitExceptBlockLDTC
    SymbolRecord* exit_except_block = nullptr;
    SymbolRecord* tls_array = nullptr;
    SymbolRecord* tls_index = nullptr;

    SymbolRecord* string_pool = nullptr; // "s@"; its segment is the pool's

    void visit_roots(RootVisitor& visit)
    {
        visit(void_pointer, char_pointer, char_pointer_pointer, void_function, default_function, emit_function,
              exception_frame_type, one_word_record, two_word_record, three_word_record, frame_pointer, stack_pointer,
              operator_new, operator_array_new, operator_delete, operator_array_delete, vector_new_ldtc,
              vector_vnew_ldtc, vector_delete_ldtc, vector_new, vector_vnew, vector_delete, vector_delete_counted,
              vector_apply, vector_vapply, vector_apply_ldtc, pure_error, register_exit_routine, cast_memptr,
              find_dynamic_method, get_type_info, dynamic_cast_helper, dynamic_cast_ocl_reference,
              dynamic_cast_ocl_pointer, destructor_count_pointer, hidden_destructor_count, destructor_count,
              get_polymorphic_count, throw_exception, rethrow_exception, catch_cleanup, abnormal_termination,
              exception_list, stack_base, get_tls, exception_info, exception_code, local_unwind, return_unwind,
              exception_handler, init_except_block, exit_except_block, tls_array, tls_index, string_pool);
    }
};

extern RuntimeSymbols runtime_symbols;

// The intrinsics, the string pool and the default function types: what exists as soon as the output is open.
void declare_intrinsics();

// Everything else that the unit's language needs. A second call does nothing.
void declare_runtime_helpers();

} // namespace qz

// What the IDE holds of the compiler's records while it browses: handles. A handle is the address of a symbol record,
// of a type record with bit 0 set, or of a function parameter with bit 1 set; records are aligned to four bytes, so the
// two low bits are free for the tag. Every handle that the exports give out is noted, and a handle that was not given
// out in this compile decodes to nothing, so the host cannot make the compiler read memory that it does not own.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz::browse {

using Handle = uintptr_t;

struct HandleTarget {
    SymbolRecord* symbol = nullptr;
    TypeRecord* type = nullptr;
    ParameterNode* parameter = nullptr;

    bool empty() const { return !symbol && !type && !parameter; }
};

// Each notes the handle as given out; null gives 0.
Handle symbol_handle(SymbolRecord* symbol);
Handle type_handle(TypeRecord* type);
Handle parameter_handle(ParameterNode* parameter);

// Empty for 0 and for a handle that was not given out since the compile began.
HandleTarget decode_handle(Handle handle);

// The symbol of a symbol handle; null for any other handle.
SymbolRecord* handle_symbol(Handle handle);

// The record that the host was given by address counts as given out as well.
void accept_record_fields(TypeRecord* type, SymbolRecord* symbol);

// At the start of a compile: the records of the last one are gone.
void forget_handles();

} // namespace qz::browse

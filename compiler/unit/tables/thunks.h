// Thunks: small functions that the compiler puts between a caller and a member that it cannot call as it stands.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

// What a virtual-call thunk depends on. Members that agree in all of it share one thunk, whose link name spells it.
struct VcallKey {
    int32_t vptr_offset;
    int32_t index; // the slot's byte offset plus 1, or the negative index of a dynamic method
    int32_t this_offset;
    uint8_t convention;
    bool fast_this;
    bool dynamic;

    bool operator==(const VcallKey&) const = default;
};

// The function that a pointer to the virtual member holds.
SymbolRecord* make_vcall_thunk(SymbolRecord* member);

// Null for a symbol that is no such thunk.
const VcallKey* vcall_thunk_key(const SymbolRecord* thunk);

enum class ThunkedConstructor : bool { default_constructor, copy_constructor };

// A constructor that supplies the default arguments of another, for the run-time library to call.
SymbolRecord* make_default_ctor_thunk(SymbolRecord* constructor, ThunkedConstructor kind);

// Generates the thunks of both kinds that have been asked for since the last call. False when there were none.
bool generate_pending_thunks();

// Where `this` lies among the member's stack arguments, in bytes.
int32_t this_argument_offset(const SymbolRecord* member);

} // namespace qz

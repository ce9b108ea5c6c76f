// Thunks: small functions that the compiler puts between a caller and a member that it cannot call as it stands.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

struct VtableEntry;

// Makes the thunks of one virtual table, which lead from a base's part to an overrider in a derived class.
class AdjustorThunks {
public:
    explicit AdjustorThunks(SymbolRecord* table) : table_(table) {}

    SymbolRecord* generate(const VtableEntry& entry);

private:
    int32_t segment();

    SymbolRecord* table_;
    int32_t segment_ = 0; // made for the first thunk
};

// The function that a pointer to the virtual member holds.
SymbolRecord* make_vcall_thunk(SymbolRecord* member);

enum class ThunkedConstructor : bool { default_constructor, copy_constructor };

// A constructor that supplies the default arguments of another, for the run-time library to call.
SymbolRecord* make_default_ctor_thunk(SymbolRecord* constructor, ThunkedConstructor kind);

// Generates the thunks of both kinds that have been asked for since the last call. False when there were none.
bool generate_pending_thunks();

// Where `this` lies among the member's stack arguments, in bytes.
int32_t this_argument_offset(const SymbolRecord* member);

} // namespace qz

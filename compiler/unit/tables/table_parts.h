// The parts of a virtual table, and what their slots hold.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>
#include <vector>

namespace qz {

struct ClassBaseNode;

// One base subobject of a complete object, or that object itself.
struct Subobject {
    TypeRecord* type;
    uint32_t offset;                   // in the complete object
    int derived;                       // the index of the subobject that it is a direct base of, or -1
    const ClassBaseNode* virtual_base; // the one that it lies in, or null
    bool has_table_pointer;            // of its own
};

// The object, its non-virtual bases depth first, then each virtual base in the same way. Those with a table pointer are
// the parts of the table, in its order.
std::vector<Subobject> list_subobjects(TypeRecord* class_type);

struct VtableEntry {
    SymbolRecord* function;                 // the final overrider
    int32_t adjustment = 0;                 // of `this`
    int32_t displacement = 0;               // if not 0: how far before `this` a word lies that is to be added too
    TypeRecord* converted_result = nullptr; // what the caller expects, where the overrider's result has another address

    // If set, the adjusted `this` is the object of the table's class, and the overrider lies at `offset_in_base` of
    // this virtual base, which may be anywhere while that object is itself a base under construction.
    TypeRecord* virtual_base = nullptr;
    int32_t offset_in_base = 0;
};

// The functions that the slots of each part hold. The thunks among them are generated.
using PartSlots = std::vector<SymbolRecord*>;
std::vector<PartSlots> fill_table_parts(SymbolRecord* table, const std::vector<Subobject>& subobjects);

} // namespace qz

// Destructor counting: how a function tells the unwinder which of its objects exist.
//
// An object is worth one unit for each destructor body that its destruction runs. The invariant is that, wherever an
// exception can arise, the count in the exception frame is the sum of the units built of all live objects of the
// function, and the frame's context index names a region from which the chain of outer contexts lists those objects,
// newest first. The unwinder takes the entries that the count covers in reverse order, and destroys a partly covered
// object piece by piece through its type descriptor.
//
// Nobody computes counts while parsing. Trees only carry markers (O_DTC_EXPR) that say where an object's life begins
// and ends; the lowering meets them in execution order, keeps the list of live objects, and stores absolute counts. A
// jump therefore needs no adjustment beyond its destructor calls, and a callee never touches its caller's count.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

// The flags of a marker. Those of the low word also describe the object in the destructor table (table_layouts.h).
enum class DtorFlag : uint32_t {
    through_pointer = 0x1,      // the marker's object is a pointer to the real one; a null pointer stands for none
    free_memory = 0x2,          // unwinding frees the block and destroys nothing
    local = 0x4,                // the table has a frame offset for it
    global_delete = 0x8,        // with free_memory: the class's own `operator delete` is passed over
    result_object = 0x10,       // the function's result, built while locals are still to be destroyed
    only_virtual_bases = 0x20,  // the first part of an object under construction or destruction
    array = 0x40,               // with free_memory: the block came from `operator new[]`
    no_virtual_bases = 0x80,    // the second part of such an object
    pascal_object = 0x400,      // of a Pascal-family class
    count_in_thread = 0x1000,   // the count is the word below the stack base, less the frame's
    count_in_variable = 0x2000, // the count is *_DestructorCountPtr, less the frame's

    // What a marker says. Without any of these: the object is alive once the operand has run.
    partly_built = 0x10000,  // once the operand has run, `count` of the object's units are alive
    ends_life = 0x20000,     // the object is no longer the unwinder's business when the operand starts
    never_returns = 0x40000, // no object: what the operand leaves alive is the unwinder's to destroy
};
QZ_FLAGS(DtorFlag);
using DtorFlags = Flags<DtorFlag>;

// The units of an object of the type, arrays multiplied out; 0 when it needs no destruction.
int32_t dtor_count_of_type(const TypeRecord* type);
int32_t dtor_count_without_vbases(const TypeRecord* class_type);

// Wraps `tree` in a marker for `object`, an automatic variable or temporary. Without -xd markers only serve to put
// the destruction of temporaries in order.
ExprNode* make_dtc_expr(SymbolRecord* object, ExprNode* tree, DtorFlags flags = {}, int32_t count = 0);

// Removes the markers that begin the life of `object`, which has been replaced by something else.
ExprNode* strip_dtc_expr(const SymbolRecord* object, ExprNode* tree);

// Under -xdg: whether the count lies below the stack base, and not where `_DestructorCountPtr` points.
bool count_is_per_thread();

// The place of the count as an lvalue; the value of `_DestructorCount`.
ExprNode* dtor_count_location();

} // namespace qz

// Calls of constructors and destructors with their hidden arguments, of the array helpers of the run-time library, and
// of the `operator delete` that belongs to a destruction. Objects are given by address.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"

#include <cstdint>
#include <initializer_list>

namespace qz {

enum class ConstructionFlag : uint8_t {
    yield_object = 0x1,   // the result is the object, not the pointer that the constructor returns
    on_heap = 0x2,        // made by `new`
    pascal_checked = 0x4, // a Pascal-family construction that is not to be reported as E2459
    base_subobject = 0x8, // the virtual bases are somebody else's
};
QZ_FLAGS(ConstructionFlag);
using ConstructionFlags = Flags<ConstructionFlag>;

// Without `constructor`, one is chosen by overload resolution. `arguments` is an O_ARG list or null.
ExprNode* make_constructor_call(TypeRecord* class_type, ExprNode* address, ExprNode* arguments,
                                ConstructionFlags flags = {}, SymbolRecord* constructor = nullptr);

// The hidden argument of a destructor: bit 0 frees the memory, bit 1 destroys the virtual bases.
enum class DestructorMode : uint8_t { base_subobject = 0, complete = 2, complete_and_free = 3 };

// Calls that very destructor, virtual or not.
ExprNode* make_destructor_call(SymbolRecord* destructor, ExprNode* address, DestructorMode mode);

enum class Deletion : uint8_t { explicit_call, delete_expression, global_delete_expression };

// Destroys the object that `pointer` points to, through the virtual table if the destructor is virtual.
ExprNode* make_object_delete(TypeRecord* class_type, SymbolRecord* destructor, ExprNode* pointer, Deletion deletion);

// How the run-time library is to call a member, and what an array helper is to do besides.
enum class HelperFlag : uint32_t {
    convention = 0x7, // the code of the calling convention
    free_block = 0x8,
    counted = 0x10,    // elements already built are destroyed when a constructor throws
    this_first = 0x40, // pushed first, although the arguments go from left to right
    fast_this = 0x80,
    takes_size = 0x100,     // an `operator delete` with a second parameter
    count_word = 0x200,     // the block starts with the number of elements
    virtual_bases = 0x1000, // a constructor with the hidden virtual-base argument
};
QZ_FLAGS(HelperFlag);
using HelperFlags = Flags<HelperFlag>;

HelperFlags ctor_dtor_call_flags(const SymbolRecord* function);

// Default-constructs `count` elements; inner array bounds are part of the count. A null pointer has the helper
// allocate.
ExprNode* make_array_constructor_call(ExprNode* array_pointer, ExprNode* count, HelperFlags flags = {});

// A count of 0 has the helper read the count word. `class_delete` is the class's own `operator delete[]`, or null.
ExprNode* make_array_destructor_call(SymbolRecord* destructor, ExprNode* array_pointer, uint32_t count,
                                     HelperFlags flags = {}, SymbolRecord* class_delete = nullptr);

struct DefaultConstructor {
    SymbolRecord* constructor = nullptr;
    bool reported = false; // it is ambiguous or inaccessible, and the message has been given
};

DefaultConstructor find_default_constructor(TypeRecord* class_type, TypeRecord* access_class = nullptr);

// The class's own destructor, or null.
SymbolRecord* find_destructor(TypeRecord* class_type);

// Calls a function, or the best of its overloads.
ExprNode* make_call_va(SymbolRecord* function, std::initializer_list<ExprNode*> arguments);

// The one of a set of `operator delete` functions that takes only the pointer, else the one that also takes the size.
SymbolRecord* find_usual_operator_delete(SymbolRecord* operators);

// `operators` is a set of `operator delete` functions; `class_type` (or null) gives the size that a member may take.
ExprNode* make_operator_delete_call(SymbolRecord* operators, ExprNode* pointer, TypeRecord* class_type);
ExprNode* call_operator_delete_on_this(TypeRecord* class_type);

} // namespace qz

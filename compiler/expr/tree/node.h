// The expression tree. One record serves every kind of node, from the parser to the back end's translator.
//
// Whatever its kind, a node keeps its subtrees in `left` and `right` and nowhere else, and those two fields hold
// nothing but subtrees or null. A walker therefore needs no knowledge of kinds to reach the whole tree.
//
// Nodes come from a pool that is emptied after each top-level declaration; a tree that must live longer is saved
// (saved_tree.h). A failed expression is an error node, never null; its message has been given, and operations that
// meet one pass it on in silence.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/expr/tree/kind.h"

#include <cstdint>
#include <cstring>

namespace qz {

struct CleanupNode;
enum class DtorFlag : uint32_t;

// Real constants have the target's extended format, which is also the host's. Only the first 10 bytes count.
using Extended10 = long double;
inline constexpr int extended_real_size = 10;

enum class NodeFlag : uint32_t {
    // The low five bits are copied from the flags of a leaf's symbol.
    is_const = 0x1,
    is_volatile = 0x2,
    is_near = 0x4,
    register_hint = 0x8,
    is_far = 0x10,

    string_literal = 0x20, // the leaf of a string literal
    not_lvalue = 0x40,
    memory_class = 0x80,      // with result_temp: the value is the class object `temporary`
    this_argument = 0x100,    // the `this` of a call in the register convention
    dispatch_call = 0x400,    // an O_CALL made from a virtual call or a call through a member pointer
    allocation_call = 0x800,  // the call of `operator new` in a new-expression
    copied_argument = 0x1000, // an initializer, while the constructor that copies it is chosen
    decayed = 0x2000,         // the address of an array or function, or a promotion, that the source did not write
    not_expanded = 0x4000,    // a call or property access that is not to be expanded or marked used again
    result_temp = 0x8000,     // `temporary` receives the value
    register_class_value = 0x10000, // the sequence (T = call, T) of a class returned in registers
    pascal_construction = 0x40000,  // a Pascal-family object constructed without `new`
    evaluator_string = 0x80000,     // a string literal to be placed in the program under test
    saved_leaf = 0x100000,          // an O_TEMPLATE that names its parameter by `template_parameter`
    dependent = 0x200000,           // the value depends on a template parameter
    adl_only = 0x400000,            // a called name that only argument-dependent lookup may find
    adl_pending = 0x800000,         // a called name that argument-dependent lookup has yet to see
    has_template_args = 0x4000000,  // the name was followed by a template argument list, possibly empty
    address_taken = 0x8000000,      // an O_OVL_FLD written with `&`
    non_virtual = 0x10000000,       // an O_MEM_FUNC, O_CLOSURE or O_OVL_CLS bound without the virtual table
    overload_set = 0x40000000,      // an O_MEM_FUNC whose function is still to be chosen from its overloads
    fast_this = 0x20000000,         // with dispatch_call: the class passes `this` in a register
};
QZ_FLAGS(NodeFlag);
using NodeFlags = Flags<NodeFlag>;

inline constexpr NodeFlags node_qualifier_flags = NodeFlag::is_const | NodeFlag::is_volatile;

// The flags of a construction whose value is the class object in `temporary`.
inline constexpr NodeFlags constructed_temporary_flags = NodeFlag::result_temp | NodeFlag::memory_class;

// How a member or an overload set was named.
struct MemberName {
    NameRecord* name;
    TypeRecord* naming_class; // the qualifier, if one was written
    TypeRecord* object_class; // O_MEM_FUNC: the class of the object before its conversion to the member's class
    TemplateArg* template_args;
};

struct MemberPointerConstant {
    int32_t offset;        // data member: its offset plus 1; function: the adjustment of `this`
    int32_t vbase_offset;  // the position of the virtual-base pointer plus 1; 0 outside virtual bases
    int32_t vptr_offset;   // virtual function: where the object keeps its table pointer
    int32_t virtual_index; // virtual function: its index, less 32 in a Pascal-family class; else 0
};

struct MemberPointerCast {
    int32_t this_adjustment;
    int32_t vbase_offset;
};

struct DispatchInfo {
    TypeRecord* class_type; // also set on the constructor call of a Pascal-family class
    TypeRecord* function_type;
};

struct DtorCountInfo {
    int32_t count;
    Flags<DtorFlag> flags;
};

struct CleanupRange {
    CleanupNode* first;
    CleanupNode* last;
};

struct ExprNode {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::expr_node;

    ExprKind kind;
    ExprKind selector; // O_MEM_FUNC: O_ARW (an object), O_ARWMUL (a member pointer), O_FIELD (implicit `this`)
    uint8_t bit_width;
    uint8_t bit_offset;
    NodeFlags flags;
    TypeRecord* type; // never null
    ExprNode* left;
    ExprNode* right;
    SymbolRecord* symbol;
    int32_t offset;      // bytes added to the address of `symbol`
    uint32_t temp_index; // in a saved tree: the number, from 1, of the temporary that the node names
    union {
        SymbolRecord* temporary;    // under NodeFlag::result_temp
        TypeRecord* temporary_type; // in a saved tree, where `temp_index` is set
    };
    union {
        MemberName member;
        int64_t value; // sign- or zero-extended as the type asks
        unsigned char real_bytes[extended_real_size];
        int32_t register_number;
        int32_t vptr_offset;
        MemberPointerConstant member_pointer;
        MemberPointerCast member_pointer_cast;
        DispatchInfo dispatch;
        DtorCountInfo dtor;
        CleanupRange cleanups;
        TemplateArg* template_parameter;
    };

    TypeKind type_kind() const { return type->kind; }
    bool is_error() const { return type->is_error(); }
    bool is_leaf() const { return is_leaf_kind(kind); }
    bool is_integer_constant() const { return kind == O_ICON || kind == O_LCON; }
    bool is_constant() const { return is_integer_constant() || kind == O_FCON; }
    bool is_const() const { return flags.has(NodeFlag::is_const); }
    bool is_volatile() const { return flags.has(NodeFlag::is_volatile); }
    bool is_constructed_temporary() const { return flags.has(NodeFlag::result_temp); }

    Extended10 real() const
    {
        Extended10 result = 0;
        std::memcpy(&result, real_bytes, extended_real_size);
        return result;
    }

    void set_real(Extended10 real) { std::memcpy(real_bytes, &real, extended_real_size); }

    void visit_pointers(PointerVisitor& visit);
};

} // namespace qz

// The back end's own form of an expression. Where the front end's tree follows the language, this one follows the
// machine: operators come in 32-bit, 64-bit and floating versions, an access to memory is a base, a scaled index and
// an offset, and bit fields have become shifts and masks.
//
// All uses of a variable point at one `Leaf`; every other node has one parent. Nodes live until the end of their
// function, except the leaves of functions and static objects, which last for the compile.
#pragma once

#include "compiler/backend/registers/registers.h"
#include "compiler/backend/tree/backend_type.h"
#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"

#include <cstdint>
#include <string_view>

namespace qz::backend {

enum class Op : uint8_t {
    // Leaves: a `Leaf`, unless another record is named.
    variable = 0,
    parameter = 1,
    pseudo_register = 4, // `_EAX`, `_FLAGS` and their kin
    thread_cell = 5,     // the dword at FS:[offset]
    string_pool = 7,     // the unit's string literals, as one static object
    function = 8,
    intrinsic = 11,
    virtual_slot = 13, // a `VirtualSlot`; only as a callee
    code_label = 18,   // a persistent `LabelRecord`; only under an address
    nothing = 20,      // a plain `BackendNode` of no type that does nothing; the empty statement
    constant = 21,     // a plain `BackendNode`

    // References to memory.
    direct_ref = 22,   // the bytes of `left` from `offset` on; `left` may be a mere value, which is then narrowed
    indirect_ref = 23, // the object at the pointer `left` plus `offset`
    indexed_ref = 25,  // the object at the address of the object `left`, plus `right` << `scale`, plus `offset`
    address_of = 26,
    cell = 27, // an argument `left` and the next cell `right`; or the two arms of a conditional

    // A store's target is `left`. Compound assignments keep the order of their operators.
    store = 28,
    float_store = 29,
    block_store = 31,

    add = 32,
    subtract,
    multiply,
    divide,
    remainder,
    bit_and,
    bit_or,
    bit_xor,
    shift_left,
    shift_right,
    add_assign = 42,
    subtract_assign,
    multiply_assign,
    divide_assign,
    remainder_assign,
    and_assign,
    or_assign,
    xor_assign,
    shift_left_assign,
    shift_right_assign,
    post_increment = 52,
    post_decrement, // by the constant `right`
    negate = 54,
    complement,

    store64 = 58,
    add64 = 59,
    subtract64,
    multiply64,
    divide64,
    remainder64,
    bit_and64,
    bit_or64,
    bit_xor64,
    shift_left64,
    shift_right64,
    add_assign64 = 69,
    subtract_assign64,
    multiply_assign64,
    divide_assign64,
    remainder_assign64,
    and_assign64,
    or_assign64,
    xor_assign64,
    shift_left_assign64,
    shift_right_assign64,
    post_increment64 = 79,
    post_decrement64,
    negate64 = 81,
    complement64,
    equal64 = 83,
    not_equal64,
    less64,
    less_equal64,
    greater64,
    greater_equal64,

    float_add = 89,
    float_subtract,
    float_multiply,
    float_divide,
    float_negate,
    float_add_assign = 94,
    float_subtract_assign,
    float_multiply_assign,
    float_divide_assign,
    float_post_increment = 98,
    float_post_decrement,

    // The operands of these three fit a register: wider and floating ones have been compared with zero.
    logical_and = 100,
    logical_or,
    logical_not,
    equal = 103,
    not_equal,
    less,
    less_equal,
    greater,
    greater_equal, // signed or not by the type of `left`
    float_equal = 109,
    float_not_equal,
    float_less,
    float_less_equal,
    float_greater,
    float_greater_equal,

    // The arguments are the cells of `right`, in source order. The callee `left` is a function or intrinsic leaf, a
    // virtual slot, or any expression whose value is the address of the code.
    intrinsic_call = 132,
    call = 133,
    convert = 134,

    // The value of `right`, which also occurs elsewhere and is kept in the temporary `left`. It has no effects, so it
    // is always right to compute it anew.
    common_value = 146,
    sequence = 163,          // `left` for its effects, then the value `right`
    first_of_sequence = 164, // the value `left`, then `right` for its effects
    conditional = 165,       // the condition `left` (fits a register) chooses between the arms of the cell `right`

    // Statements, whose records are in statement.h.
    expression_statement = 135,
    statement_list = 137,
    if_statement = 138,
    while_loop = 140,
    switch_statement = 142,
    goto_statement = 144,
    label_statement = 145,
    condition_leaf = 147,
    return_statement = 153,
    asm_statement = 154,
    for_loop = 162,
    scope_mark = 166,
    subroutine_return = 167,
    asm_jump = 168,

    invalid = 169,
};

constexpr bool is_between(Op op, Op first, Op last)
{
    return op >= first && op <= last;
}

constexpr bool is_reference(Op op)
{
    return is_between(op, Op::direct_ref, Op::indexed_ref);
}

constexpr bool is_plain_store(Op op)
{
    return is_between(op, Op::store, Op::block_store) || op == Op::store64;
}

// Plain stores, compound assignments, increments and decrements.
constexpr bool is_assignment(Op op)
{
    return is_plain_store(op) || is_between(op, Op::add_assign, Op::post_decrement) ||
           is_between(op, Op::add_assign64, Op::post_decrement64) ||
           is_between(op, Op::float_add_assign, Op::float_post_decrement);
}

constexpr bool is_comparison(Op op)
{
    return is_between(op, Op::equal64, Op::greater_equal64) || is_between(op, Op::equal, Op::float_greater_equal);
}

constexpr bool is_call(Op op)
{
    return op == Op::call || op == Op::intrinsic_call;
}

constexpr Op op_moved(Op op, Op from, Op to)
{
    return Op(static_cast<int>(op) - static_cast<int>(from) + static_cast<int>(to));
}

// `add_assign` for `add`, and so on for the 32-bit binary operators.
constexpr Op compound_op(Op op)
{
    return op_moved(op, Op::add, Op::add_assign);
}

// The 64-bit twin of a 32-bit operator from `add` to `complement`.
constexpr Op int64_op(Op op)
{
    return op_moved(op, Op::add, Op::add64);
}

// Whether the operator itself changes anything, whatever its operands do.
constexpr bool op_has_effect(Op op)
{
    return is_assignment(op) || is_call(op);
}

enum class NodeFlag : uint8_t {
    is_volatile = 0x02,
    value_unused = 0x10,         // an assignment, call, sequence or conditional that is evaluated for its effects only
    defines_temporary = 0x20,    // the `common_value` that stores the temporary; the others read it
    defined_in_statement = 0x40, // a `common_value` whose definition may be evaluated after it
    starts_induction = 0x80,     // a store whose constant went into a loop's pointer: being dead earns it no warning
};
QZ_FLAGS(NodeFlag);
using NodeFlags = Flags<NodeFlag>;

struct Leaf;

struct BackendNode {
    Op op = Op::nothing;
    NodeFlags flags;
    uint8_t scale = 0;                                 // indexed reference: a shift count, 0 to 3
    CallProtocol protocol = CallProtocol::caller_pops; // call
    RegisterNeed need;
    int32_t offset = 0; // reference: added to the address; leaf: its place in the frame or in its segment
    const BackendType* type = &types::none;
    BackendNode* left = nullptr;
    BackendNode* right = nullptr;
    union {
        int64_t value = 0;       // integer constant, extended by the sign of its type
        const long double* real; // floating constant
    };

    template <typename Record>
    Record& as()
    {
        return static_cast<Record&>(*this);
    }
    template <typename Record>
    const Record& as() const
    {
        return static_cast<const Record&>(*this);
    }

    bool is_leaf() const { return op <= Op::intrinsic; } // that is, a `Leaf`
    bool is_variable() const { return op <= Op::parameter; }
    bool is_constant() const { return op == Op::constant; }
    bool is_integer_constant() const { return is_constant() && !type->is_floating(); }
    bool is_volatile() const { return flags.has(NodeFlag::is_volatile); }
    bool value_used() const { return !flags.has(NodeFlag::value_unused); }
    int32_t low() const { return static_cast<int32_t>(value); }
    int32_t high() const { return static_cast<int32_t>(value >> 32); }
};

enum class LeafStorage : uint8_t {
    in_unit,            // a static object or function that this unit defines
    frame,              // a variable or parameter of the current function
    argument_temporary, // a class object that is built in its place among the pushed arguments
    external,           // a static object or function that is not, or not yet, defined here
};

enum class LeafOrigin : uint8_t {
    source,               // it has a name in the program
    temporary,            // the front end or the back end made it up
    common_subexpression, // it needs a home only if it wins a register
};

enum class LeafFlag : uint8_t {
    declared = 0x01,  // a local or parameter that was declared in the source
    placed = 0x10,    // `offset` is settled
    in_memory = 0x20, // static, or its address is taken, or it is used in pieces: no register can stand for it
    naked = 0x40,     // a function without prologue and epilogue
    is_public = 0x80,
};
QZ_FLAGS(LeafFlag);
using LeafFlags = Flags<LeafFlag>;

enum class Intrinsic : uint8_t { emit, absolute, interrupt, allocate, compare_strings, copy_string };

constexpr uint32_t no_candidate = UINT32_MAX;

// A variable, function or register. Static objects are always reached through a reference.
struct Leaf : BackendNode {
    LeafStorage storage = LeafStorage::in_unit;
    LeafOrigin origin = LeafOrigin::source;
    LeafFlags traits;
    Register home_register = Register::none;
    Register address_register = Register::none; // holds the address of its frame slot, where its value always is
    PseudoRegister pseudo = PseudoRegister::eax;
    Intrinsic intrinsic = Intrinsic::emit;
    uint32_t candidate = no_candidate; // index in the function's register candidates
    uint32_t placed_size = 0;          // the bytes of code or data that the symbol has in its segment
    int32_t segment = 0;               // of a placed static object or function
    uint32_t external_index = 0;       // in the object module, of one that is not placed
    SymbolRecord* symbol = nullptr;    // null for the back end's temporaries
    std::string_view name;             // the identifier; empty for a temporary

    bool in_frame() const { return storage == LeafStorage::frame || storage == LeafStorage::argument_temporary; }
    bool is_aliased() const { return traits.has(LeafFlag::in_memory); }
};

// The callee of a virtual call whose first argument is the object: the register that passes the object also serves to
// find its table.
struct VirtualSlot : BackendNode {
    int32_t table_pointer_offset = 0; // in the object
    int32_t slot_offset = 0;          // in the table, in bytes
};

} // namespace qz::backend

// The kinds of expression nodes, and the families that they fall into. The order matters: a compound assignment
// stands at a fixed distance from its plain operator, and the back end indexes its operator tables by kind.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

// Each kind lists the `ExprNode` fields that it uses. `left` and `right` are null where they are not listed.
enum class ExprKind : uint8_t {
    O_UNDEF,      // the error node; with a type other than the undefined one, a type standing as an operand
    O_ID,         // symbol, offset: a function or an object with static storage
    O_ICON,       // value: an integer, enumeration or pointer constant of at most 32 bits
    O_LCON,       // value: a 64-bit constant
    O_FCON,       // real()
    O_MEMPTR_CON, // symbol (null for the null member pointer), member_pointer
    O_REG,        // symbol, register_number
    O_AUTO,       // symbol, offset
    O_PARAM,      // symbol, offset
    O_ELLIPSIS,   // the placeholder for the operand of an O_CAST_CPTR

    // left, right
    O_ADD,
    O_SUB,
    O_MUL,
    O_DIV,
    O_MOD,
    O_LSH,
    O_RSH,
    O_AND,
    O_OR,
    O_XOR,

    // left: the target; right: the value
    O_ASG,
    O_ADA,
    O_SBA,
    O_MUA,
    O_DVA,
    O_MOA,
    O_LSA,
    O_RSA,
    O_ANA,
    O_ORA,
    O_XRA,

    // left, right
    O_EQ,
    O_NE,
    O_GT,
    O_LT,
    O_GE,
    O_LE,

    O_INA,    // postfix ++; left: the object; right: the step
    O_DEA,    // postfix --
    O_QUES,   // left: the condition; right: an O_CO
    O_CO,     // left: the value when true; right: the value when false
    O_LAND,   // left, right
    O_LOR,    // left, right
    O_LSEQ,   // left, then right; the value is that of left
    O_SEQ,    // left, then right; the value is that of right
    O_ARG,    // left: one argument; right: the rest. The last argument stands by itself, not in a cell
    O_SBP,    // left - right for two pointers, in bytes
    O_ADP,    // segment + offset
    O_DOTMUL, // left: the object; right: the member pointer
    O_ARWMUL, // left: the object pointer; right: the member pointer

    // left
    O_NOP,
    O_NEG,
    O_COM,
    O_NOT,
    O_IND,
    O_ADR,

    O_ARW,       // names `->` in operator lookup and in `selector`
    O_INDEX,     // names `[]` in operator lookup
    O_COPY,      // left: the target; right: the value; copies a whole object
    O_CAST,      // left
    O_CALL,      // left: the function; right: the arguments; `dispatch` under NodeFlag::dispatch_call
    O_CALL_MPTR, // left: an O_ARWMUL of object pointer and member pointer; right: the arguments
    O_CALL_MFUN, // a virtual call. left: the arguments; right: the object's address; symbol; vptr_offset
    O_FLD,       // left: the storage unit; bit_width, bit_offset
    O_PARAM_CPP, // left: an argument built in place; symbol: the parameter object that it is built in
    O_FIELD,     // a member named without an object: symbol, member.name, member.naming_class
    O_MEM_FUNC,  // right: the object pointer; symbol: the function or overload set; selector; member
    O_DEP_FUNC,  // a dependent function
    O_CLOSURE,   // right: the object pointer; symbol: the method (null for the null closure)
    O_PROPERTY,  // left: the object pointer; right: the index arguments; symbol; member.naming_class
    O_TEMPLATE,  // a template value parameter: symbol, or template_parameter under NodeFlag::saved_leaf
    O_CAST_CPTR, // left: a class pointer; right: the converted address, built over an O_ELLIPSIS. Null stays null
    O_CAST_MPTR, // left: a member pointer; member_pointer_cast
    O_NON_ZERO,  // left, known not to be null. Without operand: `sizeof` of the node's dependent type
    O_DTC_EXPR,  // left: a construction or destruction; right: its object, or a constant; dtor
    O_DEST_LST,  // left, with temporaries to destroy; cleanups
    O_OVL_SYM,   // an overloaded name: symbol, member.name, member.template_args
    O_OVL_FLD,   // an overloaded member name: symbol, member
    O_OVL_CLS,   // an overloaded member bound to an object; as O_CLOSURE
};

using enum ExprKind;

inline constexpr int expr_kind_count = static_cast<int>(O_OVL_CLS) + 1;

constexpr bool is_leaf_kind(ExprKind kind)
{
    return kind <= O_ELLIPSIS || kind == O_TEMPLATE;
}
constexpr bool is_variable_kind(ExprKind kind)
{
    return kind == O_ID || kind == O_AUTO || kind == O_PARAM;
}
constexpr bool is_assignment_kind(ExprKind kind)
{
    return kind >= O_ASG && kind <= O_XRA;
}
constexpr bool is_compound_assignment_kind(ExprKind kind)
{
    return kind >= O_ADA && kind <= O_XRA;
}
constexpr bool is_increment_kind(ExprKind kind)
{
    return kind == O_INA || kind == O_DEA;
}
constexpr bool is_comparison_kind(ExprKind kind)
{
    return kind >= O_EQ && kind <= O_LE;
}
constexpr bool is_unary_kind(ExprKind kind)
{
    return kind >= O_NOP && kind <= O_ADR;
}
constexpr bool is_call_kind(ExprKind kind)
{
    return kind >= O_CALL && kind <= O_CALL_MFUN;
}
constexpr bool is_overload_kind(ExprKind kind)
{
    return kind >= O_OVL_SYM;
}

// Comparisons, &&, || and !: the kinds whose value is 0 or 1.
constexpr bool is_condition_kind(ExprKind kind)
{
    return is_comparison_kind(kind) || kind == O_LAND || kind == O_LOR || kind == O_NOT;
}

// The operator that a compound assignment or an increment applies: O_ADD for O_ADA and for O_INA.
constexpr ExprKind plain_operator_of(ExprKind kind)
{
    if (is_increment_kind(kind))
        return kind == O_INA ? O_ADD : O_SUB;
    return static_cast<ExprKind>(static_cast<int>(kind) - static_cast<int>(O_ADA) + static_cast<int>(O_ADD));
}

// The compound assignment with the same effect as a postfix ++ or --.
constexpr ExprKind compound_assignment_of(ExprKind increment)
{
    return increment == O_INA ? O_ADA : O_SBA;
}

// The comparison that holds when the operands are exchanged.
constexpr ExprKind swap_comparison(ExprKind kind)
{
    constexpr ExprKind swapped[] = {O_EQ, O_NE, O_LT, O_GT, O_LE, O_GE};
    return swapped[static_cast<int>(kind) - static_cast<int>(O_EQ)];
}

// The comparison that holds when this one does not, unless an operand is a NaN.
constexpr ExprKind negate_comparison(ExprKind kind)
{
    constexpr ExprKind negated[] = {O_NE, O_EQ, O_LE, O_GE, O_LT, O_GT};
    return negated[static_cast<int>(kind) - static_cast<int>(O_EQ)];
}

// "O_ADD", and "+"; the operator text is empty for kinds that have none.
std::string_view expr_kind_name(ExprKind kind);
std::string_view expr_operator_text(ExprKind kind);

} // namespace qz

// The entry points of the expression parser. Each starts at the current token and stops at the first token that
// cannot continue the expression.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

enum class ParseMode : uint8_t {
    full = 0,               // with the comma operator
    arguments = 1,          // commas build an argument list
    assignment = 2,         // stops at a comma
    before_colon = 3,       // stops at `:`
    directive = 4,          // stops at the end of the line
    template_argument = 5,  // stops at `,` and `>`; a type-id is an operand
    template_arguments = 6, // stops at `>`; commas build an argument list; a type-id is an operand
    statement = 7,          // as `full`, and a property may be assigned
};

// Never null: a syntax error gives an error node.
ExprNode* parse_expression(ParseMode mode = ParseMode::full);

// An overloaded name is resolved against `target`; without a target it is left for the caller to resolve.
ExprNode* parse_initializer_expression(TypeRecord* target, ParseMode mode);

// A cast-expression; null after a syntax error.
ExprNode* parse_unary_operand(ParseMode mode = ParseMode::full);

enum class ConstantUse : uint8_t { array_bound = 1, bit_width = 2, case_label = 3, enumerator = 4, directive = 5 };

struct ConstantValue {
    // Extended as its type asks, and beyond 32 bits only for a case label or a directive. It is 1 after "Constant
    // expression required", and 0 after a syntax error in a directive.
    int64_t value;
    TypeKind type_kind;
    bool valid; // false if an error was reported

    // For a value that depends on a template parameter: the tree, which the caller may save. Null otherwise.
    ExprNode* dependent;
};

ConstantValue parse_constant_expression(ConstantUse use);

struct TypeId {
    TypeRecord* type; // null after an error
    Qualifiers qualifiers;
};

// The type-id of a cast or of `sizeof`, after its `(`. The closing `)` is consumed.
TypeId parse_type_id();

// An `unsigned` constant; for a dependent type, an O_NON_ZERO without operand.
ExprNode* make_sizeof_constant(TypeRecord* type);

} // namespace qz

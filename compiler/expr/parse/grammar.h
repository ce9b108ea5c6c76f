// The parts of the expression parser call one another through these. Each returns null after a syntax error that it
// has reported, and an error node after any other error, when parsing can go on.
#pragma once

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/expr/parse/parser.h"

namespace qz {

struct Declarator;

// An expression as it stands: names of members and overload sets are not resolved.
ExprNode* parse_binary_expression(ParseMode mode);

// The postfix operators that follow `operand`, which may be null.
ExprNode* parse_postfix_operators(ExprNode* operand);

// An identifier, and in C++ a qualified name, an operator's name, `new` or `delete`.
ExprNode* parse_c_name_expression();
ExprNode* parse_cxx_name_expression(ParseMode mode);

// Reports the name and declares it, so that it is reported once. Returns an error node.
ExprNode* report_undefined_name(NameRecord* name);

// The current token is the `(` after a type's name.
ExprNode* parse_functional_cast(TypeRecord* type);

// From `operator` to the token after the name. False after an error.
bool parse_operator_function_name(Declarator& name, TypeRecord* qualifier);

// These start at their keyword.
ExprNode* parse_named_cast();
ExprNode* parse_typeid();
ExprNode* parse_classid();

// The type-id of a cast, without what ends it. The type is null after an error.
TypeId parse_bare_type_id();

// One or more adjacent literals.
ExprNode* parse_string_literal();

// The evaluator's own syntax. The first starts at an identifier and returns null, having consumed nothing, unless a
// scope override applies to it; the second starts at `#`.
ExprNode* parse_overridden_name();
ExprNode* parse_module_qualified_name();
ExprNode* parse_eval_string_argument();

inline bool accepts_types(ParseMode mode)
{
    return cplusplus_mode && (mode == ParseMode::template_argument || mode == ParseMode::template_arguments);
}

// Leaves the compile if the current token is the completion point.
inline void offer_completion(KibitzKind kind)
{
    if (at(TokenCode::completion_point)) [[unlikely]]
        stop_at_completion_point(kind);
}

// The same, directly behind an identifier.
inline void offer_completion_of(const NameRecord* name, KibitzKind kind = KibitzKind::identifier)
{
    if (at(TokenCode::completion_point)) [[unlikely]] {
        kibitz.set_name(name->view());
        stop_at_completion_point(kind);
    }
}

// Consumes the token, or reports the message and skips to the end of the statement.
inline bool expect(TokenCode code, Message message)
{
    if (accept(code))
        return true;
    resync_tokens(message);
    return false;
}

inline ExprNode* syntax_error(Message message = Message::expression_syntax)
{
    resync_tokens(message);
    return nullptr;
}

} // namespace qz

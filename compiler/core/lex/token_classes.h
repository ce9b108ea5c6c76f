// What a token can be part of, for the scans that skip over tokens without parsing them.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/lex/token.h"

#include <array>
#include <cstddef>

namespace qz {

enum class DeclarationClass : uint8_t {
    any = 0x01,
    qualifier = 0x02, // const, volatile
    operation = 0x04, // the operators, and __declspec
    storage = 0x08,   // storage classes and function specifiers, __property, __declspec
    basic_type = 0x10,
    type_specifier = 0x20, // basic types, class keys, enum, template, typename, export
    calling_convention = 0x40,
    modifier = 0x80, // __closure, __export, __import, __rtti, __thread
};
QZ_FLAGS(DeclarationClass);

enum class ExpressionClass : uint8_t {
    any = 0x01,
    operation = 0x02,
    in_expression = 0x04, // may stand inside an expression, an initializer list or a bracketed group
    in_parameter_list = 0x08,
    statement_keyword = 0x10,
    starts_declarator = 0x20,
};
QZ_FLAGS(ExpressionClass);

struct TokenClasses {
    Flags<DeclarationClass> declaration;
    Flags<ExpressionClass> expression;
};

extern const std::array<TokenClasses, token_code_count> token_classes;

inline Flags<DeclarationClass> declaration_classes(TokenCode code)
{
    return token_classes[static_cast<size_t>(code)].declaration;
}

inline Flags<ExpressionClass> expression_classes(TokenCode code)
{
    return token_classes[static_cast<size_t>(code)].expression;
}

inline bool is_declaration_keyword(TokenCode code)
{
    using enum DeclarationClass;
    return declaration_classes(code).has_any(qualifier | storage | type_specifier);
}

inline bool is_declarator_modifier(TokenCode code)
{
    return declaration_classes(code).has_any(DeclarationClass::calling_convention | DeclarationClass::modifier);
}

inline bool can_continue_expression(TokenCode code)
{
    return expression_classes(code).has(ExpressionClass::in_expression);
}

} // namespace qz

// The tables that are indexed by token code.
#include "compiler/core/lex/token.h"

#include "compiler/core/base/state.h"
#include "compiler/core/lex/token_classes.h"

#include <initializer_list>

namespace qz {

Token current_token;
const StateRegion current_token_region{current_token};

namespace {

// clang-format off
constexpr const char* token_names[] = {
    "*EOF*", "(", ")", "[", "]", "{", "}", ";", ",", "...", "*EOL*",
    "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=",
    "+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "?", ":", "||", "&&",
    ".*", "->*", "==", "!=", "<", ">", "<=", ">=", "!", "~", "sizeof", "++", "--", ".", "->", "#",
    "ident", "qual-ident", "ccon", "icon", "lcon", "fcon", "string",
    "static", "extern", "typedef", "register", "auto", "char", "wchar_t", "short", "int", "unsigned", "signed",
    "long", "float", "double", "struct", "union", "enum", "void", "__int8", "__int16", "__int32", "__int64", "bool",
    "__pascal", "__cdecl", "__fastcall", "__fortran", "__stdcall", "const", "volatile", "__closure", "__property",
    "__export", "__import", "__declspec", "__rtti", "typeid",
    "asm", "goto", "if", "else", "for", "while", "do", "switch", "return", "break", "continue", "default", "case",
    "try", "catch", "throw", "__except", "__finally",
    "::", "class", "delete", "friend", "inline", "new", "operator", "private", "protected", "public", "__automated",
    "__published", "__dispid", "true", "false", "this", "virtual",
    "template", "typename", "export", "using", "namespace", "mutable", "const_cast", "static_cast", "dynamic_cast",
    "reinterpret_cast", "__thread", "explicit", "__classid",
    "asm instruction", "asm call instruction", "asm rep prefix", "asm string function", "asm jump instruction",
    "asm size operator", "asm register name", "asm punctuation text", "asm end of statement", "asm lock prefix",
    "asm distance operator", "asm distance operator", "asm distance operator", "asm ptr modifier",
    "kibitz token", "__try", "*NOTOKEN*", "*TOKEN STREAM: PRAGMA*",
};
// clang-format on
static_assert(std::size(token_names) == token_code_count);

class ClassTable {
public:
    constexpr ClassTable()
    {
        entries.fill({DeclarationClass::any, ExpressionClass::any});
        add_operators();
        add_operands();
        add_specifiers();
        add_modifiers();
        add(ExpressionClass::statement_keyword,
            {kw_asm, kw_goto, kw_for, kw_while, kw_do, kw_switch, kw_break, kw_continue, kw_default, kw_case, kw_try,
             kw_catch, kw_except, kw_finally, kw_structured_try});
    }

    std::array<TokenClasses, token_code_count> entries;

private:
    using enum TokenCode;
    using Codes = std::initializer_list<TokenCode>;

    constexpr void add(DeclarationClass bit, Codes codes)
    {
        for (TokenCode code : codes)
            entries[static_cast<size_t>(code)].declaration.set(bit);
    }

    constexpr void add(ExpressionClass bit, Codes codes)
    {
        for (TokenCode code : codes)
            entries[static_cast<size_t>(code)].expression.set(bit);
    }

    constexpr void add_operator(TokenCode code)
    {
        add(DeclarationClass::operation, {code});
        add(ExpressionClass::in_expression, {code});
        if (code != question && code != colon && code != dot_star && code != kw_sizeof && code != dot && code != hash &&
            code != scope)
            add(ExpressionClass::operation, {code});
    }

    constexpr void add_operators()
    {
        for (auto code = static_cast<int>(assign); code <= static_cast<int>(hash); ++code)
            add_operator(static_cast<TokenCode>(code));
        for (TokenCode code : {comma, scope, kw_new, kw_delete})
            add_operator(code);
        add(ExpressionClass::operation, {left_paren, left_bracket});
        add(ExpressionClass::in_expression, {left_paren, right_paren, left_bracket, right_bracket, ellipsis});
        add(ExpressionClass::starts_declarator, {left_paren, left_bracket, star, ampersand});
    }

    constexpr void add_operands()
    {
        add(ExpressionClass::in_expression,
            {identifier, qualified_name, char_constant, int_constant, int64_constant, float_constant, string_literal,
             kw_operator, kw_typeid, kw_true, kw_false, kw_this, kw_const_cast, kw_static_cast, kw_dynamic_cast,
             kw_reinterpret_cast, kw_classid});
        add(ExpressionClass::in_parameter_list, {char_constant, scope});
        add(ExpressionClass::starts_declarator, {identifier, kw_operator, kw_template, kw_typename, kw_export});
    }

    constexpr void add_specifiers()
    {
        Codes basic_types = {kw_char,   kw_wchar_t, kw_short, kw_int,   kw_unsigned, kw_signed, kw_long, kw_float,
                             kw_double, kw_void,    kw_int8,  kw_int16, kw_int32,    kw_int64,  kw_bool};
        add(DeclarationClass::basic_type, basic_types);
        add(DeclarationClass::type_specifier, basic_types);
        add(ExpressionClass::in_expression, basic_types);

        add(DeclarationClass::type_specifier,
            {kw_struct, kw_union, kw_enum, kw_class, kw_template, kw_typename, kw_export});
        add(DeclarationClass::qualifier, {kw_const, kw_volatile});
        add(ExpressionClass::in_expression,
            {kw_struct, kw_union, kw_enum, kw_template, kw_typename, kw_const, kw_volatile, kw_mutable, kw_declspec});

        Codes storage = {kw_static, kw_extern, kw_typedef, kw_register, kw_auto,    kw_property,
                         kw_friend, kw_inline, kw_virtual, kw_explicit, kw_declspec};
        add(DeclarationClass::storage, storage);
        add(ExpressionClass::in_parameter_list, storage);
        add(DeclarationClass::storage, {kw_mutable});
        add(DeclarationClass::operation, {kw_declspec});
    }

    constexpr void add_modifiers()
    {
        Codes conventions = {kw_pascal, kw_cdecl, kw_fastcall, kw_fortran, kw_stdcall};
        Codes modifiers = {kw_closure, kw_dll_export, kw_dll_import, kw_thread};
        add(DeclarationClass::calling_convention, conventions);
        add(DeclarationClass::modifier, modifiers);
        for (Codes codes : {conventions, modifiers}) {
            add(ExpressionClass::in_parameter_list, codes);
            add(ExpressionClass::starts_declarator, codes);
        }
        add(ExpressionClass::in_expression, {kw_closure});
        add(DeclarationClass::modifier, {kw_rtti});
        add(ExpressionClass::in_parameter_list, {kw_rtti});
    }
};

} // namespace

constexpr std::array<TokenClasses, token_code_count> token_classes = ClassTable().entries;

const char* token_name(TokenCode code)
{
    return token_names[static_cast<size_t>(code)];
}

} // namespace qz

// The vocabulary of link names that the mangler writes and the demangler reads.
#pragma once

#include "compiler/core/lex/token.h"

#include <algorithm>
#include <string_view>

namespace qz {

struct OperatorCode {
    TokenCode token;
    std::string_view text;
    std::string_view binary_code; // with two or more parameters, `this` among them
    std::string_view unary_code;
};

inline constexpr OperatorCode operator_codes[] = {
    {TokenCode::left_paren, "()", "call", "fnc"},
    {TokenCode::left_bracket, "[]", "subs", ""},
    {TokenCode::comma, ",", "coma", ""},
    {TokenCode::assign, "=", "asg", ""},
    {TokenCode::plus_assign, "+=", "rplu", ""},
    {TokenCode::minus_assign, "-=", "rmin", ""},
    {TokenCode::star_assign, "*=", "rmul", ""},
    {TokenCode::slash_assign, "/=", "rdiv", ""},
    {TokenCode::percent_assign, "%=", "rmod", ""},
    {TokenCode::ampersand_assign, "&=", "rand", ""},
    {TokenCode::bar_assign, "|=", "ror", ""},
    {TokenCode::caret_assign, "^=", "rxor", ""},
    {TokenCode::shift_left_assign, "<<=", "rlsh", ""},
    {TokenCode::shift_right_assign, ">>=", "rrsh", ""},
    {TokenCode::plus, "+", "add", "add"},
    {TokenCode::minus, "-", "sub", "sub"},
    {TokenCode::star, "*", "mul", "ind"},
    {TokenCode::slash, "/", "div", ""},
    {TokenCode::percent, "%", "mod", ""},
    {TokenCode::ampersand, "&", "and", "adr"},
    {TokenCode::bar, "|", "or", ""},
    {TokenCode::caret, "^", "xor", ""},
    {TokenCode::shift_left, "<<", "lsh", ""},
    {TokenCode::shift_right, ">>", "rsh", ""},
    {TokenCode::logical_or, "||", "lor", ""},
    {TokenCode::logical_and, "&&", "land", ""},
    {TokenCode::arrow_star, "->*", "arwm", ""},
    {TokenCode::equal, "==", "eql", ""},
    {TokenCode::not_equal, "!=", "neq", ""},
    {TokenCode::less, "<", "lss", ""},
    {TokenCode::greater, ">", "gtr", ""},
    {TokenCode::less_equal, "<=", "leq", ""},
    {TokenCode::greater_equal, ">=", "geq", ""},
    {TokenCode::exclamation, "!", "", "not"},
    {TokenCode::tilde, "~", "cmp", "cmp"},
    {TokenCode::increment, "++", "inc", "inc"},
    {TokenCode::decrement, "--", "dec", "dec"},
    {TokenCode::arrow, "->", "", "arow"},
    {TokenCode::kw_delete, "delete", "dele", "dele"},
    {TokenCode::kw_new, "new", "new", "new"},
    {TokenCode::identifier, "new[]", "nwa", "nwa"},
    {TokenCode::identifier, "delete[]", "dla", "dla"},
};

// "t" and one of these repeats the type of an earlier parameter; the first parameter is "1".
inline constexpr std::string_view repeat_digits = "0123456789abcdefghijklmnopqrstuvwxyz";

inline constexpr size_t longest_uncut_link_name = 250;

// These templates stand for types that are built into the Pascal-family language, whose compiler names them its way.
inline bool is_pascal_template_name(std::string_view name)
{
    return name == "Set" || name == "DynamicArray" || name == "SmallString" || name == "OstrelInterface";
}

} // namespace qz

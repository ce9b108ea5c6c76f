// The vocabulary in which the scanner speaks to the parsers: the token codes, and the record of one token.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"

#include <cstdint>
#include <span>

namespace qz {

// Keywords begin with `kw_`. The code of an operator or keyword is also the code of its NameRecord.
enum class TokenCode : uint8_t {
    end_of_input = 0,
    left_paren = 1,
    right_paren = 2,
    left_bracket = 3,
    right_bracket = 4,
    left_brace = 5,
    right_brace = 6,
    semicolon = 7,
    comma = 8,
    ellipsis = 9,
    end_of_line = 10, // only while line ends are significant

    assign = 11,
    plus_assign = 12,
    minus_assign = 13,
    star_assign = 14,
    slash_assign = 15,
    percent_assign = 16,
    ampersand_assign = 17,
    bar_assign = 18,
    caret_assign = 19,
    shift_left_assign = 20,
    shift_right_assign = 21,
    plus = 22,
    minus = 23,
    star = 24,
    slash = 25,
    percent = 26,
    ampersand = 27,
    bar = 28,
    caret = 29,
    shift_left = 30,
    shift_right = 31,
    question = 32,
    colon = 33,
    logical_or = 34,
    logical_and = 35,
    dot_star = 36,
    arrow_star = 37,
    equal = 38,
    not_equal = 39,
    less = 40,
    greater = 41,
    less_equal = 42,
    greater_equal = 43,
    exclamation = 44,
    tilde = 45,
    kw_sizeof = 46,
    increment = 47,
    decrement = 48,
    dot = 49,
    arrow = 50,
    hash = 51, // only in the evaluator and the stand-alone preprocessor

    identifier = 52,
    qualified_name = 53, // made by parse_qualified_name, never by the scanner
    char_constant = 54,
    int_constant = 55,
    int64_constant = 56,
    float_constant = 57,
    string_literal = 58,

    kw_static = 59,
    kw_extern = 60,
    kw_typedef = 61,
    kw_register = 62,
    kw_auto = 63,
    kw_char = 64,
    kw_wchar_t = 65,
    kw_short = 66,
    kw_int = 67,
    kw_unsigned = 68,
    kw_signed = 69,
    kw_long = 70,
    kw_float = 71,
    kw_double = 72,
    kw_struct = 73,
    kw_union = 74,
    kw_enum = 75,
    kw_void = 76,
    kw_int8 = 77,
    kw_int16 = 78,
    kw_int32 = 79,
    kw_int64 = 80,
    kw_bool = 81,
    kw_pascal = 82,
    kw_cdecl = 83,
    kw_fastcall = 84,
    kw_fortran = 85,
    kw_stdcall = 86,
    kw_const = 87,
    kw_volatile = 88,
    kw_closure = 89,
    kw_property = 90,
    kw_dll_export = 91, // __export
    kw_dll_import = 92, // __import
    kw_declspec = 93,
    kw_rtti = 94,
    kw_typeid = 95,
    kw_asm = 96,
    kw_goto = 97,
    kw_if = 98,
    kw_else = 99,
    kw_for = 100,
    kw_while = 101,
    kw_do = 102,
    kw_switch = 103,
    kw_return = 104,
    kw_break = 105,
    kw_continue = 106,
    kw_default = 107,
    kw_case = 108,
    kw_try = 109, // also __try in C
    kw_catch = 110,
    kw_throw = 111,
    kw_except = 112,
    kw_finally = 113,
    scope = 114, // ::
    kw_class = 115,
    kw_delete = 116,
    kw_friend = 117,
    kw_inline = 118,
    kw_new = 119,
    kw_operator = 120,
    kw_private = 121,
    kw_protected = 122,
    kw_public = 123,
    kw_automated = 124,
    kw_published = 125,
    kw_dispid = 126,
    kw_true = 127,
    kw_false = 128,
    kw_this = 129,
    kw_virtual = 130,
    kw_template = 131,
    kw_typename = 132,
    kw_export = 133,
    kw_using = 134,
    kw_namespace = 135,
    kw_mutable = 136,
    kw_const_cast = 137,
    kw_static_cast = 138,
    kw_dynamic_cast = 139,
    kw_reinterpret_cast = 140,
    kw_thread = 141,
    kw_explicit = 142,
    kw_classid = 143,

    // Made by the scanner of the inline assembler.
    asm_instruction = 144,
    asm_call = 145,
    asm_repeat_prefix = 146,
    asm_string_instruction = 147,
    asm_jump = 148,
    asm_size_operator = 149,
    asm_register = 150,
    asm_punctuation = 151,
    asm_end_of_statement = 152,
    asm_lock_prefix = 153,
    asm_far = 154,
    asm_near = 155,
    asm_short = 156,
    asm_ptr = 157,

    completion_point = 158,
    kw_structured_try = 159, // __try in C++
    none = 160,
    recorded_pragma = 161, // inside recordings only; no parser sees it
};

constexpr unsigned token_code_count = 162;

// The printable name of a token: its spelling, or a word such as "ident".
const char* token_name(TokenCode code);

constexpr bool is_keyword(TokenCode code)
{
    return code == TokenCode::kw_sizeof || code == TokenCode::kw_structured_try ||
           (code >= TokenCode::kw_static && code <= TokenCode::kw_classid && code != TokenCode::scope);
}

// The type of a constant. The values are those of TypeKind, so a static_cast converts.
enum class LiteralType : uint8_t {
    plain_char = 1,
    unsigned_char = 3,
    wide_char = 4,
    signed_short = 5,
    unsigned_short = 6,
    signed_int = 7,
    unsigned_int = 8,
    signed_long = 9,
    unsigned_long = 10,
    signed_int64 = 11,
    unsigned_int64 = 12,
    single_float = 13,
    double_float = 14,
    long_double = 15,
};

// One character of a string literal, escapes decoded. A double-byte character has its lead byte in the high half.
using LiteralCharacter = uint16_t;

// What parse_qualified_name found. The scanner never touches it.
struct QualifiedName {
    TypeRecord* qualifying_class = nullptr;
    ScopeRecord* qualifying_namespace = nullptr;
    SymbolRecord* resolved_symbol = nullptr;
    TokenCode final_kind = TokenCode::none; // the code of the last component; `none` when it was not resolved
    bool via_alias = false;                 // the namespace was reached through an alias
    bool global_qualified = false;          // the name began with ::
};

// Only the value fields that belong to the code are set; the others keep what an earlier token left there.
struct Token {
    TokenCode code = TokenCode::none;
    LiteralType literal_type = LiteralType::signed_int; // of every constant
    uint8_t suffix_bits = 0;                            // 8, 16, 32 or 64 after the suffixes i8 to i64, else 0
    bool is_wide = false;                               // a string or character literal with the prefix L
    uint32_t column = 0;
    SourcePosition position;

    NameRecord* name = nullptr; // of an identifier, a keyword, or the last component of a qualified name
    uint64_t integer = 0;       // the 32 bits of a char_constant or int_constant, the 64 of an int64_constant
    long double real = 0;       // already rounded to the literal's type
    std::span<const LiteralCharacter> characters; // of a string literal; they last for the compile
    QualifiedName qualified;

    int32_t int_value() const { return static_cast<int32_t>(integer); }
};

extern Token current_token;

} // namespace qz

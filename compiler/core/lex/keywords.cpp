// Which words are reserved depends on the language and its level: each level drops one more set of younger keywords.
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"

#include <initializer_list>

namespace qz {
namespace {

using enum TokenCode;

// Of several spellings, the last one entered is the one that messages show.
void enter_keyword(TokenCode code, std::string_view spelling)
{
    NameRecord* name = intern_name(spelling);
    name->code = code;
    name_table.keyword_names[static_cast<size_t>(code)] = name;
}

void enter_keywords(std::initializer_list<TokenCode> codes)
{
    for (TokenCode code : codes)
        enter_keyword(code, token_name(code));
}

void enter_extension_keywords()
{
    enter_keywords({kw_automated, kw_published, kw_dispid, kw_closure, kw_property});
    enter_keywords({kw_int8, kw_int16, kw_int32, kw_int64});
    enter_keyword(kw_fastcall, "_fastcall");
    enter_keyword(kw_asm, "asm");
    enter_keyword(kw_asm, "_asm");
    enter_keyword(kw_cdecl, "cdecl");
    enter_keyword(kw_cdecl, "_cdecl");
    enter_keyword(kw_dll_export, "_export");
    enter_keyword(kw_dll_import, "_import");
    enter_keyword(kw_pascal, "pascal");
    enter_keyword(kw_pascal, "_pascal");
    enter_keyword(kw_fortran, "_fortran");
    enter_keyword(kw_stdcall, "_stdcall");
}

void enter_ansi_keywords()
{
    enter_keywords({kw_const, kw_signed, kw_volatile, kw_thread, kw_dll_import, kw_declspec, kw_fastcall});
    enter_keyword(kw_asm, "__asm");
    enter_keywords({kw_cdecl, kw_dll_export, kw_pascal, kw_fortran, kw_stdcall});
}

void enter_original_keywords()
{
    enter_keywords({kw_auto,   kw_break,  kw_case,     kw_char,   kw_continue, kw_default, kw_do,
                    kw_double, kw_else,   kw_extern,   kw_float,  kw_for,      kw_goto,    kw_if,
                    kw_int,    kw_long,   kw_register, kw_return, kw_short,    kw_sizeof,  kw_static,
                    kw_struct, kw_switch, kw_typedef,  kw_union,  kw_unsigned, kw_while});
}

// No source can spell these as identifiers; they are the names of the operator functions.
void enter_operator_texts()
{
    enter_keyword(left_paren, "()");
    enter_keyword(left_bracket, "[]");
    enter_keywords({right_paren, right_bracket, left_brace, right_brace, semicolon, comma, ellipsis, scope});
    for (auto code = static_cast<int>(assign); code <= static_cast<int>(arrow); ++code)
        enter_keywords({static_cast<TokenCode>(code)});
}

void enter_cplusplus_keywords()
{
    enter_keywords({kw_catch, kw_class, kw_delete, kw_friend, kw_inline, kw_mutable, kw_namespace, kw_new});
    enter_keywords({kw_operator, kw_private, kw_protected, kw_public, kw_template, kw_typename, kw_export, kw_this});
    enter_keywords({kw_throw, kw_try, kw_structured_try, kw_using, kw_virtual, kw_wchar_t, kw_rtti, kw_typeid});
    enter_keywords({kw_bool, kw_true, kw_false, kw_const_cast, kw_static_cast, kw_dynamic_cast, kw_reinterpret_cast});
    enter_keywords({kw_explicit, kw_classid});
}

} // namespace

void install_keywords()
{
    enter_keyword(kw_inline, "__inline");
    if (CONFIG.language_level <= LanguageLevel::extended)
        enter_extension_keywords();
    if (CONFIG.language_level <= LanguageLevel::ansi)
        enter_ansi_keywords();
    if (CONFIG.language_level <= LanguageLevel::unix_v)
        enter_keywords({kw_enum, kw_void});
    enter_original_keywords();

    if (cplusplus_mode) {
        enter_operator_texts();
        enter_cplusplus_keywords();
        if (!CONFIG.has_extensions())
            enter_keyword(kw_asm, "asm");
    } else {
        enter_keyword(kw_try, "__try");
    }
    if (!cplusplus_mode || !CONFIG.is_ansi())
        enter_keywords({kw_except, kw_finally});
}

} // namespace qz

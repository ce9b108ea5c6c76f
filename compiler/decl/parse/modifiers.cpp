// The modifiers of the Windows dialect: calling conventions, `__export`, `__import`, `__thread` and `__declspec`.
#include "compiler/decl/parse/modifiers.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/parse/parser_support.h"

namespace qz {

using enum TokenCode;

namespace {

struct NamedAttribute {
    std::string_view name;
    Attributes attributes;
};

constexpr NamedAttribute named_attributes[] = {
    {"dllexport", Attribute::exported},
    {"dllimport", Attribute::imported},
    {"naked", Attribute::naked},
    {"novtable", Attribute::naked},
    {"ostrelclass", Attribute::pascal_class},
    {"ostrelreturn", Attribute::pascal_return},
    {"pascalimplementation", Attribute::pascal_implementation},
    {"package", Attribute::imported | Attribute::exported},
};

void apply_dynamic(DeclSpecifiers& specifiers, bool in_member)
{
    MemberSpecifiers& member = specifiers.member;
    if (!in_member || specifiers.static_inline || specifiers.storage_class == SymbolKind::file_static)
        return report_storage_class("dynamic");
    if (member.is_dynamic)
        report_error(Message::already_included, "dynamic");
    else if (member.is_virtual)
        report_storage_class("dynamic");
    member.is_dynamic = member.is_virtual = true;
}

void apply_attribute(std::string_view name, DeclSpecifiers& specifiers, bool in_member)
{
    for (const NamedAttribute& entry : named_attributes) {
        if (entry.name == name)
            return specifiers.declspec_modifiers.attributes.set(entry.attributes);
    }
    if (name == "thread")
        specifiers.declspec_modifiers.thread_storage = true;
    else if (name == "dynamic")
        apply_dynamic(specifiers, in_member);
    else if (name != "hidesbase")
        report_error(Message::declaration_syntax);
    else if (in_member)
        specifiers.member.hides_base = true;
    else
        report_storage_class("__declspec(hidesbase)");
}

void apply_modifier_keyword(TokenCode keyword, ModifierWord& word)
{
    if (keyword == kw_dll_export) {
        word.attributes.set(Attribute::exported);
    } else if (keyword == kw_dll_import) {
        word.attributes.set(Attribute::imported);
    } else if (keyword == kw_thread) {
        word.thread_storage = true;
    } else {
        CallingConvention convention = convention_of_keyword(keyword);
        if (word.convention != CallingConvention::none && word.convention != convention)
            report_error(Message::conflicting_type_modifiers);
        word.convention = convention;
    }
}

} // namespace

CallingConvention convention_of_keyword(TokenCode code)
{
    switch (code) {
    case kw_cdecl: return CallingConvention::cdecl_call;
    case kw_pascal: return CallingConvention::pascal_call;
    case kw_fastcall: return CallingConvention::fastcall;
    case kw_fortran: return CallingConvention::fortran_call;
    case kw_stdcall: return CallingConvention::stdcall;
    default: return CallingConvention::none;
    }
}

bool at_modifier()
{
    return convention_of_keyword(current_token.code) != CallingConvention::none ||
           at_any(kw_dll_export, kw_dll_import, kw_thread, kw_declspec);
}

void parse_modifier_tokens(ModifierWord& word, DeclSpecifiers& specifiers, bool in_member)
{
    bool declspec_seen = false;
    while (at_modifier()) {
        TokenCode keyword = current_token.code;
        if (CONFIG.is_ansi())
            report_warning(Message::non_ansi_keyword, token_name(keyword));
        next_token();
        if (keyword != kw_declspec) {
            apply_modifier_keyword(keyword, word);
            continue;
        }
        if (std::exchange(declspec_seen, true))
            report_error(Message::multiple_declspecs);
        parse_declspec(specifiers, in_member);
    }
}

void parse_declspec(DeclSpecifiers& specifiers, bool in_member)
{
    if (!expect(left_paren, Message::declaration_syntax))
        return;
    do {
        if (!require(identifier, Message::declaration_syntax))
            return;
        apply_attribute(current_token.name->view(), specifiers, in_member);
        next_token();
    } while (accept(comma));
    expect(right_paren, Message::declaration_syntax);
}

} // namespace qz

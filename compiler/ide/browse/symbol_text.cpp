// The texts that the browser shows for a handle: a declaration, a name, a type, a macro with its replacement.
#include "compiler/core/lex/names.h"
#include "compiler/core/preprocess/macro_text.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/ide/browse/browser.h"
#include "compiler/ide/browse/result_tables.h"
#include "compiler/ide/browse/symbol_walks.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qz::browse {
namespace {

enum TextFlag : uint32_t {
    declaration = 0x1,
    name_only = 0x2,
    with_namespaces = 0x4,
    type_only = 0x8,
    none_at_all = 0x10,
};

// The lengths at which the parts of a text are cut, as the host has always seen them.
constexpr size_t longest_macro_name = 1020;
constexpr size_t longest_type_text = 1022;
constexpr size_t longest_symbol_text = 1023;
constexpr size_t longest_text = 1023; // all parts together
constexpr size_t longest_shown = 254;

std::string cut(std::string text, size_t length)
{
    if (text.size() > length)
        text.resize(length);
    return text;
}

// The replacement as the macro was written, with its parameters as %1, %2 and so on.
std::string macro_text(const NameRecord* name)
{
    std::string text = cut(std::string(name->view()), longest_macro_name);
    if (longest_text - text.size() <= 3)
        return text;
    text += " = ";
    const MacroText& macro = *name->macro;
    std::string_view body = macro.replacement();
    for (size_t index = 0; index < body.size() && text.size() < longest_text; ++index) {
        const int c = static_cast<uint8_t>(body[index]);
        if (is_parameter_mark(c) && static_cast<size_t>(c - first_parameter_mark) < macro.parameter_count)
            text += "%" + std::to_string(c - first_parameter_mark + 1);
        else if (c == escape_mark && index + 1 < body.size())
            text += body[++index];
        else if (c == stringize_mark)
            text += "#";
        else if (c == paste_mark)
            text += "##";
        else if (c < first_parameter_mark)
            text += static_cast<char>(c);
    }
    return cut(std::move(text), longest_text);
}

TypeRecord* result_of(TypeRecord* type)
{
    while (type && type->is_pointer_or_reference())
        type = type->base;
    return type && type->is_function() ? type->return_type() : nullptr;
}

std::string type_part(TypeRecord* type, Qualifiers qualifiers, uint32_t flags)
{
    std::string text = flags & with_namespaces ? type_text(type, qualifiers, TextStyle::full)
                                               : type_text_without_namespace(type, qualifiers);
    return cut(std::move(text), longest_type_text) + " ";
}

std::string text_of_symbol(const SymbolRecord* symbol, uint32_t flags)
{
    if (compile_mode == CompileMode::browse && symbol->flags.empty() && symbol->name && symbol->name->macro)
        return macro_text(symbol->name);
    if (const IncludedFile* file = included_file_of(symbol))
        return file->name;
    if (is_tag_or_typedef(symbol) || symbol->is_namespace())
        flags = name_only | (flags & with_namespaces);
    std::string text;
    if ((flags & (declaration | type_only)) && symbol->type) {
        TypeRecord* result = flags & type_only ? nullptr : result_of(symbol->type);
        text = type_part(result ? result : symbol->type, symbol->qualifiers(), flags);
        if (flags & type_only)
            return text;
    }
    if (flags & (declaration | name_only)) {
        text += flags & with_namespaces ? symbol_text(symbol, TextStyle::full) : symbol_text_without_namespace(symbol);
        text = cut(std::move(text), longest_symbol_text);
        if (symbol->kind == SymbolKind::enumerator && text.size() >= 10) {
            char value[24];
            std::snprintf(value, sizeof value, " = %.6d", symbol->value);
            text = cut(text + value, longest_text);
        }
        return text;
    }
    if ((flags & ~with_namespaces) == 0)
        return flags & with_namespaces ? symbol_qualified_name(symbol) : symbol_simple_name(symbol);
    return text;
}

std::string text_of_parameter(const ParameterNode* parameter, uint32_t flags)
{
    std::string text;
    if ((flags & (declaration | type_only)) && parameter->type)
        text = type_part(parameter->type, parameter->qualifiers, flags);
    if (!(flags & type_only) && parameter->name)
        text += parameter->name->view();
    return text;
}

std::string text_of(uint32_t flags, Handle handle)
{
    if (flags & none_at_all)
        flags = 0;
    if ((flags & declaration) && (flags & type_only))
        flags &= ~type_only;
    HandleTarget target = decode_handle(handle);
    if (target.symbol)
        return text_of_symbol(target.symbol, flags);
    if (target.parameter)
        return text_of_parameter(target.parameter, flags);
    if (target.type)
        return type_text(target.type);
    return {};
}

} // namespace

void write_symbol_text(uint32_t flags, char* buffer, Handle handle)
{
    std::string text = text_of(flags, handle);
    if (text.starts_with(' '))
        text = "Unnamed";
    size_t length = std::min(text.size(), longest_shown);
    text.copy(buffer, length);
    buffer[length] = '\0';
}

} // namespace qz::browse

// Storing and comparing definitions, and the values of the built-in macros.
#include "compiler/core/preprocess/macro_table.h"

#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/preprocess/macro_text.h"

#include <cstdio>

namespace qz {
namespace {

// Notes in which form a call must provide each argument.
void note_parameter_uses(MacroText& macro, std::string_view text)
{
    auto byte_at = [text](size_t index) { return index < text.size() ? static_cast<uint8_t>(text[index]) : 0; };
    bool follows_operator = false;
    for (size_t index = 0; index < text.size(); ++index) {
        int c = byte_at(index);
        if (c == escape_mark)
            ++index;
        else if (is_parameter_mark(c) && (follows_operator || byte_at(index + 1) == paste_mark))
            macro.operand_parameters |= MacroText::parameter_bit(c - first_parameter_mark);
        else if (is_parameter_mark(c))
            macro.expanded_parameters |= MacroText::parameter_bit(c - first_parameter_mark);
        follows_operator = c == paste_mark || c == stringize_mark;
    }
}

std::string significant_parameter_names(const MacroDefinition& definition)
{
    std::string names;
    if (CONFIG.is_ansi())
        for (const NameRecord* parameter : definition.parameters)
            names.append(parameter->view()) += '\0';
    return names;
}

bool is_same_definition(const MacroText& macro, const MacroDefinition& definition, std::string_view parameter_names)
{
    return macro.is_function_like == definition.is_function_like &&
           macro.parameter_count == definition.parameters.size() && macro.replacement() == definition.replacement &&
           (parameter_names.empty() || macro.parameter_names() == parameter_names);
}

MacroText* make_macro_text(const MacroDefinition& definition, std::string_view parameter_names)
{
    std::string_view replacement = definition.replacement;
    MacroText* macro = new_saved_with_tail<MacroText>(replacement.size() + 2 + parameter_names.size() + run_width);
    macro->length = static_cast<uint16_t>(replacement.size());
    macro->parameter_names_length = static_cast<uint32_t>(parameter_names.size());
    macro->parameter_count = static_cast<uint8_t>(definition.parameters.size());
    macro->is_function_like = definition.is_function_like;
    if (macro->parameter_count != 0)
        note_parameter_uses(*macro, replacement);

    char* tail = reinterpret_cast<char*>(macro + 1);
    tail += replacement.copy(tail, replacement.size());
    *tail = static_cast<char>(token_separator);
    parameter_names.copy(tail + 2, parameter_names.size());
    return macro;
}

std::string quoted_file_name()
{
    std::string literal = "\"";
    for (const char* c = FILENAME ? FILENAME : ""; *c; ++c) {
        if (*c == '\\' || *c == '"')
            literal += '\\';
        else if (is_lead_byte(static_cast<uint8_t>(*c)) && c[1])
            literal += *c++;
        literal += *c;
    }
    return literal + '"';
}

std::string quoted_date()
{
    char day_and_year[32];
    std::snprintf(day_and_year, sizeof day_and_year, " %2d %d\"", compile_time.day, compile_time.year);
    return '"' + load_resource_text_indexed(Text::january, compile_time.month - 1) + day_and_year;
}

std::string quoted_time()
{
    char text[48];
    std::snprintf(text, sizeof text, "\"%02d:%02d:%02d\"", compile_time.hour, compile_time.minute, compile_time.second);
    return text;
}

} // namespace

void store_macro(NameRecord* name, const MacroDefinition& definition)
{
    if (input.observer)
        input.observer->macro_defined(name);

    std::string parameter_names = significant_parameter_names(definition);
    if (name->macro) {
        if (is_same_definition(*name->macro, definition, parameter_names))
            return;
        report_warning(Message::macro_redefined, name->view());
    }
    name->macro = make_macro_text(definition, parameter_names);
    if (CONFIG.browser_info)
        note_macro_reference(name, definition.position.known() ? definition.position : current_source_position());
}

void define_macro_string(std::string_view value, std::string_view name)
{
    MacroTextBuilder replacement;
    replacement.put_chars(value);
    if (replacement.is_full())
        report_error(Message::macro_expansion_too_long);
    store_macro(intern_name(name), {false, {}, replacement.text(), {}});
}

void undefine_macro(std::string_view name)
{
    intern_name(name)->macro = nullptr;
}

bool is_macro_defined(std::string_view name)
{
    return intern_name(name)->macro != nullptr;
}

BuiltinMacro builtin_macro_index(const NameRecord* name)
{
    if (!name->is_reserved || in_evaluator())
        return BuiltinMacro::none;
    std::string_view text = name->view();
    if (text == "__FILE__")
        return BuiltinMacro::file;
    if (text == "__LINE__")
        return BuiltinMacro::line;
    if (text == "__DATE__")
        return BuiltinMacro::date;
    if (text == "__TIME__")
        return BuiltinMacro::time;
    if (text == "__STDC__" && CONFIG.is_ansi())
        return BuiltinMacro::stdc;
    if (text == "__cplusplus" && cplusplus_mode)
        return BuiltinMacro::cplusplus;
    return BuiltinMacro::none;
}

std::string builtin_macro_value(BuiltinMacro macro)
{
    switch (macro) {
    case BuiltinMacro::file: return quoted_file_name();
    case BuiltinMacro::line: return std::to_string(lexer.current_line);
    case BuiltinMacro::date: return quoted_date();
    case BuiltinMacro::time: return quoted_time();
    default: return "1";
    }
}

bool name_is_defined(const NameRecord* name)
{
    if (builtin_macro_index(name) != BuiltinMacro::none)
        return true;
    settle_reserved_macros(name);
    return name->macro != nullptr;
}

void settle_reserved_macros(const NameRecord* name)
{
    if (name->is_reserved && name->text()[0] == '_' && compile_phase != CompilePhase::output_open && !in_evaluator())
        ensure_output_segments();
}

} // namespace qz

// There is no table of macros beside the name table: a name is a macro while its record points to a MacroText.
#pragma once

#include "compiler/core/base/source_position.h"
#include "compiler/core/lex/names.h"

#include <span>
#include <string>
#include <string_view>

namespace qz {

struct MacroDefinition {
    bool is_function_like = false;
    std::span<NameRecord* const> parameters;
    std::string_view replacement; // encoded
    // The line of the #define itself, which a replacement continued over several lines has left behind; unknown
    // for a macro that no directive defines.
    SourcePosition position;
};

// A different earlier definition is replaced with a warning.
void store_macro(NameRecord* name, const MacroDefinition& definition);

// Defines an object-like macro from plain text.
void define_macro_string(std::string_view value, std::string_view name);

void undefine_macro(std::string_view name);
bool is_macro_defined(std::string_view name);

// The names whose values are made when they are used. They have no MacroText.
enum class BuiltinMacro : uint8_t { none, stdc, file, line, date, time, cplusplus };

BuiltinMacro builtin_macro_index(const NameRecord* name);

// As source text.
std::string builtin_macro_value(BuiltinMacro macro);

// The test of `defined` and #ifdef.
bool name_is_defined(const NameRecord* name);

// Some reserved names are defined only when the output is opened, so asking about any of them opens it.
void settle_reserved_macros(const NameRecord* name);

// Defined with the symbol table; they tell the browser where macros are defined and used.
void note_macro_reference(NameRecord* name, SourcePosition definition);
void note_symbol_reference(SymbolRecord* symbol);

} // namespace qz

#include "compiler/core/target/predefined_names.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

#include <string>

namespace qz {

PredefinedNames predefined_names;
const StateRegion predefined_names_region{predefined_names};

namespace {

using Names = PredefinedNames;

struct NameSpelling {
    NameRecord* Names::*name;
    const char* text;
};

constexpr NameSpelling common_names[] = {
    {&Names::empty, ""},
    {&Names::unnamed, " "},
    {&Names::temporary, "<temp>"},
    {&Names::vcall_thunk, "<vcall thunk>"},
    {&Names::delete_flag, "$delflag"},
    {&Names::dll_main, "DllMain"},
    {&Names::dll_entry_point, "DllEntryPoint"},
    {&Names::type_info, "type_info"},
    {&Names::std, "std"},
    {&Names::hidden_type_info, "<type_info>"},
    {&Names::class_reference, "TClass"},
    {&Names::unnamed_namespace, "<unnamedNS>"},
    {&Names::array_new, "new[]"},
    {&Names::array_delete, "delete[]"},
    {&Names::using_std_names, "__USING_STD_NAMES__"},
    {&Names::dllimport, "dllimport"},
    {&Names::dllexport, "dllexport"},
    {&Names::thread, "thread"},
    {&Names::naked, "naked"},
    {&Names::ostrelclass, "ostrelclass"},
    {&Names::ostrelreturn, "ostrelreturn"},
    {&Names::pascalimplementation, "pascalimplementation"},
    {&Names::hidesbase, "hidesbase"},
    {&Names::package, "package"},
    {&Names::dynamic, "dynamic"},
    {&Names::novtable, "novtable"},
};

constexpr NameSpelling property_names[] = {
    {&Names::read, "read"},           {&Names::write, "write"},
    {&Names::stored, "stored"},       {&Names::default_value, "default"},
    {&Names::nodefault, "nodefault"}, {&Names::index, "index"},
    {&Names::dispid, "dispid"},
};

constexpr std::string_view unnamed_tag_prefix = "__C";

void intern_all(std::span<const NameSpelling> spellings)
{
    for (auto [name, text] : spellings)
        predefined_names.*name = intern_name(text);
}

// Without the extensions only the compiler itself needs two of them, under names that no source can spell.
void declare_pseudo_registers()
{
    for (const PseudoRegisterEntry& entry : pseudo_register_table) {
        if (!CONFIG.has_extensions() && entry.key != frame_pointer_key && entry.key != stack_pointer_key)
            continue;
        NameRecord* name = intern_name(std::string(CONFIG.has_extensions() ? "" : "@").append(entry.name));
        SymbolRecord* symbol =
            declare_symbol(name, symbol_table.file_scope, SymbolKind::pseudo_register, basic_type(entry.type));
        symbol->value = entry.key;
        if (entry.name == "_EBP")
            runtime_symbols.frame_pointer = symbol;
        else if (entry.name == "_ESP")
            runtime_symbols.stack_pointer = symbol;
    }
}

// Base 26, the least significant letter first.
std::string in_letters(uint32_t number)
{
    constexpr uint32_t base = 'Z' - 'A' + 1;
    std::string letters;
    do
        letters += static_cast<char>('A' + number % base);
    while (number /= base);
    return letters;
}

} // namespace

void init_keywords()
{
    install_keywords();
    intern_all(common_names);
    if (cplusplus_mode && !CONFIG.is_ansi())
        intern_all(property_names);
    std::string entry = CONFIG.unicode ? "wmain" : "main";
    predefined_names.main = intern_name(entry);
    predefined_names.external_main = intern_name(CONFIG.underscores ? entry : '_' + entry);
    init_symbol_table();
    declare_pseudo_registers();
}

NameRecord* make_generated_name(std::string_view prefix, const SymbolRecord* owner)
{
    std::string text = std::string("_$").append(prefix) + in_letters(predefined_names.generated_count++) + '$';
    return intern_name(cplusplus_mode ? mangle_name_with_prefix(text, owner) : text + identifier_text(owner->name));
}

NameRecord* make_temp_name()
{
    return intern_name("_$" + in_letters(predefined_names.generated_count++));
}

NameRecord* make_unnamed_tag_name(uint32_t number)
{
    return intern_name(std::string(unnamed_tag_prefix) + in_letters(number));
}

bool is_unnamed_tag_name(const NameRecord* name)
{
    if (in_evaluator())
        return identifier_text(name).starts_with(unnamed_tag_prefix);
    return name && name->view().starts_with(unnamed_tag_prefix);
}

SymbolRecord* declare_unnamed_tag(TypeRecord* type)
{
    NameRecord* name = make_unnamed_tag_name(predefined_names.generated_count++);
    SymbolRecord* tag = declare_symbol(name, symbol_table.current_scope, SymbolKind::tag, type, {}, 0, NameSpace::tag);
    tag->flags.set(SymbolFlag::declared_in_template, type->is_dependent());
    return tag;
}

} // namespace qz

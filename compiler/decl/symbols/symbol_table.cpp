// A file-level symbol hangs on its name, next to its namesakes from other namespaces, and lasts for the unit. A symbol
// of a block is on its scope's list and lasts for the function, unless debug information or a local class needs it.
#include "compiler/decl/symbols/symbol_table.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/intrinsics.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/scope_list.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/inline/inline.h"

namespace qz {

SymbolTableState symbol_table;
const StateRegion symbol_table_region{symbol_table};

namespace {

// The arguments of declare_symbol().
struct Declaration {
    NameRecord* name;
    ScopeRecord* scope;
    SymbolKind kind;
    TypeRecord* type;
    SymbolFlags flags;
    int16_t segment;
    NameSpace name_space;

    bool is_function() const { return type && type->is_function() && kind != SymbolKind::typedef_name; }
};

constexpr SymbolFlags assigned_and_used = SymbolFlag::assigned | SymbolFlag::used;

void fill_symbol(SymbolRecord* symbol, const Declaration& declaration)
{
    symbol->name = declaration.name;
    symbol->kind = declaration.kind;
    symbol->type = declaration.type;
    symbol->flags = declaration.flags.without(SymbolFlag::on_global_list | SymbolFlag::on_object_list);
    symbol->segment = declaration.segment;
    symbol->name_space = declaration.name_space;
}

ScopeRecord* open_namespace_or_file_scope()
{
    return symbol_table.current_namespace_scope ? symbol_table.current_namespace_scope : symbol_table.file_scope;
}

// In C++ a class may share its name with an object or function, which then hides it, but not with another type.
void check_tag_against_ordinary_name(const SymbolRecord* other, const Declaration& declaration)
{
    const bool involves_typedef = other->is_typedef() || declaration.kind == SymbolKind::typedef_name;
    const bool involves_namespace = other->is_namespace() || declaration.kind == SymbolKind::namespace_name;
    if (involves_namespace || (involves_typedef && !same_type(other->type, declaration.type)))
        report_multiple_declaration(other);
}

bool are_tag_and_ordinary_name(NameSpace a, NameSpace b)
{
    return (a == NameSpace::tag && b == NameSpace::ordinary) || (a == NameSpace::ordinary && b == NameSpace::tag);
}

// ---- File and namespace level

SymbolRecord* find_earlier_declaration(const Declaration& declaration)
{
    for (SymbolRecord* symbol = declaration.name->symbol; symbol; symbol = symbol->chain) {
        if (symbol->scope_id != declaration.scope->id)
            continue;
        if (symbol->name_space == NameSpace::hidden_extern && declaration.name_space == NameSpace::ordinary)
            symbol->name_space = NameSpace::ordinary;
        if (symbol->name_space == declaration.name_space)
            return symbol;
        if (cplusplus_mode && are_tag_and_ordinary_name(symbol->name_space, declaration.name_space))
            check_tag_against_ordinary_name(symbol, declaration);
    }
    return nullptr;
}

void report_second_definition(SymbolRecord* earlier, const Declaration& declaration)
{
    if (declaration.is_function() || declaration.kind > SymbolKind::local_static ||
        (cplusplus_mode && declaration.kind != SymbolKind::external))
        report_multiple_declaration(earlier);
    else
        report_error_name(Message::variable_initialized_twice, declaration.name);
}

void merge_types(SymbolRecord* earlier, TypeRecord* type)
{
    if (same_type(type, earlier->type))
        earlier->type = composite_type(earlier->type, type);
    else
        report_redeclaration_mismatch(earlier);
}

void merge_declaration(SymbolRecord* earlier, const Declaration& declaration)
{
    if (declaration.flags.has(SymbolFlag::imported) && !earlier->has(SymbolFlag::imported)) {
        report_redeclaration_mismatch(earlier);
        return;
    }
    earlier->flags.clear(SymbolFlag::imported | SymbolFlag::is_far);
    earlier->flags.set(declaration.flags);
    merge_types(earlier, declaration.type);
}

// A definition, or a `static` declaration, of a name that was declared before.
void redeclare_with_storage(SymbolRecord* earlier, const Declaration& declaration)
{
    if (declaration.kind == SymbolKind::global)
        earlier->flags.set(SymbolFlag::used);
    if (!earlier->has_linkage()) {
        report_multiple_declaration(earlier);
        if (earlier->kind != SymbolKind::intrinsic)
            return;
        earlier->type = declaration.type;
        earlier->kind = declaration.kind;
    } else if (earlier->kind != SymbolKind::file_static) {
        if (earlier->kind == SymbolKind::external) {
            if (declaration.kind == SymbolKind::file_static && CONFIG.is_ansi())
                report_warning_name(Message::both_external_and_static, declaration.name);
            append_global_symbol(earlier);
        }
        earlier->kind = declaration.kind;
        earlier->flags.set(SymbolFlag::assigned);
    }
    if (declaration.flags.has(SymbolFlag::defined))
        earlier->segment = declaration.segment;
    merge_declaration(earlier, declaration);
}

// An intrinsic has no type until the source declares it.
void give_intrinsic_its_type(SymbolRecord* intrinsic, TypeRecord* type)
{
    if (intrinsic->type)
        return;
    intrinsic->type = type;
    if (CONFIG.inline_intrinsics)
        enable_intrinsic(intrinsic, IntrinsicUse::on);
}

bool far_function_meets_near_one(const SymbolRecord* earlier, const Declaration& declaration)
{
    return earlier->kind == SymbolKind::external && earlier->segment != no_segment &&
           declaration.flags.has(SymbolFlag::is_far);
}

void redeclare_as_external(SymbolRecord* earlier, const Declaration& declaration)
{
    if (earlier->kind == SymbolKind::intrinsic)
        give_intrinsic_its_type(earlier, declaration.type);
    else if (earlier->kind == SymbolKind::named_constant)
        merge_types(earlier, declaration.type);
    else if (!earlier->has_linkage() || far_function_meets_near_one(earlier, declaration))
        report_multiple_declaration(earlier);
    else
        merge_declaration(earlier, declaration);
}

// The typedef or using-declaration that already says what this typedef says.
bool repeats_typedef(const SymbolRecord* earlier, const Declaration& declaration)
{
    const SymbolRecord* named = earlier->has(SymbolFlag::forwarding) ? earlier->target : earlier;
    return declaration.kind == SymbolKind::typedef_name && named->is_typedef() &&
           same_type(named->type, declaration.type);
}

// Null when the declaration conflicts with the earlier one and needs a record of its own.
SymbolRecord* redeclare_file_level_symbol(SymbolRecord* earlier, const Declaration& declaration)
{
    if (earlier->has(SymbolFlag::defined) && declaration.flags.has(SymbolFlag::defined)) {
        report_second_definition(earlier, declaration);
        earlier->segment = declaration.segment;
        return earlier;
    }
    if (earlier->qualifiers() != qualifiers_of(declaration.flags))
        report_multiple_declaration(earlier);

    if (declaration.kind == SymbolKind::global || declaration.kind == SymbolKind::file_static) {
        redeclare_with_storage(earlier, declaration);
        return earlier->has_linkage() ? earlier : nullptr;
    }
    if (declaration.kind == SymbolKind::external) {
        redeclare_as_external(earlier, declaration);
        return earlier;
    }
    if (repeats_typedef(earlier, declaration) && (cplusplus_mode || !CONFIG.is_ansi()))
        return earlier;
    report_multiple_declaration(earlier);
    return nullptr;
}

SymbolFlags initial_flags(SymbolKind kind)
{
    switch (kind) {
    case SymbolKind::global:
    case SymbolKind::pseudo_register:
    case SymbolKind::typedef_name:
    case SymbolKind::named_constant: return assigned_and_used;
    case SymbolKind::file_static: return SymbolFlag::assigned;
    default: return {};
    }
}

int16_t initial_segment(const Declaration& declaration)
{
    if (declaration.flags.has(SymbolFlag::is_far))
        return declaration.kind == SymbolKind::external ? no_segment : declaration.segment;
    if (declaration.is_function() && declaration.segment < first_virtual_segment &&
        !declaration.type->is_template_related())
        return static_cast<int16_t>(current_segments.code);
    return declaration.segment;
}

// The end of the unit gives storage to tentative definitions and describes types and namespaces. While a precompiled
// header may still be written there are no segments yet to tell those by, so everything is listed.
bool belongs_on_global_list(const SymbolRecord* symbol)
{
    switch (symbol->kind) {
    case SymbolKind::typedef_name:
    case SymbolKind::tag:
    case SymbolKind::namespace_name:
    case SymbolKind::using_declaration: return true;
    default:
        return (symbol->segment != no_segment_id && symbol->segment == current_segments.bss) ||
               symbol->has(SymbolFlag::thread_storage) ||
               (compile_phase != CompilePhase::output_open && CONFIG.precompiled_headers != PrecompiledHeaders::off);
    }
}

SymbolRecord* enter_file_level_symbol(const Declaration& declaration)
{
    SymbolRecord* symbol = allocate_symbol();
    fill_symbol(symbol, declaration);
    symbol->flags.set(initial_flags(declaration.kind));
    symbol->segment = initial_segment(declaration);
    symbol->scope_id = declaration.scope->id;
    symbol->namespace_scope =
        declaration.scope->is_namespace() ? declaration.scope : symbol_table.current_namespace_scope;
    symbol->chain = declaration.name->symbol;
    declaration.name->symbol = symbol;
    return symbol;
}

SymbolRecord* declare_file_level_symbol(const Declaration& declaration)
{
    if (!declaration.flags.has(SymbolFlag::compiler_made)) {
        if (SymbolRecord* earlier = find_earlier_declaration(declaration)) {
            if (SymbolRecord* merged = redeclare_file_level_symbol(earlier, declaration))
                return merged;
        }
    }
    SymbolRecord* symbol = enter_file_level_symbol(declaration);
    if (belongs_on_global_list(symbol))
        append_global_symbol(symbol);
    return symbol;
}

// ---- Block level

bool outlives_its_function(const Declaration& declaration)
{
    switch (declaration.kind) {
    case SymbolKind::local_static:
    case SymbolKind::enumerator:
    case SymbolKind::typedef_name:
    case SymbolKind::tag: return true;
    default: return declaration.scope->is_template_parameters() || in_evaluator();
    }
}

SymbolRecord* enter_block_level_symbol(const Declaration& declaration)
{
    SymbolRecord* symbol = outlives_its_function(declaration) ? allocate_symbol() : new_temp<SymbolRecord>();
    fill_symbol(symbol, declaration);
    if (declaration.kind == SymbolKind::local_static)
        symbol->flags.set(SymbolFlag::assigned);
    else if (declaration.kind == SymbolKind::typedef_name || declaration.kind == SymbolKind::named_constant)
        symbol->flags.set(assigned_and_used);
    if (!in_evaluator())
        add_to_scope_list(declaration.scope, symbol);
    return symbol;
}

SymbolRecord* find_symbol_for_block_extern(const Declaration& declaration)
{
    const uint32_t scope_id = open_namespace_or_file_scope()->id;
    for (SymbolRecord* symbol = declaration.name->symbol; symbol; symbol = symbol->chain) {
        if (symbol->scope_id == scope_id &&
            (symbol->name_space == declaration.name_space || symbol->name_space == NameSpace::hidden_extern))
            return symbol;
    }
    return nullptr;
}

// The file-level symbol that an `extern` in a block means. A new one stays hidden until it is declared at file level.
SymbolRecord* entity_of_block_extern(const Declaration& declaration)
{
    SymbolRecord* entity = find_symbol_for_block_extern(declaration);
    if (!entity) {
        Declaration hidden = declaration;
        hidden.scope = open_namespace_or_file_scope();
        hidden.name_space = NameSpace::hidden_extern;
        return enter_file_level_symbol(hidden);
    }
    if (entity->kind == SymbolKind::intrinsic) {
        give_intrinsic_its_type(entity, declaration.type);
        return entity;
    }
    if (cplusplus_mode && entity->is_function() && declaration.is_function())
        return declare_hidden_function(declaration.flags, declaration.type, entity);

    const bool has_linkage = entity->has_linkage() || entity->kind == SymbolKind::named_constant;
    if (!has_linkage || far_function_meets_near_one(entity, declaration)) {
        report_multiple_declaration(entity);
        return entity;
    }
    entity->flags.set(declaration.flags);
    merge_types(entity, declaration.type);
    return entity;
}

// In C++ a function's entry heads the block's own overload chain; any other entry only passes lookups on.
SymbolRecord* declare_block_extern(const Declaration& declaration)
{
    SymbolRecord* entity = entity_of_block_extern(declaration);
    SymbolRecord* entry = enter_block_level_symbol(declaration);
    entry->target = entity;
    if (cplusplus_mode && declaration.is_function() && entity->kind != SymbolKind::intrinsic)
        entry->flags.set(SymbolFlag::alias);
    else
        entry->flags.set(SymbolFlag::forwarding);
    return entity;
}

SymbolRecord* redeclare_block_extern(SymbolRecord* entry, const Declaration& declaration)
{
    if (entry->kind != SymbolKind::external || !entry->target ||
        entry->target->namespace_scope != symbol_table.current_namespace_scope) {
        report_multiple_declaration(entry);
        return entry;
    }
    merge_types(entry->target, declaration.type);
    return entry->target;
}

void check_other_name_space(const Declaration& declaration)
{
    const NameSpace other_space = declaration.name_space == NameSpace::tag ? NameSpace::ordinary : NameSpace::tag;
    if (!are_tag_and_ordinary_name(other_space, declaration.name_space))
        return;
    if (const SymbolRecord* other = find_in_scope_list(declaration.scope, declaration.name, other_space))
        check_tag_against_ordinary_name(other, declaration);
}

SymbolRecord* find_guarded_namesake(const Declaration& declaration)
{
    const ScopeRecord* parent = declaration.scope->parent;
    if (!declaration.scope->is_block() || !parent || !parent->guards_nested_block)
        return nullptr;
    return find_in_scope_list(parent, declaration.name, declaration.name_space);
}

SymbolRecord* declare_block_level_symbol(const Declaration& declaration)
{
    if (declaration.flags.has(SymbolFlag::compiler_made))
        return enter_block_level_symbol(declaration);

    if (cplusplus_mode)
        check_other_name_space(declaration);
    if (SymbolRecord* outer = find_guarded_namesake(declaration)) {
        report_multiple_declaration(outer);
        return outer;
    }
    SymbolRecord* earlier = find_in_scope_list(declaration.scope, declaration.name, declaration.name_space);
    if (declaration.kind == SymbolKind::external)
        return earlier ? redeclare_block_extern(earlier, declaration) : declare_block_extern(declaration);
    if (earlier) {
        if (cplusplus_mode && repeats_typedef(earlier, declaration))
            return earlier;
        report_multiple_declaration(earlier);
    }
    return enter_block_level_symbol(declaration);
}

SymbolRecord* declare_compiler_variable(NameRecord* name, TypeRecord* type, SymbolFlags flags)
{
    ScopeRecord* scope = symbol_table.current_scope;
    const SymbolKind kind = scope->is_block() ? SymbolKind::automatic : SymbolKind::local_static;
    return declare_symbol(name, scope, kind, type, flags | SymbolFlag::compiler_made);
}

TypeRecord* runtime_variable_type(std::string_view text)
{
    if (text == "_stklen")
        return unsigned_type();
    if (text == "__fdivflag")
        return basic_type(TypeKind::unsigned_char);
    return runtime_symbols.default_function;
}

} // namespace

std::string_view storage_class_name(SymbolKind kind)
{
    switch (kind) {
    case SymbolKind::external: return "extern";
    case SymbolKind::file_static:
    case SymbolKind::local_static: return "static";
    case SymbolKind::automatic: return "auto";
    case SymbolKind::typedef_name: return "typedef";
    case SymbolKind::register_keyword: return "register";
    case SymbolKind::inline_keyword: return "inline";
    case SymbolKind::mutable_keyword: return "mutable";
    default: return "";
    }
}

void init_symbol_table()
{
    symbol_table = {};
    symbol_table.file_scope = new_scope(nullptr, ScopeKind::file);
}

SymbolRecord* allocate_symbol()
{
    return new_lasting<SymbolRecord>();
}

SymbolRecord* copy_symbol(const SymbolRecord* symbol)
{
    SymbolRecord* copy = allocate_symbol();
    *copy = *symbol;
    copy->chain = copy->next_global = copy->next_member = copy->next_overload = copy->next_enumerator = nullptr;
    copy->references = nullptr;
    copy->object_name = nullptr;
    copy->leaf = nullptr;
    copy->flags.clear(SymbolFlag::on_global_list | SymbolFlag::on_object_list);
    return copy;
}

SymbolRecord* declare_symbol(NameRecord* name, ScopeRecord* scope, SymbolKind kind, TypeRecord* type, SymbolFlags flags,
                             int16_t segment, NameSpace name_space)
{
    flags.clear(SymbolFlag::on_global_list | SymbolFlag::on_object_list);
    if (linkage.current_linkage == Language::c)
        flags.set(SymbolFlag::c_linkage);
    if (scope->is_file())
        scope = open_namespace_or_file_scope();
    const Declaration declaration{name, scope, kind, type, flags, segment, name_space};
    return scope->has_own_list() ? declare_block_level_symbol(declaration) : declare_file_level_symbol(declaration);
}

SymbolRecord* new_symbol(NameRecord* name, ScopeRecord* scope, SymbolKind kind, TypeRecord* type, SymbolFlags flags,
                         int16_t segment)
{
    SymbolRecord* symbol = allocate_symbol();
    fill_symbol(symbol, {name, scope, kind, type, flags, segment, NameSpace::ordinary});
    if (!scope || !(scope->is_file() || scope->is_namespace()))
        return symbol;
    symbol->scope_id = scope->id;
    symbol->namespace_scope = scope->is_namespace() ? scope : nullptr;
    if (kind != SymbolKind::external)
        append_global_symbol(symbol);
    return symbol;
}

void record_declaration_position(SymbolRecord* symbol)
{
    symbol->file_index = static_cast<uint16_t>(current_token.position.file);
    symbol->line = current_token.position.line;
}

SymbolRecord* declare_struct_member(StructMembers& members, NameRecord* name, TypeRecord* type, SymbolFlags flags,
                                    uint32_t offset, uint8_t bit_offset, uint8_t bit_width)
{
    if (const SymbolRecord* earlier = member_table_find(members.type, name, NameSpace::ordinary)) {
        report_multiple_declaration(earlier);
        return nullptr;
    }
    SymbolRecord* member = new_symbol(name, nullptr, SymbolKind::member, type, flags);
    member->scope_id = members.scope_id;
    member->owner = members.type;
    member->access = Access::public_access;
    member->value = static_cast<int32_t>(offset);
    member->bit_offset = bit_offset;
    member->bit_width = bit_width;
    if (inlining.depth == 0)
        record_declaration_position(member);

    member_table_insert(members.type, member);
    (members.last ? members.last->next_member : members.first) = member;
    members.last = member;
    return member;
}

SymbolRecord* create_temporary(TypeRecord* type)
{
    if (type->is_abstract())
        report_abstract_class(type);
    SymbolRecord* temporary = declare_compiler_variable(predefined_names.temporary, type, assigned_and_used);
    temporary->file_index = temporary_file_index;
    temporary->line = symbol_table.temporary_count++;
    return temporary;
}

SymbolRecord* declare_temporary_variable(TypeRecord* type)
{
    return declare_compiler_variable(predefined_names.empty, type, {});
}

void reference_runtime_variable(std::string_view text, RuntimeNaming naming)
{
    NameRecord* name = intern_name(text);
    if (SymbolRecord* known = lookup_in_scope_without_using(symbol_table.file_scope, name)) {
        known->flags.set(SymbolFlag::used);
        return;
    }
    SymbolFlags flags = SymbolFlag::used;
    flags.set(SymbolFlag::is_far, !CONFIG.runtime_variable_references);
    flags.set(SymbolFlag::pascal_name, naming == RuntimeNaming::pascal_style);

    const ScopedValue outside_namespaces{symbol_table.current_namespace_scope, nullptr};
    SymbolRecord* symbol =
        declare_symbol(name, symbol_table.file_scope, SymbolKind::external, runtime_variable_type(text), flags);
    symbol->language = Language::c;
    append_global_symbol(symbol);
}

TypeRecord* composite_type(TypeRecord* earlier, TypeRecord* later)
{
    if (later->is_function() && !later->has_prototype() && (earlier->parameters || earlier->has_prototype()))
        return earlier;
    if (later->is_array() && later->count == 0)
        return earlier;
    return later;
}

void append_global_symbol(SymbolRecord* symbol)
{
    if (symbol->has(SymbolFlag::on_global_list))
        return;
    symbol->flags.set(SymbolFlag::on_global_list);
    symbol->next_global = nullptr;
    (symbol_table.last_global ? symbol_table.last_global->next_global : symbol_table.first_global) = symbol;
    symbol_table.last_global = symbol;
}

void remove_global_symbol(SymbolRecord* symbol)
{
    if (!symbol->has(SymbolFlag::on_global_list))
        return;
    symbol->flags.clear(SymbolFlag::on_global_list);
    SymbolRecord* previous = nullptr;
    for (SymbolRecord** link = &symbol_table.first_global; *link; link = &previous->next_global) {
        if (*link == symbol) {
            *link = symbol->next_global;
            if (symbol_table.last_global == symbol)
                symbol_table.last_global = previous;
            return;
        }
        previous = *link;
    }
}

namespace {

// The class of which the symbol is a member, but not the class whose own tag it is.
TypeRecord* enclosing_class(const SymbolRecord* symbol)
{
    return symbol->owner && symbol->owner->tag && symbol->owner->tag != symbol ? symbol->owner : nullptr;
}

// The tag of the class around all those that enclose this one. Each class on the way remembers it, so that classes
// nested deep are not walked out again and again.
SymbolRecord* outermost_tag(TypeRecord* owner)
{
    SymbolRecord* outermost = owner->tag;
    for (TypeRecord* outer = owner; outer; outer = enclosing_class(outermost)) {
        if (outer->class_info && outer->class_info->outermost_tag) {
            outermost = outer->class_info->outermost_tag;
            break;
        }
        outermost = outer->tag;
    }
    for (TypeRecord* outer = owner; outer && outer->tag != outermost; outer = enclosing_class(outer->tag)) {
        if (!outer->class_info)
            continue;
        if (outer->class_info->outermost_tag)
            break;
        outer->class_info->outermost_tag = outermost;
    }
    return outermost;
}

} // namespace

ScopeRecord* enclosing_namespace(const SymbolRecord* symbol)
{
    TypeRecord* owner = enclosing_class(symbol);
    return owner ? outermost_tag(owner)->namespace_scope : symbol->namespace_scope;
}

} // namespace qz

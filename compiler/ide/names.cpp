// Names of the program under test for the compiler's lookup: locals, globals, members, namespaces, imports and
// exports become compiler symbols as the parser meets them, with the evaluator's own syntax of module qualifiers and
// scope overrides.
#include "compiler/core/lex/names.h"
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/class_type.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/evaluator.h"
#include "compiler/unit/body/function_body.h"
#include "platform/debug_format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

SymbolRecord* DbEval32::import_symbol(const DebugSymbol& symbol)
{
    return imported_record(symbol, nullptr);
}

// A local of a block, with what places it in a frame: the procedure whose frame holds it, and the module.
SymbolRecord* DbEval32::make_frame_symbol(const DebugSymbol& local, const ProcedureEntry* procedure)
{
    return imported_record(local, procedure);
}

// The compiler symbol of a debug symbol, made once for each symbol of each module (and, for a local, each
// procedure): the name in its display form, the type imported, the kind from the symbol's flags.
SymbolRecord* DbEval32::imported_record(const DebugSymbol& symbol, const ProcedureEntry* procedure)
{
    const std::string key = std::to_string(reader_.current_slot()) + ':' + std::to_string(symbol.record_position) +
                            ':' + std::to_string(symbol.name) + ':' + std::to_string(symbol.value) + ':' +
                            std::to_string(reinterpret_cast<uintptr_t>(procedure));
    if (auto found = imported_by_key_.find(key); found != imported_by_key_.end())
        return found->second;
    std::string name = reader_.debug_name_display(symbol.name);
    TypeRecord* type = symbol.type ? import_debug_type(symbol.type) : int_type();
    SymbolKind kind = procedure ? SymbolKind::automatic : SymbolKind::global;
    if (symbol.has(symbol_flag::type_name))
        kind = SymbolKind::typedef_name;
    else if (symbol.has(symbol_flag::constant))
        kind = SymbolKind::enumerator;
    if (symbol.has(symbol_flag::procedure) && !symbol.type)
        type = make_function_type(int_type(), nullptr, CallingConvention::cdecl_call, FunctionFlag::no_prototype);
    SymbolRecord* record = new_symbol(intern_name(name), nullptr, kind, type);
    record->value = int32_t(symbol.value);
    record->file_index = 0;
    imported_[record] = ImportedSymbol{symbol, procedure, reader_.current_slot(), procedure != nullptr};
    imported_by_key_[key] = record;
    return record;
}

SymbolRecord* DbEval32::register_symbol(NameRecord* name)
{
    const PseudoRegisterEntry* entry = lookup_pseudo_register_name(name->view());
    if (!entry || entry->block_offset < 0)
        return nullptr;
    SymbolRecord* symbol = new_symbol(name, nullptr, SymbolKind::pseudo_register, basic_type(entry->type));
    symbol->value = entry->block_offset;
    return symbol;
}

SymbolRecord* DbEval32::eval_lookup_name_in_scope(NameSpace space, NameRecord* name, ScopeRecord* scope)
{
    if (scope && scope->is_class())
        return scope->owner_class ? import_debug_member(space, name, scope->owner_class) : nullptr;
    if (scope && scope->is_namespace())
        return lookup_namespace_member(space, name, scope);
    if (SymbolRecord* reg = register_symbol(name))
        return reg;
    if (scope && !scope->is_file())
        return nullptr;
    LookupKey key = space == NameSpace::tag ? LookupKey::tag : LookupKey::ordinary;
    // Without a scope the name is looked up where the program stands; the file scope asks for a global alone.
    if (!scope) {
        for (BlockNode* block = block_; block; block = block->parent) {
            if (auto local = reader_.lookup_in_procedure_scopes(*block, key, name->view()))
                return make_frame_symbol(*local, block->procedure ? block->procedure : procedure_);
        }
        // Inside a member function the members of its class, and of the class's bases, come before the globals.
        if (TypeRecord* this_class = class_of_this())
            if (SymbolRecord* member = lookup_member(this_class, name))
                return member;
        // A function of a namespace sees the members of its namespaces, the innermost first.
        for (const std::string& prefix : enclosing_namespaces())
            if (const DebugSymbol* member = reader_.find_global_symbol(key, prefix + std::string(name->view())))
                return import_global(*member);
    }
    if (procedure_ && procedure_->unit)
        if (auto symbol = reader_.lookup_in_unit(*procedure_->unit, key, name->view()))
            return import_global(*symbol);
    if (const DebugSymbol* global = reader_.find_global_symbol(key, name->view()))
        return import_global(*global);
    if (key == LookupKey::ordinary) {
        std::vector<std::string> namespaces = scope ? std::vector<std::string>{} : enclosing_namespaces();
        namespaces.emplace_back();
        if (SymbolRecord* enumerator = enumerator_in_namespaces(name, namespaces))
            return enumerator;
    }
    if (SymbolRecord* other = search_all_modules(name))
        return other;
    const PseudoRegisterEntry* entry = lookup_pseudo_register(name->view());
    return entry ? register_symbol(intern_name(entry->name)) : nullptr;
}

SymbolRecord* DbEval32::import_global(const DebugSymbol& symbol)
{
    return symbol.has(symbol_flag::name_space) ? import_namespace(symbol) : import_symbol(symbol);
}

namespace {

// The debug information names a member of a namespace "@<namespace>@<name>"; an outer namespace's own name has no
// "@" in front.
std::string member_prefix(std::string_view namespace_name)
{
    return (namespace_name.starts_with('@') ? "" : "@") + std::string(namespace_name) + "@";
}

} // namespace

// A namespace of the debug information becomes one of the front end's, so that its qualified lookup walks it; the
// lookup hook answers for its scope.
SymbolRecord* DbEval32::import_namespace(const DebugSymbol& symbol)
{
    std::string prefix = member_prefix(reader_.debug_name(symbol.name));
    for (const auto& [scope, known] : namespaces_)
        if (known.prefix == prefix)
            return scope->owner_namespace;
    ScopeRecord* scope = new_scope(symbol_table.file_scope, ScopeKind::namespace_scope);
    SymbolRecord* space = new_symbol(intern_name(reader_.debug_name_display(symbol.name)), nullptr,
                                     SymbolKind::namespace_name, void_type());
    space->inner_scope = scope;
    scope->owner_namespace = space;
    namespaces_[scope] = {std::move(prefix), symbol.using_count, symbol.using_position, reader_.current_slot()};
    return space;
}

// A member of an imported namespace: its own, else one of the namespaces that it nominates.
SymbolRecord* DbEval32::lookup_namespace_member(NameSpace space, NameRecord* name, ScopeRecord* scope)
{
    auto found = namespaces_.find(scope);
    if (found == namespaces_.end())
        return nullptr;
    const ImportedNamespace& known = found->second;
    int saved = reader_.current_slot();
    reader_.select_debug_module(known.module);
    const LookupKey key = space == NameSpace::tag          ? LookupKey::tag
                          : space == NameSpace::namespaces ? LookupKey::name_space
                                                           : LookupKey::ordinary;
    SymbolRecord* result = nullptr;
    if (const DebugSymbol* member = reader_.find_global_symbol(key, known.prefix + std::string(name->view())))
        result = import_global(*member);
    else if (auto nominated = reader_.lookup_using(known.using_count, known.using_position, key, name->view()))
        result = import_global(*nominated);
    else if (key == LookupKey::ordinary)
        result = enumerator_in_namespaces(name, {known.prefix});
    reader_.restore_selection(saved);
    return result;
}

// The namespaces around the current procedure, from its name: "N::M::f" lies in "@N@M@" and then "@N@".
std::vector<std::string> DbEval32::enclosing_namespaces()
{
    std::vector<std::string> prefixes;
    if (!procedure_)
        return prefixes;
    std::string_view name = name_base(reader_.debug_name(procedure_->name));
    if (!name.starts_with('@'))
        return prefixes;
    for (size_t end = name.rfind('@'); end != 0 && end != name.npos; end = name.rfind('@', end - 1))
        prefixes.push_back(std::string(name.substr(0, end + 1)));
    return prefixes;
}

SymbolRecord* DbEval32::import_debug_name(NameRecord* name)
{
    return search_all_modules(name);
}

// A global of another module, else an export of one. The symbol is imported in the module that has it, and then the
// module where the program stands is selected again: the names that follow in the expression are looked up there,
// not among the locals of another module's procedure.
SymbolRecord* DbEval32::search_all_modules(NameRecord* name)
{
    const int saved = reader_.current_slot();
    SymbolRecord* symbol = nullptr;
    if (auto other = reader_.lookup_in_other_modules(DebugReader::OtherModules::globals, name->view()))
        symbol = import_global(*other);
    else if (auto exported = reader_.lookup_in_other_modules(DebugReader::OtherModules::exports, name->view()))
        symbol = import_export(name, *exported);
    reader_.restore_selection(saved);
    return symbol;
}

// What a module exports without debug information for it can still be called: as a function that returns int.
SymbolRecord* DbEval32::import_export(NameRecord* name, const DebugSymbol& symbol)
{
    TypeRecord* type =
        make_function_type(int_type(), nullptr, CallingConvention::cdecl_call, FunctionFlag::no_prototype);
    SymbolRecord* record = new_symbol(name, nullptr, SymbolKind::global, type);
    record->value = int32_t(symbol.value);
    imported_[record] = ImportedSymbol{symbol, nullptr, reader_.current_slot(), false};
    return record;
}

SymbolRecord* DbEval32::import_debug_member(NameSpace space, NameRecord* name, TypeRecord* class_type)
{
    if (!class_type)
        return nullptr;
    if (!class_type->debug_index)
        return space == NameSpace::ordinary ? library_member(name, class_type) : nullptr;
    const auto key = std::pair{class_type->debug_index, name};
    if (auto found = imported_members_.find(key); found != imported_members_.end())
        return found->second;
    SymbolRecord* member = import_member_uncached(space, name, class_type);
    imported_members_[key] = member;
    return member;
}

// The member of that name that the class itself declares: a data member, the table pointer (named as the front end
// names it), or a member function with its overloads, each with the address at which the program has it.
SymbolRecord* DbEval32::import_member_uncached(NameSpace space, NameRecord* name, TypeRecord* class_type)
{
    const TypeIndex class_index = class_type->debug_index;
    if (name == hidden_virtual_name()) {
        for (const DebugSymbol& entry : reader_.field_entries(class_index, 0, {})) {
            if (!(entry.member_flags & member_flag::table_pointer))
                continue;
            TypeRecord* type = make_pointer_type(make_pointer_type(void_type()));
            SymbolRecord* pointer = new_symbol(name, nullptr, SymbolKind::member, type);
            pointer->flags.set(SymbolFlag::class_member);
            pointer->member_flags.set(MemberFlag::compiler_generated);
            pointer->owner = class_type;
            pointer->access = Access::public_access;
            pointer->value = int32_t(entry.value);
            return pointer;
        }
        return nullptr;
    }
    const LookupKey key = space == NameSpace::tag ? LookupKey::tag : LookupKey::ordinary;
    std::vector<DebugSymbol> found = reader_.lookup_debug_member(0, class_index, key, name->view());
    if (found.empty() && key == LookupKey::ordinary) {
        if (SymbolRecord* enumerator = enumerator_of_class(name, class_type))
            return enumerator;
        return library_member(name, class_type);
    }
    if (found.empty() || (found.front().member_flags & (member_flag::base_class | member_flag::table_pointer)))
        return nullptr;
    const DebugSymbol& entry = found.front();
    if (entry.member_flags & member_flag::method_set)
        return import_methods(name, class_type, entry);
    if (entry.member_flags & member_flag::property_member)
        return import_property_accessors(name, class_type, entry);
    TypeRecord* type = import_debug_type(entry.type);
    if (entry.has(symbol_flag::type_name)) {
        // A type that the class declares names that type.
        SymbolRecord* nested = new_symbol(name, nullptr, SymbolKind::typedef_name, type);
        nested->flags.set(SymbolFlag::class_member);
        nested->owner = class_type;
        nested->access = Access::public_access;
        return nested;
    }
    SymbolRecord* member = new_symbol(name, nullptr, SymbolKind::member, type);
    member->flags.set(SymbolFlag::class_member);
    member->owner = class_type;
    member->access = Access::public_access;
    member->value = int32_t(entry.value);
    member->bit_width = entry.bit_length;
    member->bit_offset = entry.bit_position;
    if (entry.member_flags & member_flag::is_static) {
        // A static member has no offset: the program keeps it as a global of the class's qualified name, which
        // gives its address (and may refine its type).
        member->member_flags.set(MemberFlag::is_static);
        member->kind = SymbolKind::global;
        ImportedSymbol imported{entry, nullptr, reader_.current_slot(), false};
        if (reader_.resolve_member_function(class_index, imported.debug)) {
            if (imported.debug.type != entry.type)
                member->type = import_debug_type(imported.debug.type);
            imported_[member] = imported;
        }
    }
    return member;
}

namespace {

// The namespace of an enumeration by its name, in the form of the prefix of its members' global names: "@N@M@" for
// "N::M::colour" (or "@N@M@colour"), "" outside namespaces.
std::string namespace_of_enumeration(std::string_view name)
{
    if (name.starts_with('@'))
        return std::string(name.substr(0, name.rfind('@') + 1));
    std::string prefix;
    for (size_t start = 0, end; (end = name.find("::", start)) != name.npos; start = end + 2)
        prefix += "@" + std::string(name.substr(start, end - start));
    return prefix.empty() ? prefix : prefix + "@";
}

} // namespace

SymbolRecord* DbEval32::enumerator_in_namespaces(NameRecord* name, const std::vector<std::string>& namespaces)
{
    const std::vector<NamedEnumerator> found = reader_.enumerators_named(name->view());
    for (const std::string& wanted : namespaces)
        for (const NamedEnumerator& enumerator : found)
            if (!enumerator.enclosing_class &&
                namespace_of_enumeration(reader_.debug_name(enumerator.enumeration_name)) == wanted)
                return import_enumerator(name, enumerator, nullptr);
    return nullptr;
}

// The class's own enumerations are those whose enclosing class is the class, by its record or by its name: the
// class may be known through a forward reference of its own.
SymbolRecord* DbEval32::enumerator_of_class(NameRecord* name, TypeRecord* class_type)
{
    const uint32_t class_name = reader_.debug_type_name(class_type->debug_index);
    for (const NamedEnumerator& enumerator : reader_.enumerators_named(name->view())) {
        if (!enumerator.enclosing_class)
            continue;
        if (enumerator.enclosing_class == class_type->debug_index ||
            (class_name &&
             reader_.debug_name(reader_.debug_type_name(enumerator.enclosing_class)) == reader_.debug_name(class_name)))
            return import_enumerator(name, enumerator, class_type);
    }
    return nullptr;
}

// An enumerator is a constant of its enumeration's type; the same one always gives the same record.
SymbolRecord* DbEval32::import_enumerator(NameRecord* name, const NamedEnumerator& enumerator, TypeRecord* owner)
{
    const auto key = std::pair{enumerator.enumeration, static_cast<const NameRecord*>(name)};
    if (auto found = imported_enumerators_.find(key); found != imported_enumerators_.end())
        return found->second;
    SymbolRecord* record = new_symbol(name, nullptr, SymbolKind::enumerator, import_debug_type(enumerator.enumeration));
    record->value = int32_t(enumerator.value);
    if (owner) {
        record->flags.set(SymbolFlag::class_member);
        record->owner = owner;
        record->access = Access::public_access;
    }
    imported_enumerators_[key] = record;
    return record;
}

// The class, or the base class of it, that the name names: by its name in the pool or as it is shown; the bases are
// searched depth first. Null when none is.
TypeRecord* DbEval32::find_class_by_name(TypeRecord* class_type, std::string_view name)
{
    constexpr int deepest_bases = 64; // damaged records may name a class among its own bases
    auto search = [&](auto& self, TypeRecord* type, int depth) -> TypeRecord* {
        if (!type || !type->is_class() || !type->debug_index || depth > deepest_bases)
            return nullptr;
        if (const uint32_t pool_name = reader_.debug_type_name(type->debug_index);
            pool_name && (reader_.debug_name(pool_name) == name || reader_.debug_name_display(pool_name) == name))
            return type;
        std::vector<TypeIndex> bases;
        {
            // The bases come first in the class's entries, after any virtual-table pointer.
            FieldListIteration fields(reader_, type->debug_index);
            while (const DebugSymbol* entry = fields.next()) {
                if (entry->member_flags & member_flag::table_pointer)
                    continue;
                if (!(entry->member_flags & member_flag::base_class))
                    break;
                bases.push_back(entry->type);
            }
        }
        for (TypeIndex base : bases)
            if (TypeRecord* found = self(self, import_debug_type(base), depth + 1))
                return found;
        return nullptr;
    };
    return search(search, class_type, 0);
}

// A property with its accessors: a member function is named by the record, a field by its offset.
SymbolRecord* DbEval32::import_property_accessors(NameRecord* name, TypeRecord* class_type, const DebugSymbol& entry)
{
    const TypeView view = reader_.debug_type_record(entry.type);
    TypeRecord* type = import_debug_type(reader_.qualify(view.u32(4)));
    const uint16_t accessors = view.u16(8);
    auto accessor = [&](size_t at, uint16_t by_method) -> SymbolRecord* {
        const uint32_t word = view.u32(at);
        if (!word)
            return nullptr;
        if (accessors & by_method) {
            std::string_view text = reader_.debug_name(word);
            TypeRecord* named = nullptr;
            if (size_t dot = text.find('.'); dot != text.npos) {
                // "Class.method": the method of that class among the class and its bases.
                named = find_class_by_name(class_type, text.substr(0, dot));
                text.remove_prefix(dot + 1);
            } else if (size_t at_sign = text.rfind('@'); at_sign != text.npos) {
                text.remove_prefix(at_sign + 1);
            }
            NameRecord* method = intern_name(std::string(text));
            SymbolRecord* function = named ? lookup_member(named, method) : nullptr;
            if (!function)
                function = lookup_member(class_type, method);
            return function && function->is_function() ? function : nullptr;
        }
        for (const DebugSymbol& field : reader_.field_entries(class_type->debug_index, 0, {}))
            if (field.name && field.value == word &&
                !(field.member_flags & (member_flag::method_set | member_flag::base_class | member_flag::table_pointer |
                                        member_flag::is_static | member_flag::property_member)))
                return import_debug_member(NameSpace::ordinary,
                                           intern_name(std::string(reader_.debug_name(field.name))), class_type);
        return nullptr;
    };
    auto* record = new_lasting<PropertyRecord>();
    // An accessor of an indexed property takes the index first; one of an array property its subscripts.
    record->index = int32_t(view.u32(14));
    ParameterNode** tail = &record->index_parameters;
    if (const uint32_t subscripts = view.u32(10))
        for (TypeIndex subscript : reader_.argument_types(reader_.qualify(subscripts))) {
            *tail = new_parameter(import_debug_type(subscript));
            tail = &(*tail)->next;
        }
    record->read = accessor(18, debug_format::property_accessor::reads_by_method);
    record->write = accessor(22, debug_format::property_accessor::writes_by_method);
    record->dispid = int32_t(view.u32(26)); // absent from older records: none
    SymbolRecord* property = new_symbol(name, nullptr, SymbolKind::member, type);
    property->flags.set(SymbolFlag::class_member);
    property->member_flags.set(MemberFlag::property);
    property->owner = class_type;
    property->access = Access::public_access;
    property->property = record;
    return property;
}

// Every function of a method set, as one overload chain. A virtual one keeps its slot in the table; each one's
// address is that of the program's code for the class's member of that name and type (0 when the program has none).
SymbolRecord* DbEval32::import_methods(NameRecord* name, TypeRecord* class_type, const DebugSymbol& set)
{
    std::string class_name(reader_.debug_name(reader_.debug_type_name(class_type->debug_index)));
    if (class_name.ends_with('@'))
        class_name.pop_back();
    const std::string global_name =
        (class_name.starts_with('@') ? "" : "@") + class_name + "@" + std::string(name->view());
    SymbolRecord* first = nullptr;
    SymbolRecord** link = &first;
    for (const DebugSymbol& method : reader_.expand_method_list(false, set)) {
        TypeRecord* type = import_debug_type(method.type);
        if (!type->is_function())
            continue;
        SymbolRecord* function = new_symbol(name, nullptr, SymbolKind::member, type);
        function->flags.set(SymbolFlag::class_member);
        function->owner = class_type;
        function->access = Access::public_access;
        function->member_flags.set(MemberFlag::member_function);
        const ParameterNode* self = type->parameters;
        if (self && self->name == this_name() && self->type->is_pointer() &&
            self->type->target_qualifiers.has(Qualifier::is_const))
            function->flags.set(SymbolFlag::is_const);
        if (method.member_flags & member_flag::is_static)
            function->member_flags.set(MemberFlag::is_static);
        if ((method.member_flags & member_flag::is_virtual) && int32_t(method.table_offset) >= 0 &&
            method.table_offset < 0x7FFF) {
            function->member_flags.set(MemberFlag::is_virtual);
            function->virtual_index = int16_t(method.table_offset + 1);
        }
        if (method.member_flags & member_flag::constructor)
            function->special_kind = SpecialKind::constructor;
        else if (method.member_flags & member_flag::destructor)
            function->special_kind = SpecialKind::destructor;
        else if (method.member_flags & member_flag::conversion)
            function->special_kind = SpecialKind::conversion;
        else if (method.member_flags & member_flag::operator_function)
            function->special_kind = SpecialKind::operator_function;
        TypeIndex method_type = method.type;
        ImportedSymbol imported{method, nullptr, reader_.current_slot(), false};
        for (auto search : {DebugReader::MemberSearch::globals, DebugReader::MemberSearch::exports})
            if ((imported.debug.value =
                     reader_.member_function_address(search, true, class_type->debug_index, &method_type, global_name)))
                break;
        imported_[function] = imported;
        *link = function;
        link = &function->next_overload;
    }
    return first;
}

SymbolRecord* DbEval32::eval_lookup_module_global(TypeRecord*, NameRecord*)
{
    return nullptr;
}

// The unit of the current module whose source file has this base name, ignoring case.
CompileUnitRecord* DbEval32::unit_named(std::string_view base_name)
{
    DebugModule* module = reader_.current_module();
    if (!module || base_name.empty())
        return nullptr;
    for (const auto& unit : module->units) {
        std::string name = reader_.debug_name_display(unit->name);
        if (platform::equal_ignoring_case(platform::base_name_of(name), base_name))
            return unit.get();
    }
    return nullptr;
}

bool DbEval32::eval_is_module_name(std::string_view text)
{
    return unit_named(text) != nullptr;
}

// A name of one unit: its own statics first, then the module's globals.
SymbolRecord* DbEval32::eval_lookup_in_named_module(NameRecord* name, std::string_view module_text)
{
    if (CompileUnitRecord* unit = unit_named(module_text)) {
        if (auto symbol = reader_.lookup_in_unit(*unit, LookupKey::ordinary, name->view()))
            return import_symbol(*symbol);
    }
    if (const DebugSymbol* global = reader_.find_global_symbol(LookupKey::ordinary, name->view()))
        return import_symbol(*global);
    report_error_name(Message::undefined_symbol, name);
    return nullptr;
}

// A module is named by its file, with or without the directory that the kernel gave.
int DbEval32::find_debug_module(std::string_view name)
{
    int found = reader_.find_debug_module(name);
    if (found >= 0 || name.empty() || name.find_first_of("/\\:") != name.npos)
        return found;
    int saved = reader_.current_slot();
    for (int slot = 0; slot < slot_count && found < 0; ++slot)
        if (const DebugModule* module = reader_.select_debug_module(slot);
            module && module->active && platform::equal_ignoring_case(platform::file_name_of(module->file_name), name))
            found = slot;
    reader_.restore_selection(saved);
    return found;
}

// A name of another module: among its globals, then in each of its units.
SymbolRecord* DbEval32::eval_lookup_name_at(NameRecord* name, int slot)
{
    int saved = reader_.current_slot();
    SymbolRecord* symbol = nullptr;
    if (DebugModule* module = reader_.select_debug_module(slot)) {
        if (const DebugSymbol* global = reader_.find_global_symbol(LookupKey::ordinary, name->view()))
            symbol = import_global(*global);
        for (size_t i = 0; !symbol && i < module->units.size(); ++i)
            if (auto found = reader_.lookup_in_unit(*module->units[i], LookupKey::ordinary, name->view()))
                symbol = import_global(*found);
    }
    reader_.restore_selection(saved);
    return symbol;
}

// The locals of another function: from its innermost block at its active frame outward, else a static local of that
// name in any of its blocks.
SymbolRecord* DbEval32::eval_lookup_function_local(NameRecord* name, ExprNode* function)
{
    auto found = function && function->symbol ? imported_.find(function->symbol) : imported_.end();
    ProcedureEntry* procedure = nullptr;
    if (found != imported_.end() && reader_.module_for_address(found->second.debug.value))
        procedure = reader_.procedure_for_address(found->second.debug.value);
    if (!procedure)
        report_error_name(Message::undefined_symbol, name);
    if (const Frame* frame = frame_of_procedure(procedure)) {
        uint32_t code = frame == frame_at(0) ? frame->code : frame->code - 1;
        for (BlockNode* block = reader_.innermost_block(code, *procedure); block; block = block->parent)
            if (auto local = reader_.lookup_in_procedure_scopes(*block, LookupKey::ordinary, name->view()))
                return make_frame_symbol(*local, procedure);
    }
    for (const DebugSymbol& local : reader_.procedure_locals(*procedure, false))
        if (reader_.debug_name(local.name) == name->view())
            return make_frame_symbol(local, procedure);
    report_error_name(Message::undefined_symbol, name);
    return nullptr;
}

namespace {

// The text of one argument of a scope override: names, dots and numbers up to the next "," or ")".
std::string override_argument()
{
    std::string text;
    for (; !at(TokenCode::comma) && !at(TokenCode::right_paren) && !at(TokenCode::end_of_input); next_token()) {
        if (at(TokenCode::identifier))
            text += current_token.name->view();
        else if (at(TokenCode::dot))
            text += '.';
        else if (at(TokenCode::int_constant))
            text += std::to_string(current_token.integer);
        else if (at(TokenCode::minus))
            text += '-';
        else
            report_error(Message::expression_syntax);
    }
    return text;
}

bool is_plain_file_name(std::string_view text)
{
    return text.find_first_of("/\\:") == text.npos;
}

} // namespace

// A session starts with no override, no frame selection, no literal and no member imported, and leaves none behind:
// an override's function lives in the session's node pools.
void DbEval32::begin_eval_lookup()
{
    unit_override.clear();
    function_override = nullptr;
    frame_selection_ = 0;
    literal_.clear();
    imported_members_.clear();
}

void DbEval32::end_eval_lookup()
{
    begin_eval_lookup();
}

// __scope(symbol table, thread ID, compilation unit, source filename, line number, function name, frame number)
void DbEval32::parse_eval_scope_override()
{
    static constexpr std::string_view argument_names[] = {"symbol table",    "thread ID",   "compilation unit",
                                                          "source filename", "line number", "function name",
                                                          "frame number"};
    next_token();
    if (!accept(TokenCode::left_paren))
        report_error(Message::missing_in_scope_override, "'('");
    std::array<std::string, 7> arguments;
    bool closed = false;
    for (size_t i = 0; i < arguments.size() && !closed; ++i) {
        arguments[i] = override_argument();
        if (at(TokenCode::right_paren)) {
            closed = true;
        } else if (!at(TokenCode::comma) || i + 1 == arguments.size()) {
            report_error(Message::missing_in_scope_override, arguments[i].empty() ? argument_names[i] : "')'");
        }
        next_token();
    }
    if (!closed)
        report_error(Message::missing_in_scope_override, "')'");
    for (size_t i : {0, 2, 3})
        if (!is_plain_file_name(arguments[i]) || (i == 2 && arguments[i].find('.') != std::string::npos))
            report_error(Message::invalid_scope_override, arguments[i]);
    const std::string& frame_text = arguments[6];
    int frame_skip = 0;
    if (!frame_text.empty()) {
        if (frame_text != "0" && !(frame_text.starts_with('-') && frame_text.size() > 1))
            report_error(Message::missing_in_scope_override, "-frame number");
        frame_skip = frame_text == "0" ? 0 : std::stoi(frame_text.substr(1));
    }
    if (std::all_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.empty(); }))
        return;
    // The kernel selects no other thread for an evaluation, so a thread named here cannot be honoured; going on
    // would show this thread's values as that thread's.
    if (!arguments[1].empty())
        report_error(Message::invalid_scope_override, "thread ID");
    if (!arguments[0].empty() &&
        !platform::equal_ignoring_case(arguments[0],
                                       reader_.current_module()
                                           ? std::string(platform::file_name_of(reader_.current_module()->file_name))
                                           : std::string())) {
        int slot = find_debug_module(arguments[0]);
        if (slot < 0)
            report_error(Message::invalid_scope_override, arguments[0]);
        reader_.select_debug_module(slot);
    }
    const std::string& function = arguments[5];
    if (!arguments[3].empty()) {
        int32_t file = reader_.getFileIndex(reader_.current_slot(), arguments[3]);
        if (!file)
            report_error(Message::invalid_scope_override, arguments[3]);
        if (arguments[4].empty())
            report_error(Message::missing_in_scope_override, "line number");
        set_eval_context(file, std::stoi(arguments[4]), reader_.current_slot());
        if (!function.empty() && (!procedure_ || reader_.debug_name(procedure_->name) != std::string_view(function)))
            report_error(Message::invalid_scope_override, function);
    } else if (!function.empty()) {
        const DebugSymbol* symbol = reader_.find_global_symbol(LookupKey::ordinary, function);
        if (!symbol || !symbol->has(symbol_flag::procedure))
            report_error(Message::invalid_scope_override, function);
        function_override = make_symbol_leaf(import_symbol(*symbol), O_ID);
    } else if (!arguments[2].empty()) {
        if (!frame_text.empty())
            report_error(Message::invalid_scope_override, "frame number");
        unit_override = arguments[2];
        return;
    }
    frame_selection_ = frame_skip;
}

// A pointer to a data member in its general form: the member lies its first word less 1 into the object, or into the
// virtual base whose pointer its second word (less 1) locates in the object.
ExprNode* DbEval32::eval_special_subscript(ExprNode* object, ExprNode* member_pointer)
{
    const TypeRecord* pointer_type = member_pointer->type;
    if (pointer_type->base->is_function())
        report_error(Message::cannot_evaluate_call);
    TypeRecord* type =
        make_pointer_type(pointer_type->base, object->type->target_qualifiers | pointer_type->target_qualifiers);
    TypeRecord* bytes = make_pointer_type(plain_char_type());
    const bool is_constant = member_pointer->kind == O_MEMPTR_CON;
    ExprNode* words = is_constant ? nullptr : cast_expression(bytes, address_of_object(member_pointer));
    auto word_at = [&](int32_t offset) -> ExprNode* {
        if (is_constant)
            return make_int_constant(offset == 0 ? member_pointer->member_pointer.offset
                                                 : member_pointer->member_pointer.vbase_offset);
        ExprNode* at = make_expr_node(O_ADD, bytes, copy_expr_tree(words), make_int_constant(offset));
        return make_expr_node(O_IND, unsigned_type(), cast_expression(make_pointer_type(unsigned_type()), at));
    };
    ExprNode* start = cast_expression(bytes, object);
    if (pointer_type->member_class->has_virtual_bases()) {
        ExprNode* slot = make_expr_node(O_ADD, bytes, copy_expr_tree(start),
                                        make_expr_node(O_ADD, int_type(), word_at(4), make_int_constant(-1)));
        ExprNode* base = make_expr_node(O_IND, bytes, cast_expression(make_pointer_type(bytes), slot));
        start = make_expr_node(O_QUES, bytes, word_at(4), make_expr_node(O_CO, bytes, base, start));
    }
    ExprNode* member =
        make_expr_node(O_ADD, bytes, make_expr_node(O_ADD, bytes, start, word_at(0)), make_int_constant(-1));
    return dereference_if_reference(make_indirection(cast_expression(type, member)));
}

void DbEval32::eval_literal_put_char(uint8_t c)
{
    if (literal_.size() < literal_limit)
        literal_ += char(c);
}

// A literal of the expression, with those that follow it, becomes an array that lives in the evaluator; the tree
// takes its address. A wide literal is an array of wchar_t.
ExprNode* DbEval32::eval_string_literal()
{
    std::vector<Token> parts;
    for (; at(TokenCode::string_literal); next_token())
        parts.push_back(current_token);
    bool is_wide = std::any_of(parts.begin(), parts.end(), [](const Token& part) { return part.is_wide; });
    std::string bytes;
    for (const Token& part : parts) {
        ScopedValue token{current_token, part};
        append_string_literal(bytes, is_wide ? StringWidth::wide : StringWidth::narrow);
    }
    TypeRecord* element = is_wide ? wide_char_type() : plain_char_type();
    uint32_t unit = is_wide ? 2 : 1;
    if (bytes.size() > literal_limit * unit)
        bytes.resize(literal_limit * unit);
    bytes.append(unit, '\0');
    TypeRecord* array = make_array_type(element, uint32_t(bytes.size() / unit));
    SymbolRecord* literal = new_symbol(intern_name("<string>"), nullptr, SymbolKind::file_static, array);
    literal->file_index = literal_file_index;
    Location where = keep_bytes(bytes.data(), uint32_t(bytes.size()));
    ImportedSymbol record;
    record.debug.value = where.value;
    record.is_literal = true;
    imported_[literal] = record;
    ExprNode* leaf = make_symbol_leaf(literal, O_ID);
    return make_expr_node(O_ADR, make_pointer_type(element), leaf);
}

} // namespace qz::ide

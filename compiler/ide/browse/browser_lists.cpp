// The lists of BROWSERGETSYMBOLS and the look-up of BROWSERFINDSYMBOL. A list is built by the counting call and
// remembered with its scope and filter, which the fetching call must repeat.
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/ide/browse/browser.h"
#include "compiler/ide/browse/result_tables.h"
#include "compiler/ide/browse/symbol_walks.h"
#include "compiler/unit/body/function_body.h"

#include <algorithm>
#include <cstring>

namespace qz::browse {
namespace {

using namespace list_filter;

// What BROWSERFINDSYMBOL is told to look for.
constexpr uint32_t search_bases = 0x4, wants_class = 0x8, wants_enum = 0x10;

constexpr uint32_t file_scope_filters = number_mask | named_constants | types | variables | functions | namespaces;
constexpr std::string_view include_file_text = "<__include_file__>";

uint32_t filter_number(uint32_t flags)
{
    return flags & number_mask;
}

bool type_is_class(const SymbolRecord* symbol)
{
    return symbol->type && symbol->type->is_class();
}

bool type_is_enum(const SymbolRecord* symbol)
{
    return symbol->type && symbol->type->is_enum();
}

bool passes_file_scope_filter(uint32_t flags, const SymbolRecord* symbol)
{
    if (!symbol)
        return false;
    if ((flags & file_scope_filters) == 0)
        return true;
    if ((flags & named_constants) && symbol->kind == SymbolKind::named_constant)
        return true;
    if (filter_number(flags) == classes)
        return is_tag_or_typedef(symbol) && type_is_class(symbol) && !is_unnamed(symbol);
    if ((flags & types) && is_tag_or_typedef(symbol))
        return !is_unnamed(symbol);
    if ((flags & functions) && symbol->is_function())
        return true;
    if ((flags & namespaces) && symbol->is_namespace())
        return true;
    if ((flags & variables) && symbol->has_linkage() && !symbol->is_function() &&
        !symbol->has(SymbolFlag::class_member) && !(symbol->name && symbol->name->view() == "<type_info>"))
        return true;
    return filter_number(flags) == enumerations && is_tag_or_typedef(symbol) && type_is_enum(symbol);
}

bool passes_member_filter(uint32_t flags, const SymbolRecord* member)
{
    if (!member->type)
        return false;
    return ((flags & functions) && member->is_function()) || ((flags & properties) && member->is_property()) ||
           ((flags & variables) && member->kind == SymbolKind::member && !member->is_function() &&
            !member->is_property()) ||
           (filter_number(flags) == enumerations && is_tag_or_typedef(member) && type_is_enum(member)) ||
           (filter_number(flags) == classes && is_tag_or_typedef(member) && type_is_class(member)) ||
           ((flags & types) && member->is_typedef());
}

void add(Handle handle)
{
    browse_state.browser_list.push(handle);
}

SymbolRecord* include_stand_in(const IncludedFile* file)
{
    SymbolRecord* symbol = new_block<SymbolRecord>();
    symbol->name = intern_name(include_file_text);
    browse_state.included_files[symbol] = file;
    return symbol;
}

void list_include_tree(const SymbolRecord* scope)
{
    const IncludedFile* file = nullptr;
    if (scope) {
        auto entry = browse_state.included_files.find(scope);
        if (entry == browse_state.included_files.end())
            return;
        file = entry->second;
    } else if (!included_files().empty()) {
        file = &included_files().front();
    }
    if (file)
        for (const IncludedFile* child : file->children)
            add(symbol_handle(include_stand_in(child)));
}

// A macro's name gets a record of its own for the browser to hold, unless a symbol hangs on it already.
SymbolRecord* macro_stand_in(NameRecord* name)
{
    if (!name->symbol)
        name->symbol = new_symbol(name, nullptr, SymbolKind::none, nullptr);
    return name->symbol;
}

void list_file_scope(uint32_t flags)
{
    const uint32_t global = global_scope_id();
    for (NameRecord* bucket : name_table.identifier_hash_table)
        for (NameRecord* name = bucket; name; name = name->next) {
            if ((flags & macros) && name->macro) {
                add(symbol_handle(macro_stand_in(name)));
                continue;
            }
            for_each_symbol_of(name, [&](SymbolRecord* symbol) {
                if (symbol->scope_id == global && !is_declared_by_compiler(symbol) &&
                    passes_file_scope_filter(flags, symbol))
                    add(symbol_handle(symbol));
            });
        }
}

void list_parameters(const ParameterNode* parameters, const TypeRecord* function)
{
    for (const ParameterNode* parameter = parameters; parameter; parameter = parameter->next)
        if (!parameter->is_hidden())
            add(parameter_handle(const_cast<ParameterNode*>(parameter)));
    if (function && function->is_variadic())
        add(symbol_handle(ellipsis_symbol()));
    else if (function && !function->has_prototype() && !parameters)
        add(symbol_handle(no_prototype_symbol()));
}

bool list_parameters_of(const HandleTarget& scope)
{
    SymbolRecord* symbol = scope.symbol;
    if (symbol && symbol->is_property() && symbol->property && symbol->property->index == PropertyRecord::no_index &&
        symbol->property->index_parameters) {
        list_parameters(symbol->property->index_parameters, nullptr);
        return true;
    }
    TypeRecord* function = called_function_type(symbol ? symbol->type : scope.type);
    if (!function)
        return false;
    list_parameters(function->parameters, function);
    return true;
}

void list_bases(TypeRecord* class_type, bool deep)
{
    for_each_direct_base(class_type, [&](TypeRecord* base) {
        if (base->tag)
            add(symbol_handle(base->tag));
        if (deep)
            list_bases(base, deep);
    });
}

void list_friends(TypeRecord* class_type, bool with_bases)
{
    for (FriendEntry* entry = class_type->class_info ? class_type->class_info->friends : nullptr; entry;
         entry = entry->next)
        if (entry->type && entry->type->tag)
            add(symbol_handle(entry->type->tag));
    if (with_bases)
        for_each_direct_base(class_type, [&](TypeRecord* base) { list_friends(base, with_bases); });
}

void list_members(TypeRecord* class_type, uint32_t flags)
{
    for (SymbolRecord* member = class_type->members(); member; member = member->next_member)
        if (!is_declared_by_compiler(member) && passes_member_filter(flags, member))
            add(symbol_handle(member));
}

void list_inherited_members(TypeRecord* class_type, uint32_t flags)
{
    for_each_direct_base(class_type, [&](TypeRecord* base) {
        list_members(base, flags);
        list_inherited_members(base, flags);
    });
}

void list_class(TypeRecord* class_type, uint32_t flags)
{
    const bool deep = flags & inherited;
    if (flags & base_classes) {
        if (cplusplus_mode)
            list_bases(class_type, deep);
    } else if (flags & friend_classes) {
        list_friends(class_type, deep && cplusplus_mode);
    } else if (deep) {
        if (cplusplus_mode)
            list_inherited_members(class_type, flags);
    } else {
        list_members(class_type, flags);
    }
}

void list_namespace(const SymbolRecord* space, uint32_t flags)
{
    const uint32_t id = namespace_scope_id(space);
    for_each_unit_symbol([&](SymbolRecord* symbol) {
        if (symbol->scope_id == id && !is_declared_by_compiler(symbol) && passes_file_scope_filter(flags, symbol))
            add(symbol_handle(symbol));
    });
}

void list_enumerators(TypeRecord* enumeration)
{
    for (SymbolRecord* enumerator = enumeration->enumerators; enumerator; enumerator = enumerator->next_enumerator)
        add(symbol_handle(enumerator));
}

void build_list(uint32_t flags, Handle scope_handle)
{
    const HandleTarget scope = decode_handle(scope_handle);
    if (scope_handle != 0 && scope.empty())
        return;
    if (flags & include_tree)
        return list_include_tree(scope.symbol);
    if (scope_handle == 0)
        return list_file_scope(flags);
    if (scope.parameter)
        return;
    if ((flags & parameters) && list_parameters_of(scope))
        return;
    TypeRecord* type = scope.symbol ? scope.symbol->type : scope.type;
    if (type && type->is_class())
        return list_class(type, flags);
    if (scope.symbol && scope.symbol->is_namespace())
        return list_namespace(scope.symbol, flags);
    if (type && type->is_enum() && (!scope.symbol || is_tag_or_typedef(scope.symbol)))
        list_enumerators(type);
}

std::string_view parameter_name(Handle handle)
{
    HandleTarget target = decode_handle(handle);
    if (target.parameter)
        return target.parameter->name ? target.parameter->name->view() : std::string_view();
    return target.symbol && target.symbol->name ? target.symbol->name->view() : std::string_view();
}

std::string_view list_name(Handle handle)
{
    SymbolRecord* symbol = handle_symbol(handle);
    return symbol && symbol->name ? symbol->name->view() : std::string_view();
}

bool precedes(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

bool keys_match(uint32_t flags, Handle scope)
{
    constexpr uint32_t ignored = sort | no_meaning;
    const BrowserKey& key = browse_state.browser_key;
    return key.valid && key.scope == scope && (key.flags & ~ignored) == (flags & ~ignored);
}

// The type test that every hit of BROWSERFINDSYMBOL passes.
SymbolRecord* with_wanted_type(SymbolRecord* symbol, uint32_t flags)
{
    if (!symbol || !symbol->type)
        return nullptr;
    if ((flags & wants_class) && !symbol->type->is_class())
        return nullptr;
    if ((flags & wants_enum) && !symbol->type->is_enum())
        return nullptr;
    return symbol;
}

// At the completion point, names are looked up as the code there would see them.
SymbolRecord* find_at_completion_point(NameRecord* name)
{
    TypeRecord* member_class = nullptr;
    if (kibitz.kind == KibitzKind::member_access)
        member_class = kibitz.type;
    const ExprContext* top = top_expr_context();
    if (kibitz.kind == KibitzKind::call_arguments && top && top->kind == ExprContextKind::member_access)
        member_class = top->expected_type;
    if (member_class && member_class->is_class()) {
        if (SymbolRecord* member = lookup_member(Report::no, member_class, NameSpace::ordinary, name))
            return member;
        SymbolRecord* tag = lookup_in_scope(symbol_table.file_scope, name, NameSpace::tag);
        if (tag && type_is_class(tag))
            return tag;
        if (kibitz.kind == KibitzKind::member_access)
            return nullptr;
    }
    for (ScopeRecord* scope = symbol_table.current_scope; scope && !scope->is_file(); scope = scope->parent) {
        if (!scope->has_own_list())
            continue;
        for (SymbolRecord* symbol = scope->symbols; symbol; symbol = symbol->chain)
            if (symbol->name == name && symbol->type && !is_unnamed(symbol))
                return symbol;
    }
    SymbolRecord* function = function_body.function;
    if (function && function->owner && function->owner->is_class())
        return lookup_member(Report::no, function->owner, NameSpace::ordinary, name);
    return nullptr;
}

SymbolRecord* find_member_named(TypeRecord* class_type, std::string_view text)
{
    for (SymbolRecord* member = class_type->members(); member; member = member->next_member)
        if (display_name(member) == text)
            return member;
    return nullptr;
}

} // namespace

int32_t list_symbols(Handle* handles, uint32_t flags, Handle scope)
{
    BrowseState& state = browse_state;
    if (!handles) {
        state.browser_list.clear();
        build_list(flags, scope);
        state.browser_key = {scope, flags, (flags & parameters) != 0, true};
        return static_cast<int32_t>(state.browser_list.size());
    }
    if (!keys_match(flags, scope)) {
        state.browser_key = {};
        return 0;
    }
    std::vector<Handle>& list = state.browser_list.entries();
    if (flags & sort) {
        auto name_of = state.browser_key.parameter_order ? parameter_name : list_name;
        std::stable_sort(list.begin(), list.end(),
                         [&](Handle a, Handle b) { return precedes(name_of(a), name_of(b)); });
    }
    std::copy(list.begin(), list.end(), handles);
    state.browser_key = {};
    return static_cast<int32_t>(list.size());
}

Handle find_symbol(uint32_t flags, Handle scope_handle, const char* name_text)
{
    if (!name_text || !*name_text)
        return 0;
    NameRecord* name = intern_name(name_text);
    if (scope_handle == 0) {
        SymbolRecord* found = nullptr;
        if (compile_mode == CompileMode::kibitz && callback_active(CallBack::kibitz))
            found = find_at_completion_point(name);
        if (!found)
            found = lookup_in_scope(symbol_table.file_scope, name, NameSpace::ordinary);
        return symbol_handle(with_wanted_type(found, flags));
    }
    SymbolRecord* scope = handle_symbol(scope_handle);
    if (!scope || !scope->type)
        return 0;
    if (TypeRecord* function = called_function_type(scope->type)) {
        for (ParameterNode* parameter = function->parameters; parameter; parameter = parameter->next) {
            if (!parameter->name || parameter->name->view() != name_text)
                continue;
            if ((flags & wants_class) && !(parameter->type && parameter->type->is_class()))
                return 0;
            if ((flags & wants_enum) && !(parameter->type && parameter->type->is_enum()))
                return 0;
            return parameter_handle(parameter);
        }
        return 0;
    }
    if (!scope->type->is_class())
        return 0;
    SymbolRecord* found = nullptr;
    if (flags & search_bases) {
        if (cplusplus_mode)
            for_each_direct_base(scope->type, [&](TypeRecord* base) {
                if (!found)
                    found = find_member_named(base, name_text);
            });
    } else {
        found = find_member_named(scope->type, name_text);
    }
    return symbol_handle(with_wanted_type(found, flags));
}

const IncludedFile* included_file_of(const SymbolRecord* symbol)
{
    auto entry = browse_state.included_files.find(symbol);
    return entry == browse_state.included_files.end() ? nullptr : entry->second;
}

} // namespace qz::browse

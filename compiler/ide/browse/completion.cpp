// Which names fit at the completion point. Names of block scopes and of the class whose member is being compiled are
// ranked by how far out their scope lies; the others come in the order in which the walks find them. Where the point
// expects a value of a known type (an argument, an initializer), a name is offered when its value converts to that
// type, or when an element or member reachable from it does; the latter are marked as reached indirectly.
#include "compiler/ide/browse/completion.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/conversion_rank.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/ide/browse/result_tables.h"
#include "compiler/ide/browse/symbol_walks.h"
#include "compiler/unit/body/function_body.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace qz::browse {
namespace {

bool same_request(const KibitzRecord& a, const KibitzRecord& b)
{
    return a.kind == b.kind && a.file_id == b.file_id && a.line == b.line && a.column == b.column && a.type == b.type &&
           a.symbol == b.symbol && a.argument_index == b.argument_index && a.flags == b.flags &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0 && std::memcmp(a.file_name, b.file_name, sizeof a.name) == 0;
}

// The record's pointers are the host's to change, so they count only as handles that it was given.
TypeRecord* checked(TypeRecord* type)
{
    return type && browse_state.issued_handles.contains(reinterpret_cast<Handle>(type) | 1) ? type : nullptr;
}

SymbolRecord* checked(SymbolRecord* symbol)
{
    return symbol && browse_state.issued_handles.contains(reinterpret_cast<Handle>(symbol)) ? symbol : nullptr;
}

constexpr bool is_arithmetic_kind(TypeKind kind)
{
    return kind >= TypeKind::char_type && kind <= TypeKind::long_double;
}

bool precedes_ignoring_case(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return platform::to_lower(x) < platform::to_lower(y); });
}

// C's notion of an assignment that needs no cast, between the type found and the type expected.
bool c_compatible(TypeRecord* candidate, TypeRecord* expected)
{
    if (candidate == expected)
        return true;
    if (!candidate || !expected || candidate->is_void())
        return false;
    if (expected->is_class())
        return false;
    if (expected->is_array() || expected->is_function())
        return same_type(candidate, expected);
    if (is_arithmetic_kind(expected->kind))
        return is_arithmetic_kind(candidate->kind);
    if (expected->is_void())
        return true;
    if (expected->kind == TypeKind::near_pointer || expected->kind == TypeKind::far_pointer ||
        expected->kind == TypeKind::far16_pointer) {
        if (!candidate->is_pointer_or_reference())
            return false;
        if (expected->base && expected->base->is_void())
            return true;
        while (candidate->is_pointer_or_reference() && expected->is_pointer_or_reference()) {
            candidate = candidate->base;
            expected = expected->base;
        }
        return !candidate->is_pointer_or_reference() && !expected->is_pointer_or_reference() &&
               c_compatible(candidate, expected);
    }
    return false;
}

bool converts(TypeRecord* type, TypeRecord* expected, bool is_null = false)
{
    if (!cplusplus_mode)
        return c_compatible(type, expected);
    if (!type || type->is_error() || type->is_template_kind() || expected->is_template_kind())
        return false;
    ConversionSource source{.type = strip_reference(type), .is_lvalue = true, .is_null = is_null};
    return static_cast<bool>(rank_type_conversion(source, expected, Conversions::all));
}

bool is_visited(TypeRecord* type)
{
    const auto& visited = browse_state.visited_classes.entries();
    return std::find(visited.begin(), visited.end(), type) != visited.end();
}

bool accessible(TypeRecord* naming_class, SymbolRecord* member)
{
    return !cplusplus_mode || is_member_accessible(naming_class, member);
}

// Whether some member of the class, or of a class reachable from it, converts to the expected type.
bool member_converts(TypeRecord* class_type, TypeRecord* expected)
{
    ResultList<TypeRecord*>& visited = browse_state.visited_classes;
    visited.clear();
    visited.push(class_type);
    for (size_t index = 0; index < visited.size(); ++index) {
        TypeRecord* current = visited.entries()[index];
        for (SymbolRecord* member = current->members(); member; member = member->next_member) {
            if (!member->type || is_unnamed(member) || !accessible(class_type, member))
                continue;
            if (converts(member->type, expected))
                return true;
            TypeRecord* reached = strip_arrays(strip_pointers(member->type));
            while (reached && (reached->is_array() || reached->is_pointer_or_reference()))
                reached = reached->base;
            if (reached && reached->is_class() && !is_visited(reached))
                visited.push(reached);
        }
        if (cplusplus_mode)
            for_each_direct_base(current, [&](TypeRecord* base) {
                if (!is_visited(base))
                    visited.push(base);
            });
    }
    return false;
}

// The test that every name passes before it is offered; the result says how it was reached.
std::optional<Reach> offer(const KibitzRecord& record, SymbolRecord* symbol)
{
    if (!symbol->name || symbol->has(SymbolFlag::compiler_made))
        return std::nullopt;
    std::string_view text = symbol->name->view();
    if (text == "<type_info>" || text.starts_with('<') || text.starts_with('$'))
        return std::nullopt;
    switch (record.kind) {
    case KibitzKind::expression_or_type:
    case KibitzKind::qualified_member: return Reach::direct;
    case KibitzKind::type: return is_tag_or_typedef(symbol) ? std::optional(Reach::direct) : std::nullopt;
    default: break;
    }
    if (is_tag_or_typedef(symbol))
        return std::nullopt;
    if (record.flags.has(KibitzFlag::in_constant_expression) && symbol->kind != SymbolKind::named_constant)
        return std::nullopt;
    if (browse_state.expected_types.empty())
        return Reach::direct;

    TypeRecord* type = symbol->type;
    Reach reach = Reach::direct;
    while (type) {
        if (type->is_function())
            type = type->return_type();
        else if (type->is_reference())
            type = type->base;
        else if (type->is_array()) {
            type = type->element();
            reach = Reach::indirect;
        } else
            break;
    }
    if (!type)
        return std::nullopt;
    for (TypeRecord* expected : browse_state.expected_types.entries()) {
        if (converts(type, expected))
            return reach;
        TypeRecord* pointed = strip_pointers(type);
        if (pointed && pointed->is_class() && member_converts(pointed, expected))
            return Reach::indirect;
    }
    return std::nullopt;
}

void add_name(SymbolRecord* symbol, Reach reach, bool scoped)
{
    if (scoped)
        browse_state.scoped.push({symbol, browse_state.scope_level, reach});
    else
        browse_state.other.push({symbol_handle(symbol), reach});
}

// The members of a class and of its bases, as far as the code at the point may use them.
void collect_class_members(const KibitzRecord& record, TypeRecord* class_type)
{
    if (!class_type || !class_type->is_class())
        return;
    std::unordered_set<TypeRecord*> searched;
    std::function<void(TypeRecord*)> search = [&](TypeRecord* current) {
        if (!searched.insert(current).second)
            return;
        for (SymbolRecord* member = current->members(); member; member = member->next_member) {
            if (!member->type || is_unnamed(member) || member->is_constructor() || is_declared_by_compiler(member) ||
                (member->name && member->name->view() == "virtual") || !accessible(class_type, member))
                continue;
            if (auto reach = offer(record, member))
                add_name(member, *reach, browse_state.scope_level != 0);
        }
        if (cplusplus_mode)
            for_each_direct_base(current, search);
    };
    search(class_type);
}

SymbolRecord* function_being_compiled()
{
    return function_body.function;
}

TypeRecord* class_of_function_being_compiled()
{
    SymbolRecord* function = function_being_compiled();
    return function && function->owner && function->owner->is_class() ? function->owner : nullptr;
}

// Names of the open blocks, of the class whose member is being compiled and, when asked for, of the whole unit.
void collect_visible_names(KibitzRecord& record)
{
    BrowseState& state = browse_state;
    state.scope_level = 1;
    for (ScopeRecord* scope = symbol_table.current_scope; scope && !scope->is_file(); scope = scope->parent) {
        if (!scope->has_own_list())
            continue;
        for (SymbolRecord* symbol = scope->symbols; symbol; symbol = symbol->chain)
            if (symbol->name && !is_unnamed(symbol) && symbol->type)
                if (auto reach = offer(record, symbol))
                    add_name(symbol, *reach, true);
        ++state.scope_level;
    }

    if (TypeRecord* owner = class_of_function_being_compiled()) {
        KibitzKind kind = std::exchange(record.kind, KibitzKind::member_access);
        TypeRecord* type = std::exchange(record.type, owner);
        collect_class_members(record, owner);
        record.kind = kind;
        record.type = type;
        ++state.scope_level;
    }

    if (!record.flags.has(KibitzFlag::requested))
        return;
    std::unordered_set<uint32_t> nominated;
    for (SymbolListNode* node = namespace_state.file_using_list; node; node = node->next)
        if (uint32_t id = namespace_scope_id(node->symbol))
            nominated.insert(id);
    const uint32_t global = global_scope_id();
    const SourceFileId current_file = current_source_file_id();
    for_each_unit_symbol([&](SymbolRecord* symbol) {
        if (symbol->scope_id != global && !nominated.contains(symbol->scope_id))
            return;
        if (is_unnamed(symbol) || !symbol->type || is_declared_by_compiler(symbol))
            return;
        if (auto reach = offer(record, symbol))
            add_name(symbol, *reach, symbol->file_index == current_file);
    });
}

// The argument records of the call being completed, from the last argument back to the first.
const ExprContext* argument_record(int32_t number)
{
    const ExprContext* context = top_expr_context();
    while (context && context->kind != ExprContextKind::call)
        context = context->next;
    const ExprNode* callee = context ? context->function_expr : nullptr;
    for (; context && context->kind == ExprContextKind::call && context->function_expr == callee;
         context = context->next) {
        if (context->arg_index == 0)
            return nullptr;
        if (context->arg_index == number)
            return context;
    }
    return nullptr;
}

// Whether the completed arguments fit the function, and a parameter or an ellipsis is left for the next one.
bool call_may_reach(const TypeRecord* function_type, int32_t argument_index)
{
    ParameterNode* parameter = skip_hidden_parameters(function_type->parameters);
    for (int32_t number = 1; number <= argument_index; ++number) {
        if (!parameter)
            return function_type->is_variadic() || !function_type->has_prototype();
        const ExprContext* argument = argument_record(number);
        if (!argument || !parameter->type ||
            !converts(argument->prev_arg_type, parameter->type, argument->prev_arg_null))
            return false;
        parameter = skip_hidden_parameters(parameter->next);
    }
    return parameter || function_type->is_variadic() || !function_type->has_prototype();
}

SymbolRecord* constructor_of(TypeRecord* class_type)
{
    for (SymbolRecord* member = class_type ? class_type->members() : nullptr; member; member = member->next_member)
        if (member->is_constructor())
            return member;
    return nullptr;
}

void collect_overloads(const KibitzRecord& record)
{
    SymbolRecord* callee = checked(record.symbol);
    if (!callee && checked(record.type) && record.type->is_class())
        callee = constructor_of(record.type);
    if (!callee || !callee->type || callee->type->is_error())
        return;
    if (callee->type->is_pointer_or_reference()) {
        TypeRecord* pointed = strip_pointers(callee->type);
        if (pointed && pointed->is_function())
            browse_state.other.push({type_handle(pointed), Reach::direct});
        return;
    }
    for (SymbolRecord* function = callee; function; function = function->next_overload) {
        if (!function->type || !function->type->is_function())
            continue;
        if (record.argument_index != 0 && !call_may_reach(function->type, record.argument_index))
            continue;
        browse_state.other.push({symbol_handle(function), Reach::direct});
        if (!cplusplus_mode)
            return;
    }
}

TypeRecord* function_type_of(Handle handle)
{
    HandleTarget target = decode_handle(handle);
    TypeRecord* type = target.symbol ? target.symbol->type : target.type;
    return type && type->is_function() ? type : nullptr;
}

// In an argument list: names whose values suit the parameter that the argument is for, in any of the candidates.
void collect_argument_names(KibitzRecord& record)
{
    const ExprContext* top = top_expr_context();
    if (top && top->kind == ExprContextKind::member_access)
        return collect_class_members(record, top->expected_type);
    collect_overloads(record);
    if (!browse_state.other.empty()) {
        std::vector<OtherEntry> candidates = std::move(browse_state.other.entries());
        browse_state.other.release();
        browse_state.scoped.clear();
        for (const OtherEntry& candidate : candidates) {
            TypeRecord* function = function_type_of(candidate.handle);
            ParameterNode* parameter = function ? skip_hidden_parameters(function->parameters) : nullptr;
            for (int32_t index = 0; parameter && index < record.argument_index; ++index)
                parameter = skip_hidden_parameters(parameter->next);
            if (parameter && parameter->type)
                browse_state.expected_types.push(parameter->type);
        }
    }
    collect_visible_names(record);
}

void collect_qualified_names(KibitzRecord& record)
{
    SymbolRecord* qualifier = checked(record.symbol);
    if (!qualifier || qualifier->is_namespace()) {
        uint32_t id = qualifier ? namespace_scope_id(qualifier) : global_scope_id();
        for_each_unit_symbol([&](SymbolRecord* symbol) {
            if (symbol->scope_id == id)
                browse_state.other.push({symbol_handle(symbol), Reach::direct});
        });
        return;
    }
    record.type = qualifier->type;
    accept_record_fields(record.type, nullptr);
    collect_class_members(record, qualifier->type);
}

void compute(KibitzRecord& record)
{
    clear_completion_tables();
    const ExprContext* top = top_expr_context();
    if (top && top->kind == ExprContextKind::initializer && top->expected_type)
        browse_state.expected_types.push(top->expected_type);
    switch (record.kind) {
    case KibitzKind::member_access: collect_class_members(record, checked(record.type)); break;
    case KibitzKind::call_arguments: collect_argument_names(record); break;
    case KibitzKind::type:
    case KibitzKind::identifier:
    case KibitzKind::expression_or_type: collect_visible_names(record); break;
    case KibitzKind::qualified_member: collect_qualified_names(record); break;
    case KibitzKind::overload_list: collect_overloads(record); break;
    default: break;
    }
    std::stable_sort(browse_state.scoped.entries().begin(), browse_state.scoped.entries().end(),
                     [](const ScopedEntry& a, const ScopedEntry& b) {
                         if (a.level != b.level)
                             return a.level < b.level;
                         std::string first(display_name(a.symbol));
                         return precedes_ignoring_case(first, display_name(b.symbol));
                     });
}

} // namespace

int32_t valid_symbols(int32_t max_count, uint8_t* reach, Handle* handles, KibitzRecord& record)
{
    BrowseState& state = browse_state;
    if (!handles || !state.has_cached_request || !same_request(record, state.cached_request)) {
        compute(record);
        state.has_cached_request = false;
    }
    const size_t total = state.scoped.size() + state.other.size();
    if (total == 0)
        return 0;
    if (!handles) {
        state.cached_request = record;
        state.has_cached_request = true;
        return static_cast<int32_t>(total);
    }
    const size_t count = std::min(total, static_cast<size_t>(std::max(max_count, 0)));
    for (size_t index = 0; index < count; ++index) {
        bool is_scoped = index < state.scoped.size();
        const OtherEntry entry = is_scoped ? OtherEntry{symbol_handle(state.scoped.entries()[index].symbol),
                                                        state.scoped.entries()[index].reach}
                                           : state.other.entries()[index - state.scoped.size()];
        handles[index] = entry.handle;
        if (reach)
            reach[index] = static_cast<uint8_t>(entry.reach);
    }
    state.cached_request = {};
    state.has_cached_request = false;
    return static_cast<int32_t>(count);
}

int32_t overloads(int32_t max_count, Handle* handles, KibitzRecord& record)
{
    if (record.kind != KibitzKind::call_arguments)
        return 0;
    record.kind = KibitzKind::overload_list;
    int32_t result = 0;
    try {
        result = valid_symbols(max_count, nullptr, handles, record);
    } catch (...) {
        record.kind = KibitzKind::call_arguments;
        throw;
    }
    record.kind = KibitzKind::call_arguments;
    return result;
}

} // namespace qz::browse

// Unqualified lookup goes outwards through three kinds of surroundings: the open scopes, the classes of the member
// being compiled, and the namespaces. All file-level symbols of a name are in one short chain, so the last step only
// filters that chain by scope, and using-directives cost nothing for a name that no namespace declares.
#include "compiler/decl/symbols/lookup.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/scope_list.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"

#include <optional>

namespace qz {
namespace {

// A name may be looked up several times at one place; its ambiguity is reported once.
struct LastAmbiguity {
    const SymbolRecord* first = nullptr;
    const SymbolRecord* second = nullptr;
    SourcePosition position;

    bool operator==(const LastAmbiguity&) const = default;
};

LastAmbiguity last_ambiguity;
const StateRegion last_ambiguity_region{last_ambiguity};

struct Query {
    NameRecord* name;
    NameSpace name_space;
    Report report = Report::yes;
};

// ---- One scope

SymbolRecord* find_in_name_chain(uint32_t scope_id, const NameRecord* name, NameSpace name_space)
{
    for (SymbolRecord* symbol = name->symbol; symbol; symbol = symbol->chain) {
        if (symbol->scope_id == scope_id && symbol->name_space == name_space)
            return symbol;
    }
    return nullptr;
}

SymbolRecord* find_entry(const ScopeRecord* scope, const NameRecord* name, NameSpace name_space)
{
    if (scope->has_own_list())
        return find_in_scope_list(scope, name, name_space);
    if (scope->is_class())
        return scope->owner_class ? member_table_find(scope->owner_class, name, name_space) : nullptr;
    return find_in_name_chain(scope->id, name, name_space);
}

SymbolRecord* find_declared_in(const ScopeRecord* scope, const Query& query)
{
    const bool wants_namespace = query.name_space == NameSpace::namespaces;
    SymbolRecord* symbol = find_entry(scope, query.name, wants_namespace ? NameSpace::tag : query.name_space);
    if (!symbol && cplusplus_mode && query.name_space == NameSpace::ordinary)
        symbol = find_entry(scope, query.name, NameSpace::tag);
    if (symbol && symbol->has(SymbolFlag::forwarding))
        symbol = symbol->target;
    return symbol && wants_namespace && !symbol->is_namespace() ? nullptr : symbol;
}

// ---- Namespaces

bool is_overloadable(const SymbolRecord* symbol)
{
    return symbol->is_function() && symbol->has_linkage();
}

// Two namespaces may declare the same thing: a type through a typedef, an object or function with C linkage.
bool same_entity(SymbolRecord* a, SymbolRecord* b)
{
    a = resolve_using_declaration(a);
    b = resolve_using_declaration(b);
    if (a == b)
        return true;
    if (a->is_namespace() && b->is_namespace())
        return a->inner_scope == b->inner_scope;
    const bool are_types = (a->is_typedef() || a->is_tag()) && (b->is_typedef() || b->is_tag());
    const bool have_c_linkage =
        a->has(SymbolFlag::c_linkage) && b->has(SymbolFlag::c_linkage) && a->has_linkage() && b->has_linkage();
    return (are_types || have_c_linkage) && a->qualifiers() == b->qualifiers() && same_type(a->type, b->type);
}

// Gathers what several namespaces have of a name. Functions add up to one overload set; anything else must be alone.
class Findings {
public:
    explicit Findings(const Query& query) : query_(query) {}

    SymbolRecord* result() const { return result_; }

    bool add_from(const ScopeRecord* scope)
    {
        SymbolRecord* symbol = find_declared_in(scope, query_);
        if (symbol && !is_ambiguous_)
            add(symbol);
        return symbol != nullptr;
    }

    // What has been found so far hides what comes later, unless both are functions.
    void settle() { is_settled_ = result_ != nullptr; }

private:
    void add(SymbolRecord* symbol)
    {
        if (!result_)
            result_ = symbol;
        else if (is_overloadable(result_) && is_overloadable(symbol))
            add_overloads(symbol);
        else if (!is_settled_ && !same_entity(result_, symbol))
            report_ambiguity(symbol);
    }

    void add_overloads(SymbolRecord* overloads)
    {
        for (SymbolRecord* function = overloads; function; function = function->next_overload) {
            if (function->name_space == NameSpace::hidden_extern || contains(function))
                continue;
            if (!is_copied_)
                copy_first_overloads();
            push_copy(function);
        }
    }

    bool contains(SymbolRecord* function) const
    {
        for (SymbolRecord* known = result_; known; known = known->next_overload) {
            if (same_entity(known, function))
                return true;
        }
        return false;
    }

    void copy_first_overloads()
    {
        is_copied_ = true;
        for (SymbolRecord* function = std::exchange(result_, nullptr); function; function = function->next_overload)
            push_copy(function);
    }

    void push_copy(SymbolRecord* function)
    {
        SymbolRecord* copy = clone_symbol_record(function);
        copy->target = resolve_using_declaration(function);
        copy->flags.set(SymbolFlag::alias);
        copy->flags.set(SymbolFlag::found_through_directive, function->namespace_scope != nullptr);
        copy->next_overload = std::exchange(result_, copy);
    }

    void report_ambiguity(const SymbolRecord* other)
    {
        is_ambiguous_ = true;
        const LastAmbiguity ambiguity{result_, other, current_token.position};
        if (query_.report == Report::no || ambiguity == last_ambiguity)
            return;
        last_ambiguity = ambiguity;
        report_error(Message::ambiguity, symbol_text(result_, TextStyle::full), symbol_text(other, TextStyle::full));
    }

    const Query& query_;
    SymbolRecord* result_ = nullptr;
    bool is_copied_ = false;
    bool is_settled_ = false;
    bool is_ambiguous_ = false;
};

bool some_namespace_declares(const NameRecord* name)
{
    for (const SymbolRecord* symbol = name->symbol; symbol; symbol = symbol->chain) {
        if (symbol->namespace_scope)
            return true;
    }
    return false;
}

// The names of a nominated namespace appear in the innermost namespace that encloses both it and the directive.
void add_nominated_within(const ScopeRecord* level, const std::vector<SymbolRecord*>& namespaces, Findings& findings)
{
    for (auto nominated = namespaces.rbegin(); nominated != namespaces.rend(); ++nominated) {
        const ScopeRecord* around = (*nominated)->inner_scope;
        while (around && around != level)
            around = around->parent;
        if (around == level)
            findings.add_from((*nominated)->inner_scope);
    }
}

// From `innermost` out to the file scope. What a directive at file level or in a block brings in is hidden by what the
// level itself declares, except that functions of both overload one another.
SymbolRecord* lookup_in_namespaces(const ScopeRecord* innermost, const Query& query)
{
    if (!cplusplus_mode || !some_namespace_declares(query.name))
        return find_declared_in(symbol_table.file_scope, query);

    std::vector<SymbolRecord*> by_namespaces;
    std::vector<SymbolRecord*> by_file_and_blocks;
    collect_namespaces_of_directives(namespace_state.file_using_list, by_file_and_blocks);
    Findings findings{query};
    for (const ScopeRecord* level = innermost; level; level = level->parent) {
        collect_namespaces_of_directives(level->using_list, by_namespaces);
        findings.add_from(level);
        add_nominated_within(level, by_namespaces, findings);
        findings.settle();
        add_nominated_within(level, by_file_and_blocks, findings);
        if (findings.result())
            return findings.result();
    }
    add_nominated_within(nullptr, by_namespaces, findings);
    findings.settle();
    findings.add_from(symbol_table.file_scope);
    findings.settle();
    add_nominated_within(nullptr, by_file_and_blocks, findings);
    return findings.result();
}

// Qualified lookup follows a namespace's directives only if that namespace lacks the name.
void search_namespace(ScopeRecord* scope, Findings& findings)
{
    if (scope->being_searched || findings.add_from(scope))
        return;
    check_stack_depth();
    const ScopedValue searching{scope->being_searched, true};
    const SymbolListNode* directives = scope->is_file() ? namespace_state.file_using_list : scope->using_list;
    for (; directives; directives = directives->next) {
        if (directives->symbol && directives->symbol->is_namespace())
            search_namespace(directives->symbol->inner_scope, findings);
    }
}

SymbolRecord* lookup_qualified(ScopeRecord* scope, const Query& query)
{
    if (!(scope->is_file() || scope->is_namespace()) || !some_namespace_declares(query.name))
        return find_declared_in(scope, query);
    Findings findings{query};
    search_namespace(scope, findings);
    return findings.result();
}

// ---- The evaluator

SymbolRecord* make_pseudo_register_symbol(NameRecord* name)
{
    const PseudoRegisterEntry* entry = lookup_pseudo_register(name->view());
    if (!entry)
        return nullptr;
    SymbolRecord* symbol = new_symbol(name, nullptr, SymbolKind::pseudo_register, basic_type(entry->type));
    symbol->value = entry->block_offset;
    return symbol;
}

SymbolRecord* lookup_in_debugged_program(ScopeRecord* scope, const Query& query)
{
    if (!evaluator->eval_symbols_ready)
        return nullptr;
    if (evaluator->debug_symbols_loaded())
        return evaluator->eval_lookup_name_in_scope(query.name_space, query.name, scope);
    SymbolRecord* imported = evaluator->import_debug_name(query.name);
    return imported ? imported : make_pseudo_register_symbol(query.name);
}

// ---- Unqualified lookup

SymbolRecord* lookup_in_class(const ScopeRecord* scope, const Query& query)
{
    TypeRecord* owner = scope->owner_class;
    if (!owner || query.name_space == NameSpace::namespaces)
        return nullptr;
    return lookup_member(query.report, owner, query.name_space, query.name);
}

SymbolRecord* lookup_in_open_scope(ScopeRecord* scope, const Query& query)
{
    if (scope->is_class() && cplusplus_mode)
        return lookup_in_class(scope, query);
    return in_evaluator() ? lookup_in_debugged_program(scope, query) : find_declared_in(scope, query);
}

// Searches a member's class and what is around it. For a local class that includes the blocks of a function, whose
// automatic variables hide outer names but cannot be used: then the result is null rather than nothing.
std::optional<SymbolRecord*> lookup_around_member(ScopeRecord* scope, const Query& query)
{
    bool is_in_function = false;
    const TypeRecord* class_of_function = nullptr;
    for (; scope && !scope->is_file(); scope = scope->parent) {
        if (scope->is_block()) {
            is_in_function = true;
            class_of_function = scope->owner_class ? scope->owner_class : class_of_function;
        } else if (!scope->is_class() && !is_in_function) {
            continue; // a class template's parameters go by the names that the definition at hand gives them
        }
        if (SymbolRecord* symbol = lookup_in_open_scope(scope, query))
            return symbol->is_automatic() && symbol_table.current_scope->is_block() ? nullptr : symbol;
    }
    if (class_of_function)
        return lookup_around_member(class_of_function->class_scope(), query);
    return std::nullopt;
}

SymbolRecord* lookup_unqualified(const Query& query)
{
    ScopeRecord* scope = symbol_table.current_scope;
    for (; scope->parent && !scope->is_template_parameters(); scope = scope->parent) {
        if (SymbolRecord* symbol = lookup_in_open_scope(scope, query))
            return symbol;
    }
    if (symbol_table.member_context_scope) {
        if (const auto found = lookup_around_member(symbol_table.member_context_scope, query))
            return *found;
    }
    for (; scope->parent; scope = scope->parent) {
        if (SymbolRecord* symbol = lookup_in_open_scope(scope, query))
            return symbol;
    }
    // No scope of ours stands for where the program stopped: the evaluator searches its blocks, then the globals. The
    // file scope would name the globals alone, as `::name` does.
    if (in_evaluator())
        return lookup_in_debugged_program(nullptr, query);
    return lookup_in_namespaces(symbol_table.current_namespace_scope, query);
}

// Compares each structure's member of one name with the first that was found.
class StructMemberSearch {
public:
    explicit StructMemberSearch(NameRecord* name) : name_(name) {}

    SymbolRecord* result() const { return found_; }

    void search_tags(const SymbolRecord* chain)
    {
        for (; chain && !is_ambiguous_; chain = chain->chain) {
            if (SymbolRecord* member = chain->is_tag() ? find_member(chain->type, name_) : nullptr)
                add(member);
        }
    }

private:
    void add(SymbolRecord* member)
    {
        if (!found_) {
            found_ = member;
        } else if (member->value != found_->value || !same_type(member->type, found_->type)) {
            report_error_name(Message::ambiguous_member_name, name_);
            is_ambiguous_ = true;
        }
    }

    NameRecord* name_;
    SymbolRecord* found_ = nullptr;
    bool is_ambiguous_ = false;
};

} // namespace

SymbolRecord* lookup_identifier(NameRecord* name, NameSpace name_space)
{
    const Query query{name, name_space};
    if (in_evaluator() && !(evaluator->eval_symbols_ready && evaluator->debug_symbols_loaded()))
        return lookup_in_debugged_program(symbol_table.file_scope, query);
    expr_state.ambiguity_found = false;
    return lookup_unqualified(query);
}

SymbolRecord* lookup_identifier_quiet(NameRecord* name, NameSpace name_space)
{
    expr_state.ambiguity_found = false;
    SymbolRecord* symbol = lookup_unqualified({name, name_space, Report::no});
    return expr_state.ambiguity_found ? nullptr : symbol;
}

SymbolRecord* lookup_in_scope(ScopeRecord* scope, NameRecord* name, NameSpace name_space)
{
    if (scope->is_file() && !in_evaluator())
        return lookup_in_namespaces(nullptr, {name, name_space});
    return lookup_in_scope_direct_first(scope, name, name_space);
}

SymbolRecord* lookup_in_scope_no_file_using(ScopeRecord* scope, NameRecord* name, NameSpace name_space)
{
    if (scope->is_file() && symbol_table.current_namespace_scope)
        scope = symbol_table.current_namespace_scope;
    return lookup_in_scope_without_using(scope, name, name_space);
}

SymbolRecord* lookup_in_scope_without_using(ScopeRecord* scope, NameRecord* name, NameSpace name_space)
{
    const Query query{name, name_space};
    return in_evaluator() ? lookup_in_debugged_program(scope, query) : find_declared_in(scope, query);
}

SymbolRecord* lookup_in_scope_direct_first(ScopeRecord* scope, NameRecord* name, NameSpace name_space)
{
    const Query query{name, name_space};
    return in_evaluator() ? lookup_in_debugged_program(scope, query) : lookup_qualified(scope, query);
}

SymbolRecord* lookup_in_local_scopes(NameRecord* name, NameSpace name_space)
{
    for (ScopeRecord* scope = symbol_table.current_scope; scope->parent; scope = scope->parent) {
        if (SymbolRecord* symbol = lookup_in_scope_without_using(scope, name, name_space))
            return symbol;
    }
    return nullptr;
}

SymbolRecord* find_member(TypeRecord* owner, NameRecord* name)
{
    if (!owner || !owner->is_class())
        return nullptr;
    if (in_evaluator())
        return evaluator->import_debug_member(NameSpace::ordinary, name, owner);
    SymbolRecord* member = member_table_find(instantiate_on_demand(owner), name, NameSpace::ordinary);
    return member ? member : member_table_find(owner, name, NameSpace::tag);
}

SymbolRecord* find_member_in_class_or_bases(TypeRecord* owner, NameRecord* name)
{
    check_stack_depth();
    SymbolRecord* ordinary = member_table_find(instantiate_on_demand(owner), name, NameSpace::ordinary);
    SymbolRecord* tag = member_table_find(owner, name, NameSpace::tag);
    if (ordinary && (!tag || ordinary->is_typedef()))
        return ordinary;
    if (tag)
        return tag;
    for (const ClassBaseNode* base = owner->bases(); base; base = base->next) {
        if (SymbolRecord* inherited = find_member_in_class_or_bases(base->base, name))
            return inherited;
    }
    return nullptr;
}

SymbolRecord* find_member_in_any_struct(NameRecord* name)
{
    StructMemberSearch search{name};
    for (const NameRecord* bucket : name_table.identifier_hash_table) {
        for (const NameRecord* tag_name = bucket; tag_name; tag_name = tag_name->next)
            search.search_tags(tag_name->symbol);
    }
    for (const ScopeRecord* scope = symbol_table.current_scope; scope; scope = scope->parent)
        search.search_tags(scope->symbols);
    return search.result();
}

} // namespace qz

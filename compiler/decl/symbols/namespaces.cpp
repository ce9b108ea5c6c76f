// A namespace is a symbol with a scope whose id its members carry; opening one only changes which id new declarations
// get. A using-directive is a node on a list that lookup follows, and a using-declaration is an entry that stands for
// the symbol which it names.
#include "compiler/decl/symbols/namespaces.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/classes/special_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

NamespaceState namespace_state;
const StateRegion namespace_state_region{namespace_state};

namespace {

constexpr SymbolFlags namespace_flags = SymbolFlag::defined | SymbolFlag::assigned;

void push_node(SymbolListNode*& list, SymbolRecord* symbol)
{
    list = new_saved<SymbolListNode>(list, symbol);
}

bool list_contains(const SymbolListNode* list, const SymbolRecord* symbol)
{
    for (; list; list = list->next) {
        if (list->symbol == symbol)
            return true;
    }
    return false;
}

// Whether the declaration ends here, as it must.
bool check_semicolon()
{
    if (at(TokenCode::semicolon))
        return true;
    resync_tokens(Message::declaration_missing_semicolon);
    return false;
}

SymbolRecord* find_in_current_scope(NameRecord* name, NameSpace name_space)
{
    return lookup_in_scope_no_file_using(symbol_table.current_scope, name, name_space);
}

// ---- Using-directives

void add_using_directive(SymbolRecord* nominated)
{
    ScopeRecord* scope = symbol_table.current_scope;
    if (ScopeRecord* open = symbol_table.current_namespace_scope; open && !scope->is_block()) {
        if (!list_contains(open->using_list, nominated))
            push_node(open->using_list, nominated);
        return;
    }
    if (list_contains(namespace_state.file_using_list, nominated))
        return;
    if (scope->is_block() && !scope->using_marker) {
        push_node(namespace_state.file_using_list, nullptr);
        scope->using_marker = namespace_state.file_using_list;
    }
    push_node(namespace_state.file_using_list, nominated);
    ++namespace_state.file_using_count;
}

void add_unmarked_namespaces(const SymbolListNode* using_list, std::vector<SymbolRecord*>& namespaces)
{
    check_stack_depth();
    for (; using_list; using_list = using_list->next) {
        SymbolRecord* nominated = using_list->symbol;
        if (!nominated || !nominated->is_namespace() || std::exchange(nominated->inner_scope->being_searched, true))
            continue;
        namespaces.push_back(nominated);
        add_unmarked_namespaces(nominated->inner_scope->using_list, namespaces);
    }
}

// Reads a possibly qualified name and folds it into the current token.
void parse_name_from_optional_root(NameModes mode, Message if_missing)
{
    if (accept(TokenCode::scope))
        mode.set(NameMode::global);
    if (at_any(TokenCode::identifier, TokenCode::qualified_name))
        parse_qualified_name(mode);
    else
        report_error(if_missing);
}

// The namespace itself, never an alias. Null after an error.
SymbolRecord* parse_namespace_name()
{
    parse_name_from_optional_root(NameMode::namespaces, Message::identifier_expected);
    if (!at_any(TokenCode::identifier, TokenCode::qualified_name))
        return nullptr;
    SymbolRecord* named = current_token.qualified.resolved_symbol;
    if (!named || !named->is_namespace()) {
        report_error(Message::namespace_name_expected);
        return nullptr;
    }
    next_token();
    named = named->target ? named->target : named;
    named->flags.set(SymbolFlag::used);
    return named;
}

void parse_using_directive()
{
    SymbolRecord* nominated = parse_namespace_name();
    if (!nominated)
        resync_tokens();
    else if (check_semicolon())
        add_using_directive(nominated);
}

// ---- Definitions and aliases

SymbolRecord* declare_namespace_name(NameRecord* name)
{
    SymbolRecord* symbol = declare_symbol(name, symbol_table.current_scope, SymbolKind::namespace_name, void_type(),
                                          namespace_flags, 0, NameSpace::tag);
    record_declaration_position(symbol);
    return symbol;
}

SymbolRecord* give_own_scope(SymbolRecord* symbol)
{
    symbol->inner_scope = new_scope(symbol_table.current_namespace_scope, ScopeKind::namespace_scope);
    symbol->inner_scope->owner_namespace = symbol;
    return symbol;
}

// At the `=`. `alias` is the earlier alias of that name, if there is one.
void parse_namespace_alias(NameRecord* name, SymbolRecord* alias)
{
    next_token();
    SymbolRecord* target = parse_namespace_name();
    if (alias && target && alias->target != target)
        report_multiple_declaration(alias);
    if (!alias) {
        alias = declare_namespace_name(name);
        alias->target = target;
        alias->inner_scope = target ? target->inner_scope : give_own_scope(alias)->inner_scope;
    }
    if (!target)
        resync_tokens();
    else if (check_semicolon() && symbol_table.current_scope->is_file())
        next_token();
}

bool check_body_may_begin()
{
    if (!at(TokenCode::left_brace))
        resync_tokens(Message::opening_brace_expected);
    else if (!symbol_table.current_scope->is_file())
        resync_tokens(Message::declaration_syntax);
    else
        return true;
    return false;
}

void parse_namespace_body(SymbolRecord* symbol)
{
    check_stack_depth();
    {
        const ScopedValue open{symbol_table.current_namespace_scope, symbol->inner_scope};
        next_token();
        parse_declaration_seq(SequenceEnd::closing_brace);
    }
    if (at(TokenCode::end_of_input))
        report_error(Message::closing_brace_expected);
    else
        next_token();
}

void parse_named_namespace()
{
    NameRecord* name = current_token.name;
    SymbolRecord* earlier = find_in_current_scope(name, NameSpace::ordinary);
    const bool is_alias = peek_token() == TokenCode::assign;
    if (earlier && (!earlier->is_namespace() || is_alias != (earlier->target != nullptr))) {
        report_multiple_declaration(earlier);
        resync_tokens();
        return;
    }
    next_token();
    if (is_alias)
        parse_namespace_alias(name, earlier);
    else if (check_body_may_begin())
        parse_namespace_body(earlier ? earlier : give_own_scope(declare_namespace_name(name)));
}

void parse_unnamed_namespace()
{
    if (!check_body_may_begin())
        return;
    SymbolRecord* symbol = find_in_current_scope(predefined_names.unnamed_namespace, NameSpace::tag);
    if (!symbol)
        symbol = give_own_scope(declare_namespace_name(predefined_names.unnamed_namespace));
    add_using_directive(symbol);
    parse_namespace_body(symbol);
}

// ---- Using-declarations

// The debug information describes those that are not in a block.
void note_using_declaration(SymbolRecord* entry)
{
    if (!symbol_table.current_scope->is_file())
        return;
    if (ScopeRecord* open = symbol_table.current_namespace_scope) {
        push_node(open->using_list, entry);
    } else {
        push_node(namespace_state.file_using_declarations, entry);
        ++namespace_state.file_using_declaration_count;
    }
}

// The entry itself, even if it passes lookups on; null also when the name means something in another name space only.
SymbolRecord* find_same_name_space(const SymbolRecord* symbol)
{
    SymbolRecord* found = find_in_current_scope(symbol->name, symbol->name_space);
    return found && found->name_space == symbol->name_space ? found : nullptr;
}

void enter_in_current_scope(SymbolRecord* entry)
{
    ScopeRecord* scope = symbol_table.current_scope;
    if (scope->has_own_list()) {
        add_to_scope_list(scope, entry);
        return;
    }
    entry->chain = std::exchange(entry->name->symbol, entry);
}

SymbolRecord* make_using_entry(SymbolRecord* target, SymbolKind kind, SymbolFlag role)
{
    const ScopeRecord* open = symbol_table.current_namespace_scope;
    SymbolRecord* entry = copy_symbol(target);
    entry->kind = kind;
    entry->target = target;
    entry->flags.clear(SymbolFlag::defined);
    entry->flags.set(role);
    entry->scope_id = symbol_table.current_scope->is_file() ? (open ? open->id : file_scope_id) : 0;
    entry->namespace_scope = symbol_table.current_namespace_scope;
    record_declaration_position(entry);
    note_using_declaration(entry);
    return entry;
}

bool chain_has_function(SymbolRecord* overloads, const SymbolRecord* function)
{
    for (; overloads; overloads = overloads->next_overload) {
        const SymbolRecord* known = resolve_using_declaration(overloads);
        const bool share_c_linkage = known->language == Language::c && function->language == Language::c;
        if (known == function || (share_c_linkage && same_type(known->type, function->type)))
            return true;
    }
    return false;
}

void declare_using_function(SymbolRecord* function)
{
    SymbolRecord* overloads = find_same_name_space(function);
    if (!overloads) {
        enter_in_current_scope(make_using_entry(function, SymbolKind::external, SymbolFlag::alias));
    } else if (overloads->kind == SymbolKind::intrinsic) {
        report_error_symbol(Message::using_conflicts_with_intrinsic, function);
    } else if (!overloads->is_function()) {
        report_multiple_declaration(overloads);
    } else if (!chain_has_function(overloads, function)) {
        SymbolRecord* entry = make_using_entry(function, SymbolKind::external, SymbolFlag::alias);
        entry->next_overload = std::exchange(overloads->next_overload, entry);
    }
}

bool name_the_same_type(const SymbolRecord* a, const SymbolRecord* b)
{
    return a->is_typedef() && b->is_typedef() && a->qualifiers() == b->qualifiers() && same_type(a->type, b->type);
}

void declare_using_symbol(SymbolRecord* symbol)
{
    if (const SymbolRecord* earlier = find_same_name_space(symbol)) {
        if (earlier != symbol && !name_the_same_type(earlier, symbol))
            report_multiple_declaration(earlier);
        return;
    }
    const bool is_local = symbol_table.current_scope->has_own_list();
    SymbolRecord* entry = make_using_entry(symbol, is_local ? SymbolKind::external : SymbolKind::using_declaration,
                                           SymbolFlag::forwarding);
    enter_in_current_scope(entry);
    if (!is_local)
        append_global_symbol(entry);
}

void declare_using_target(SymbolRecord* symbol)
{
    if (symbol->is_function() && symbol->has_linkage()) {
        for (SymbolRecord* function = symbol; function; function = function->next_overload) {
            if (function->name_space != NameSpace::hidden_extern)
                declare_using_function(resolve_using_declaration(function));
        }
        return;
    }
    declare_using_symbol(symbol);
    // Naming an enumeration brings its enumerators along; existing programs rely on it.
    if ((symbol->is_tag() || symbol->is_typedef()) && symbol->type->is_enum()) {
        for (SymbolRecord* constant = symbol->type->enumerators; constant; constant = constant->next_enumerator)
            declare_using_symbol(constant);
    }
}

ScopeRecord* qualifying_scope()
{
    ScopeRecord* scope = current_token.qualified.qualifying_namespace;
    return scope ? scope : symbol_table.file_scope;
}

bool parse_using_operator()
{
    ScopeRecord* scope = at(TokenCode::qualified_name) ? qualifying_scope() : symbol_table.file_scope;
    Declarator declarator;
    if (!parse_operator_name(declarator))
        return false;
    if (SymbolRecord* overloads = lookup_in_scope_direct_first(scope, declarator.name))
        declare_using_target(overloads);
    else
        report_error(Message::not_a_member, special_member_name_text(declarator.name),
                     scope->owner_namespace ? symbol_text(scope->owner_namespace) : "");
    return true;
}

// A function or object may hide a class of the same name; the declaration brings both.
bool parse_using_identifier()
{
    SymbolRecord* symbol = current_token.qualified.resolved_symbol;
    if (!symbol || symbol->is_namespace() || symbol->is_class_member()) {
        if (symbol && symbol->is_namespace())
            report_error_name(Message::invalid_namespace_use, symbol->name);
        else
            report_error(Message::identifier_expected);
        return false;
    }
    declare_using_target(symbol);
    if (symbol->name_space == NameSpace::ordinary) {
        if (SymbolRecord* tag = lookup_in_scope_without_using(qualifying_scope(), symbol->name, NameSpace::tag))
            declare_using_target(tag);
    }
    next_token();
    return true;
}

bool parse_using_name()
{
    if (at(TokenCode::identifier) && peek_token() != TokenCode::scope) {
        report_error_name(Message::invalid_namespace_use, current_token.name);
        return false;
    }
    if (at(TokenCode::scope) && peek_token() == TokenCode::kw_operator) {
        next_token();
        return parse_using_operator();
    }
    parse_name_from_optional_root({}, Message::namespace_name_expected);
    if (!at_any(TokenCode::identifier, TokenCode::qualified_name))
        return false;
    switch (current_token.qualified.final_kind) {
    case TokenCode::identifier: return parse_using_identifier();
    case TokenCode::kw_operator: return parse_using_operator();
    case TokenCode::none: return false;
    default: report_error(Message::identifier_expected); return false;
    }
}

} // namespace

void make_unnamed_namespace_name(std::string_view source_path)
{
    const std::string_view file_name = source_path.substr(source_path.find_last_of("/\\:") + 1);
    namespace_state.unnamed_namespace_name = "__UNNS__";
    namespace_state.unnamed_namespace_name += file_name.substr(0, file_name.rfind('.'));
}

void declare_unnamed_namespace()
{
    SymbolRecord* symbol = give_own_scope(declare_namespace_name(predefined_names.unnamed_namespace));
    symbol->line = 0;
    namespace_state.unnamed_namespace = symbol;
}

void parse_namespace_definition()
{
    if (at(TokenCode::identifier))
        parse_named_namespace();
    else if (at(TokenCode::left_brace))
        parse_unnamed_namespace();
    else
        resync_tokens(Message::identifier_expected);
}

void parse_using()
{
    if (accept(TokenCode::kw_namespace))
        parse_using_directive();
    else if (parse_using_name())
        check_semicolon();
    else
        resync_tokens();
}

void collect_namespaces_of_directives(const SymbolListNode* using_list, std::vector<SymbolRecord*>& namespaces)
{
    for (const SymbolRecord* known : namespaces)
        known->inner_scope->being_searched = true;
    add_unmarked_namespaces(using_list, namespaces);
    for (const SymbolRecord* known : namespaces)
        known->inner_scope->being_searched = false;
}

SymbolListNode* pop_using_directives(SymbolListNode* marker)
{
    SymbolListNode* withdrawn = nullptr;
    while (SymbolListNode* node = namespace_state.file_using_list) {
        namespace_state.file_using_list = node->next;
        if (node == marker)
            break;
        if (node->symbol) {
            --namespace_state.file_using_count;
            node->next = std::exchange(withdrawn, node);
        }
    }
    return withdrawn;
}

} // namespace qz

// Enters a C++ function that is declared outside a class. The functions of one name in one scope form an overload
// chain, of which only the head hangs on the name. A declaration either matches one of them, and must then agree with
// it in everything else, or joins the chain.
#include "compiler/decl/classes/function_matching.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/classes/member_functions.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/symbols/intrinsics.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/deduction.h"

namespace qz {

namespace {

constexpr SymbolFlags definition_flags = SymbolFlag::defined | SymbolFlag::assigned | SymbolFlag::exported;

bool results_agree(const TypeRecord* a, const TypeRecord* b)
{
    return same_type(a->return_type(), b->return_type()) && a->return_qualifiers() == b->return_qualifiers();
}

const char* language_name(Language language)
{
    return language == Language::c ? "C" : language == Language::pascal ? "PASCAL" : "C++";
}

// Whether `inner` is `outer` or lies within it. Null is the file scope.
bool lies_in_namespace(const ScopeRecord* inner, const ScopeRecord* outer)
{
    while (inner && inner != outer)
        inner = inner->parent;
    return inner == outer;
}

// The first symbol of that name in a file or namespace scope that is no tag.
SymbolRecord* find_file_level_entry(const NameRecord* name, uint32_t scope_id)
{
    SymbolRecord* entry = name->symbol;
    while (entry && (entry->scope_id != scope_id || entry->name_space == NameSpace::tag))
        entry = entry->chain;
    return entry;
}

// Not so for the stand-in of a name that was used without a declaration.
bool is_declared_object(const SymbolRecord* symbol)
{
    return (symbol->has_linkage() || symbol->kind == SymbolKind::named_constant) && !symbol->is_function() &&
           !symbol->type->is_error();
}

// Puts an overload in front of a head that ordinary lookup does not see.
void move_before(SymbolRecord* function, SymbolRecord* head)
{
    SymbolRecord* previous = head;
    while (previous->next_overload != function)
        previous = previous->next_overload;
    previous->next_overload = std::exchange(function->next_overload, head);
    SymbolRecord** link = &head->name->symbol;
    while (*link != head)
        link = &(*link)->chain;
    function->chain = std::exchange(head->chain, nullptr);
    *link = function;
}

SymbolRecord* add_file_level_overload(SymbolRecord* head, SymbolKind kind, TypeRecord* type, SymbolFlags flags)
{
    flags.set(SymbolFlag::c_linkage, linkage.current_linkage == Language::c);
    SymbolRecord* function =
        new_symbol(head->name, nullptr, kind, type, flags, static_cast<int16_t>(current_segments.code));
    function->scope_id = head->scope_id;
    function->namespace_scope = symbol_table.current_namespace_scope;
    function->special_kind = head->special_kind;
    function->language = linkage.current_linkage;
    function->next_overload = std::exchange(head->next_overload, function);
    return function;
}

class FunctionEntry {
public:
    explicit FunctionEntry(const FunctionDeclaration& function)
        : function_(function), declarator_(function.declarator), name_(declarator_.name), type_(declarator_.type),
          language_(function.language != Language::none ? function.language : linkage.current_linkage),
          is_definition_(function.flags.has(SymbolFlag::defined))
    {
    }

    SymbolRecord* declare_member_again();
    SymbolRecord* declare_non_member();

private:
    SymbolRecord* find_declared(SymbolRecord* overloads) const;
    SymbolRecord* find_matching_overload(SymbolRecord* overloads) const;
    bool settle_specialization(SymbolRecord* earlier, SymbolKind kind) const;
    bool check_place(SymbolRecord* earlier, Message declared_outside) const;
    void report_no_such_member() const;
    void merge_into(SymbolRecord* earlier) const;

    void check_entry_point();
    ScopeRecord* home_scope() const;
    SymbolRecord* find_earlier_entry() const;
    SymbolRecord* declare_intrinsic(SymbolRecord* intrinsic) const;
    SymbolRecord* redeclare(SymbolRecord* earlier, SymbolRecord* head) const;
    void check_agreement(SymbolRecord* earlier) const;
    void merge_linkage(SymbolRecord* earlier, SymbolRecord* head) const;
    SymbolRecord* declare_new(SymbolRecord* head) const;
    bool may_declare_new(const SymbolRecord* head) const;
    void check_single_c_function(const SymbolRecord* head) const;
    SymbolRecord* add_overload(SymbolRecord* head) const;
    SymbolRecord* add_block_overload(SymbolRecord* head, SymbolFlags flags) const;

    bool names_instance() const
    {
        return declaration.flags.explicit_instantiation || declaration.flags.explicit_specialization ||
               template_state.explicit_arguments.given;
    }

    const FunctionDeclaration& function_;
    const Declarator& declarator_;
    NameRecord* name_;
    TypeRecord* type_;
    Language language_;
    bool is_definition_;
};

// ---- Finding the earlier declaration

SymbolRecord* FunctionEntry::find_declared(SymbolRecord* overloads) const
{
    if (names_instance() && !declares_template() && names_template(overloads)) {
        if (SymbolRecord* instance = instantiate_template_reference(overloads, type_, declarator_.member_qualifiers))
            return instance;
    }
    // An ordinary member of a class template's instance is specialized and instantiated by its plain signature.
    if (names_instance() && !declares_template() && !declarator_.qualifying_class)
        return nullptr;
    return find_matching_overload(overloads);
}

SymbolRecord* FunctionEntry::find_matching_overload(SymbolRecord* overloads) const
{
    const ParameterNode* template_parameters =
        function_.model ? (is_function_template(function_.model) ? function_.model->links().parameters : nullptr)
                        : declared_template_parameters();
    for (SymbolRecord* each = overloads; each; each = each->next_overload) {
        SymbolRecord* candidate = resolve_using_declaration(each);
        // What a using-declaration has brought in is declared again only by another one.
        bool is_foreign = each->has(SymbolFlag::using_member) || (candidate != each && !function_.scope->is_block());
        if (is_foreign && candidate == function_.model)
            return candidate;
        if (!is_foreign && candidate->is_function() &&
            signature_matches(declarator_.member_qualifiers, type_, candidate, template_parameters) ==
                SignatureMatch::same)
            return candidate;
    }
    return nullptr;
}

// False if the declaration has to be dropped.
bool FunctionEntry::settle_specialization(SymbolRecord* earlier, SymbolKind kind) const
{
    if (!is_instantiated_entity(earlier) || earlier->has(SymbolFlag::explicit_specialization) ||
        declaration.flags.explicit_instantiation || function_.is_friend || function_.model)
        return true;
    // An instance's friend is an ordinary function, which the program may well define.
    if (!earlier->is_class_member() && !names_instance())
        return true;
    if (!declaration.flags.explicit_specialization) {
        report_error_symbol(Message::specialization_needs_declarator, earlier);
        return false;
    }
    declare_explicit_specialization(earlier, kind);
    earlier->flags.clear(SymbolFlag::defined);
    return true;
}

// A qualified name may only define what has been declared, and only from a namespace around it.
bool FunctionEntry::check_place(SymbolRecord* earlier, Message declared_outside) const
{
    if (function_.is_friend || function_.model)
        return true;
    if (!is_definition_ && !names_instance()) {
        report_error_symbol(declared_outside, earlier);
        return false;
    }
    if (!lies_in_namespace(enclosing_namespace(earlier), symbol_table.current_namespace_scope))
        report_error_symbol(Message::cannot_declare_here, earlier);
    else if (declarator_.via_alias && is_definition_)
        report_error_symbol(Message::definition_through_alias, earlier);
    return true;
}

void FunctionEntry::merge_into(SymbolRecord* earlier) const
{
    if (!earlier->has(SymbolFlag::defined) && (is_definition_ || earlier->is_class_member()))
        copy_parameter_names(type_->parameters, earlier->type->parameters);
    merge_default_arguments(type_->parameters, earlier->type->parameters);
    earlier->flags.set(function_.flags & definition_flags);
    if (is_definition_)
        earlier->flags.clear(SymbolFlag::imported);
    if (!earlier->has_virtual_segment() && (is_definition_ || earlier->segment == no_segment))
        earlier->segment = static_cast<int16_t>(current_segments.code);
}

// ---- Members

void FunctionEntry::report_no_such_member() const
{
    SymbolRecord stand_in;
    stand_in.name = name_;
    stand_in.type = type_;
    stand_in.kind = SymbolKind::member;
    stand_in.owner = declarator_.qualifying_class;
    stand_in.special_kind = declarator_.special_name;
    stand_in.flags = qualifier_flags(declarator_.member_qualifiers) | SymbolFlag::class_member;
    report_error(Message::not_a_member, symbol_text(&stand_in), type_text(declarator_.qualifying_class));
}

SymbolRecord* FunctionEntry::declare_member_again()
{
    TypeRecord* owner = instantiate_on_demand(declarator_.qualifying_class);
    if (function_.return_type_written)
        reject_return_type(declarator_.special_name);
    type_ = written_member_type(declarator_, owner);

    SymbolRecord* member = find_declared(member_table_find(owner, name_, NameSpace::ordinary));
    bool has_result = declarator_.special_name <= SpecialKind::operator_function;
    if (!member || (has_result && !results_agree(type_, member->type))) {
        report_no_such_member();
        return nullptr;
    }
    if (declaration.flags.explicit_specialization && !member->template_links)
        declare_explicit_specialization(member,
                                        SymbolKind::member); // which it cannot be, unless its class is an instance
    if (!settle_specialization(member, SymbolKind::member) ||
        !check_place(member, Message::class_member_declared_outside))
        return nullptr;
    if (is_definition_ && member->has(SymbolFlag::defined)) {
        report_error_symbol(Message::body_already_defined, member);
        return nullptr;
    }
    bool conventions_agree =
        type_->convention == member->type->convention || CONFIG.foreign_library != ForeignLibrary::none;
    bool only_names_it = function_.is_friend || function_.model || declaration.flags.explicit_instantiation;
    if (!only_names_it &&
        (!conventions_agree || !throw_lists_equal(type_->exception_spec, member->type->exception_spec)))
        report_redeclaration_mismatch(member);
    if (!only_names_it || is_definition_)
        merge_into(member);
    return member;
}

// ---- Other functions

SymbolRecord* FunctionEntry::declare_non_member()
{
    if (declarator_.member_qualifiers)
        report_error(Message::only_members_const_or_volatile);
    check_entry_point();
    SymbolRecord* head = find_earlier_entry();
    if (head && head->kind == SymbolKind::intrinsic)
        return declare_intrinsic(head);
    if (head && is_declared_object(head)) {
        report_multiple_declaration(head);
        return nullptr;
    }
    if (!head || !head->is_function())
        return declare_new(nullptr);
    SymbolRecord* earlier = find_declared(head);
    return earlier ? redeclare(earlier, head) : declare_new(head);
}

void FunctionEntry::check_entry_point()
{
    if (!is_entry_point_name(name_) || !home_scope()->is_file())
        return;
    language_ = Language::c;
    if (is_main_name(name_) && function_.storage_class == SymbolKind::file_static)
        report_error_name(Message::cannot_be_static_or_inline, name_);
    if (is_main_name(name_) && declares_template())
        report_error_name(Message::cannot_be_template, name_);
}

// The file or namespace scope that the function is a member of.
ScopeRecord* FunctionEntry::home_scope() const
{
    if (declarator_.qualifying_namespace)
        return declarator_.qualifying_namespace;
    ScopeRecord* open = symbol_table.current_namespace_scope;
    return open && !declarator_.global_qualified ? open : symbol_table.file_scope;
}

SymbolRecord* FunctionEntry::find_earlier_entry() const
{
    if (function_.scope->has_own_list()) {
        SymbolRecord* entry = function_.scope->symbols;
        while (entry && (entry->name != name_ || entry->name_space != NameSpace::ordinary))
            entry = entry->chain;
        return entry;
    }
    const SymbolRecord* tag = lookup_in_scope_without_using(home_scope(), name_, NameSpace::tag);
    if (tag && tag->is_tag() && tag->type->is_template())
        report_error_name(Message::template_class_overloaded, name_);
    // A friend may name an instance of any template that it can see.
    if (function_.is_friend && names_instance() && !declarator_.is_qualified()) {
        ScopedValue outside_the_class(symbol_table.current_scope, symbol_table.file_scope);
        return lookup_identifier(name_);
    }
    return find_file_level_entry(name_, home_scope()->id);
}

SymbolRecord* FunctionEntry::declare_intrinsic(SymbolRecord* intrinsic) const
{
    if (is_definition_) {
        report_error_name(Message::body_already_defined, name_);
        return nullptr;
    }
    if (!intrinsic->type) {
        intrinsic->type = type_;
        intrinsic->language = language_;
        if (CONFIG.inline_intrinsics)
            enable_intrinsic(intrinsic, IntrinsicUse::on);
    }
    return intrinsic;
}

SymbolRecord* FunctionEntry::redeclare(SymbolRecord* earlier, SymbolRecord* head) const
{
    if (earlier == function_.model)
        return earlier;
    if (!settle_specialization(earlier, function_.storage_class))
        return nullptr;
    if (is_definition_ && earlier->has(SymbolFlag::defined)) {
        report_error_symbol(Message::body_already_defined, earlier);
        return nullptr;
    }
    if (declarator_.qualifying_namespace && !check_place(earlier, Message::namespace_member_declared_outside))
        return earlier;
    if (declaration.flags.explicit_instantiation || (function_.is_friend && names_instance()))
        return earlier;
    check_agreement(earlier);
    // The default arguments that a block has given to the function end with that block.
    if (earlier->name_space == NameSpace::hidden_extern && !function_.scope->is_block())
        earlier->type = type_;
    merge_into(earlier);
    merge_linkage(earlier, head);
    return earlier;
}

void FunctionEntry::check_agreement(SymbolRecord* earlier) const
{
    TypeRecord* other = earlier->type;
    // Programs replace the library's allocation functions with and without their exception specifications.
    bool throws_agree =
        is_allocation_function_name(name_) || throw_lists_equal(type_->exception_spec, other->exception_spec);
    if (!results_agree(type_, other) || !throws_agree || type_->convention != other->convention ||
        (type_->function_flags ^ other->function_flags).has_any(function_identity_flags))
        return report_redeclaration_mismatch(earlier);
    if (!other->exception_spec && type_->exception_spec) {
        earlier->type = copy_type(other);
        earlier->type->exception_spec = type_->exception_spec;
    }
    bool is_specified = linkage.current_linkage != Language::none && !function_.is_friend && !function_.model &&
                        !function_.scope->is_block();
    if (is_specified && (language_ == Language::c) != (earlier->language == Language::c))
        report_error(Message::language_mismatch, symbol_text(earlier), language_name(earlier->language));
}

void FunctionEntry::merge_linkage(SymbolRecord* earlier, SymbolRecord* head) const
{
    SymbolKind kind = function_.storage_class;
    if (earlier->kind == SymbolKind::external && kind != SymbolKind::external) {
        if (kind == SymbolKind::file_static && CONFIG.is_ansi() && !function_.is_inline)
            report_warning_symbol(Message::both_external_and_static, earlier);
        earlier->kind = kind;
    }
    if (earlier->name_space != NameSpace::hidden_extern || function_.scope->is_block())
        return;
    earlier->name_space = NameSpace::ordinary;
    if (head != earlier && head->name_space == NameSpace::hidden_extern)
        move_before(earlier, head);
}

// `head` is the first overload, or null if there is none.
SymbolRecord* FunctionEntry::declare_new(SymbolRecord* head) const
{
    if (!may_declare_new(head))
        return nullptr;
    SymbolRecord* function = head ? add_overload(head)
                                  : declare_symbol(name_, function_.scope, function_.storage_class, type_,
                                                   function_.flags, static_cast<int16_t>(current_segments.code));
    // A declaration in a block may stand for a function that was there already.
    if (function->type != type_)
        return function->is_function() ? function : nullptr;
    function->special_kind = declarator_.special_name;
    if (function->language == Language::none || head)
        function->language = language_;
    if (function_.model)
        return function;
    if (declares_template()) {
        function->flags.set(SymbolFlag::declared_in_template);
        if (!declare_template(function))
            return nullptr;
    }
    check_trailing_defaults(function);
    if (function->special_kind != SpecialKind::none)
        check_special_member_signature(function);
    return function;
}

bool FunctionEntry::may_declare_new(const SymbolRecord* head) const
{
    bool is_elsewhere = home_scope() != (symbol_table.current_namespace_scope ? symbol_table.current_namespace_scope
                                                                              : symbol_table.file_scope);
    if (names_instance() && !declares_template() && !function_.model)
        report_error_name(Message::no_such_template, name_);
    else if (is_elsewhere && head)
        report_error_name(Message::cannot_declare_here, name_);
    else if (is_elsewhere)
        report_not_in_namespace(special_member_name_text(name_), home_scope());
    else
        return true;
    return false;
}

// C link names do not tell overloads apart.
void FunctionEntry::check_single_c_function(const SymbolRecord* head) const
{
    for (; head && language_ == Language::c && !function_.model; head = head->next_overload) {
        if (head->language != Language::c || head->has(SymbolFlag::alias))
            continue;
        if (is_entry_point_name(name_))
            return report_error_name(Message::cannot_overload, name_);
        return report_error(Message::only_one_c_overload);
    }
}

SymbolRecord* FunctionEntry::add_overload(SymbolRecord* head) const
{
    check_single_c_function(head);
    if (function_.scope->is_block())
        return add_block_overload(head, function_.flags);
    SymbolRecord* function = add_file_level_overload(head, function_.storage_class, type_, function_.flags);
    if (head->name_space == NameSpace::hidden_extern)
        move_before(function, head);
    return function;
}

// The block's entry is an alias of a file-level function, which is made if need be and stays hidden there.
SymbolRecord* FunctionEntry::add_block_overload(SymbolRecord* head, SymbolFlags flags) const
{
    SymbolRecord* entry = new_temp<SymbolRecord>();
    entry->name = name_;
    entry->type = type_;
    entry->kind = SymbolKind::external;
    entry->flags = flags;
    entry->next_overload = std::exchange(head->next_overload, entry);
    if (function_.model)
        return entry;

    SymbolRecord* overloads = find_file_level_entry(name_, home_scope()->id);
    entry->flags.set(SymbolFlag::alias);
    entry->target = overloads && overloads->is_function()
                        ? declare_hidden_function(flags, type_, overloads)
                        : declare_symbol(name_, symbol_table.file_scope, SymbolKind::external, type_, flags, no_segment,
                                         NameSpace::hidden_extern);
    return entry->target;
}

} // namespace

SymbolRecord* declare_function(const FunctionDeclaration& function)
{
    FunctionEntry entry(function);
    return function.declarator.qualifying_class ? entry.declare_member_again() : entry.declare_non_member();
}

SymbolRecord* declare_function(const SymbolRecord* model, TypeRecord* type, SymbolKind storage_class, SymbolFlags flags,
                               ScopeRecord* scope)
{
    ScopedValue no_template(declaration.flags, {});
    ScopedValue no_clauses(template_state.clauses, {});
    ScopedValue no_arguments(template_state.explicit_arguments, {});
    Declarator declarator{.type = type, .name = model->name, .special_name = model->special_kind};
    return declare_function({.declarator = declarator,
                             .storage_class = storage_class,
                             .flags = flags,
                             .scope = scope,
                             .language = model->language == Language::none ? Language::cxx : model->language,
                             .model = model});
}

SymbolRecord* declare_hidden_function(SymbolFlags flags, TypeRecord* type, SymbolRecord* overloads)
{
    for (SymbolRecord* each = overloads; each; each = each->next_overload) {
        if (each->has(SymbolFlag::alias) || signature_matches({}, type, each) != SignatureMatch::same)
            continue;
        if (!results_agree(type, each->type))
            report_redeclaration_mismatch(each);
        return each;
    }
    SymbolRecord* function = add_file_level_overload(
        overloads, SymbolKind::external, type, flags.without(SymbolFlag::defined | SymbolFlag::declared_in_template));
    function->name_space = NameSpace::hidden_extern;
    return function;
}

SymbolFlags function_symbol_flags(const Declarator& declarator)
{
    CallingConvention convention = declarator.type->convention;
    SymbolFlags flags = qualifier_flags(declarator.member_qualifiers) | SymbolFlag::is_near;
    flags.set(SymbolFlag::pascal_name, convention == CallingConvention::pascal_call);
    flags.set(SymbolFlag::fastcall_name, convention == CallingConvention::fastcall);
    flags.set(SymbolFlag::virtual_segment, cplusplus_mode && CONFIG.function_virdefs);
    return flags;
}

} // namespace qz

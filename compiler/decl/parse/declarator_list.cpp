// Walks the declarators of a declaration outside a class, and decides what each one is: a typedef, a function or an
// object, a declaration or a definition, and with what linkage and storage.
#include "compiler/decl/parse/declarator_list.h"

#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/init/static_storage.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/parse/variables.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/substitution.h"

namespace qz {

using enum TokenCode;

namespace {

enum class Outcome : bool { declaration_ended, go_on };

Outcome abandon(Message message = Message::none)
{
    resync_tokens(message);
    return Outcome::declaration_ended;
}

// What one declarator declares.
class DeclaredEntity {
public:
    DeclaredEntity(const DeclSpecifiers& specifiers, DeclaratorContext place, Declarator& declarator)
        : specifiers_(specifiers), declarator_(declarator), storage_class_(specifiers.storage_class),
          flags_(qualifier_flags(declarator.qualifiers)), at_file_level_(place == DeclaratorContext::file_level),
          has_initializer_(storage_class_ != SymbolKind::typedef_name &&
                           (at(assign) || (cplusplus_mode && at(left_paren))))
    {
    }

    Outcome declare();

private:
    bool check_name();
    void apply_import();
    void declare_typedef();
    Outcome declare_or_define_function();
    void define_function_here();
    void declare_function_only();
    Outcome declare_object();
    bool check_object_type();
    SymbolRecord* enter_object();
    SymbolRecord* enter_qualified_object();
    SymbolRecord* enter_automatic_object();
    SegmentId choose_static_segment();
    bool was_declared_external() const;
    Outcome finish_object(SymbolRecord* variable);

    ScopeRecord* target_scope() const { return skip_template_scopes(symbol_table.current_scope); }
    bool has_attribute(Attribute attribute) const { return declarator_.modifiers.attributes.has(attribute); }

    const DeclSpecifiers& specifiers_;
    Declarator& declarator_;
    SymbolKind storage_class_;
    SymbolFlags flags_;
    bool at_file_level_;
    bool has_initializer_;
};

Outcome DeclaredEntity::declare()
{
    if (cplusplus_mode && !check_name())
        return Outcome::declaration_ended;
    apply_import();
    if (storage_class_ == SymbolKind::typedef_name) {
        declare_typedef();
        return Outcome::go_on;
    }
    return declarator_.type->is_function() ? declare_or_define_function() : declare_object();
}

bool DeclaredEntity::check_name()
{
    if (declarator_.special_name == SpecialKind::operator_function && linkage.current_linkage == Language::c &&
        !declarator_.qualifying_class)
        report_error(Message::c_linkage_not_allowed);
    if (declarator_.special_name != SpecialKind::none && !declarator_.type->is_function()) {
        resync_tokens(Message::operator_must_be_function);
        return false;
    }
    if (declarator_.is_qualified() && !at_file_level_) {
        report_qualified_declarator(declarator_);
        resync_tokens();
        return false;
    }
    if (specifiers_.implicit_int && storage_class_ == SymbolKind::global && !declarator_.type->is_function() &&
        CONFIG.is_ansi())
        report_error(Message::type_name_expected);
    return true;
}

void DeclaredEntity::apply_import()
{
    // `package` says both, and the module that defines the name exports it.
    bool defines = has_initializer_ || at_any(left_brace, colon);
    if (!has_attribute(Attribute::imported) || (has_attribute(Attribute::exported) && defines))
        return;
    if (has_initializer_)
        report_error(Message::extern_initialized);
    if (storage_class_ != SymbolKind::typedef_name && storage_class_ != SymbolKind::inline_keyword)
        storage_class_ = SymbolKind::external;
    flags_.set(SymbolFlag::imported);
}

void DeclaredEntity::declare_typedef()
{
    run_pending_access_checks(0, nullptr, nullptr);
    if (syntax_only())
        report_error(Message::template_must_be_class_or_function);
    if (declarator_.is_qualified())
        report_qualified_declarator(declarator_);
    flags_.set(SymbolFlag::thread_storage, declarator_.modifiers.thread_storage);
    SymbolRecord* name = declare_symbol(declarator_.name, target_scope(), storage_class_, type_for_typedef(declarator_),
                                        flags_, no_segment);
    record_position(name, declarator_.position);
    name_type_by_typedef(name);
}

Outcome DeclaredEntity::declare_or_define_function()
{
    // Expansion would hide a C function from the debugger.
    if (!cplusplus_mode && storage_class_ == SymbolKind::inline_keyword &&
        (!CONFIG.inline_expansion || CONFIG.debug_info))
        storage_class_ = SymbolKind::file_static;
    if (cplusplus_mode)
        reject_type_definition(specifiers_);
    if (at_file_level_ && !declarator_.qualifying_class)
        apply_entry_point_convention(declarator_);
    flags_.set(function_symbol_flags(declarator_));

    if (at_file_level_ && (declarator_.identifier_list || at_any(left_brace, colon))) {
        define_function_here();
        return Outcome::declaration_ended;
    }
    declare_function_only();
    return Outcome::go_on;
}

void DeclaredEntity::define_function_here()
{
    if (!declarator_.derives_function && CONFIG.is_ansi())
        report_error(Message::typedef_function_definition);
    if (std::exchange(declaration.flags.explicit_instantiation, false))
        report_error(Message::instantiation_needs_template);
    bool is_inline = storage_class_ == SymbolKind::inline_keyword;
    if (!is_inline && !syntax_only())
        note_code_in_header();
    if (cplusplus_mode || is_inline)
        define_function(specifiers_, declarator_, flags_);
    else
        define_c_function(declarator_, storage_class_, flags_);
}

void DeclaredEntity::declare_function_only()
{
    bool is_inline = storage_class_ == SymbolKind::inline_keyword;
    bool is_static = storage_class_ == SymbolKind::file_static;
    if (is_static && !at_file_level_)
        report_storage_class(storage_class_);
    SymbolKind kind = (is_inline || is_static) && at_file_level_ ? SymbolKind::file_static : SymbolKind::external;

    SymbolRecord* function =
        cplusplus_mode ? declare_function({declarator_, kind, flags_, target_scope(), Language::none,
                                           !specifiers_.implicit_int, is_inline})
                       : declare_symbol(declarator_.name, target_scope(), kind, declarator_.type, flags_, no_segment);
    if (!function || !function->is_function())
        return;
    run_pending_access_checks(0, function, declarator_.qualifying_class);
    if (is_inline && !function->has(SymbolFlag::defined))
        function->member_flags.set(MemberFlag::has_body);
    if (function->line == 0)
        record_position(function, declarator_.position);
    if (has_attribute(Attribute::exported))
        function->flags.set(SymbolFlag::exported);
    // The end of the unit looks for static functions that are never used, or never defined.
    if (is_static && function->kind == SymbolKind::file_static && !syntax_only())
        append_global_symbol(function);
    if (declaration.flags.explicit_instantiation)
        explicit_instantiation(function);
}

Outcome DeclaredEntity::declare_object()
{
    run_pending_access_checks(0, nullptr, declarator_.qualifying_class);
    if (!check_object_type())
        return abandon();
    if (storage_class_ == SymbolKind::inline_keyword)
        report_storage_class(std::exchange(storage_class_, SymbolKind::external));
    if (storage_class_ == SymbolKind::external && has_initializer_) {
        if (!at_file_level_)
            return abandon(Message::extern_initialized);
        storage_class_ = SymbolKind::global;
    } else if (cplusplus_mode && storage_class_ == SymbolKind::global && flags_.has(SymbolFlag::is_const) &&
               !declarator_.is_qualified() && !was_declared_external()) {
        storage_class_ = SymbolKind::file_static;
    }
    if (cplusplus_mode && storage_class_ != SymbolKind::external && strip_arrays(declarator_.type)->is_abstract())
        report_abstract_class(strip_arrays(declarator_.type));

    flags_.set(SymbolFlag::defined, has_initializer_ || (cplusplus_mode && storage_class_ != SymbolKind::external));
    flags_.set(SymbolFlag::exported, has_attribute(Attribute::exported));
    int errors_before = diagnostics.error_count;
    SymbolRecord* variable = declarator_.is_qualified() ? enter_qualified_object() : enter_object();
    if (!variable)
        return abandon();
    // After a conflict the symbol may be a function or a type, so a stand-in takes the initializer.
    if (diagnostics.error_count != errors_before && variable->kind != SymbolKind::automatic)
        variable = make_static_object(declarator_.type, current_segments.data);
    if (storage_class_ != SymbolKind::external || variable->line == 0)
        record_position(variable, declarator_.position);
    return finish_object(variable);
}

bool DeclaredEntity::check_object_type()
{
    if (storage_class_ != SymbolKind::external || has_initializer_)
        instantiate_on_demand(strip_arrays(declarator_.type));
    if (declarator_.type->is_void()) {
        // `void f(Misspelt x)` has been taken for an object with an initializer.
        if (accept(left_paren) && at(identifier)) {
            report_error_name(Message::undefined_symbol, current_token.name);
            return false;
        }
        report_error_name(Message::size_of_name_unknown, declarator_.name);
        declarator_.type = int_type();
    }
    if (!symbol_table.current_scope->is_template_parameters() || declarator_.qualifying_class)
        return true;
    report_error(declarator_.type->is_class() ? Message::invalid_template_declarator_list
                                              : Message::template_must_be_class_or_function);
    return false;
}

bool DeclaredEntity::was_declared_external() const
{
    const SymbolRecord* earlier = lookup_in_scope_no_file_using(target_scope(), declarator_.name);
    return earlier && earlier->kind == SymbolKind::external;
}

SymbolRecord* DeclaredEntity::enter_object()
{
    if (storage_class_ == SymbolKind::automatic || storage_class_ == SymbolKind::register_keyword)
        return enter_automatic_object();

    CallingConvention convention = declarator_.modifiers.convention;
    if (convention == CallingConvention::none)
        convention = default_calling_convention();
    if (storage_class_ != SymbolKind::file_static && convention == CallingConvention::pascal_call)
        flags_.set(SymbolFlag::pascal_name);
    if (storage_class_ == SymbolKind::file_static && !at_file_level_) {
        storage_class_ = SymbolKind::local_static;
        flags_.set(SymbolFlag::defined);
        refuse_inline_expansion("static variables");
    }
    auto segment = static_cast<int16_t>(choose_static_segment());
    return declare_symbol(declarator_.name, target_scope(), storage_class_, declarator_.type, flags_, segment);
}

SymbolRecord* DeclaredEntity::enter_automatic_object()
{
    if (declarator_.modifiers.thread_storage)
        report_error(Message::conflicting_type_modifiers);
    flags_.set(SymbolFlag::is_register,
               storage_class_ == SymbolKind::register_keyword && !declarator_.type->is_class());
    flags_.set(SymbolFlag::is_near, has_initializer_);
    storage_class_ = SymbolKind::automatic;
    bool awaits_bound = has_initializer_ && declarator_.type->is_array();
    if (!awaits_bound && type_size(declarator_.type) == 0) {
        report_error_name(Message::size_of_name_unknown, declarator_.name);
        declarator_.type = error_type();
    }
    return declare_symbol(declarator_.name, target_scope(), storage_class_, declarator_.type, flags_);
}

SymbolRecord* DeclaredEntity::enter_qualified_object()
{
    SymbolRecord* variable = declarator_.qualifying_class
                                 ? find_static_member_definition(declarator_, storage_class_, flags_)
                                 : find_namespace_member_definition(declarator_, storage_class_, flags_);
    if (!variable || declaration.flags.explicit_instantiation)
        return variable;
    SegmentId segment = choose_static_segment();
    if (!variable->has_virtual_segment())
        variable->segment = static_cast<int16_t>(segment);
    variable->type = composite_type(variable->type, declarator_.type);
    variable->flags.set(flags_);
    return variable;
}

// An object that a constructor builds needs no bytes in the module.
SegmentId DeclaredEntity::choose_static_segment()
{
    if (!declarator_.modifiers.thread_storage) {
        flags_.set(SymbolFlag::is_near);
        bool has_data = has_initializer_ && !(at(left_paren) && declarator_.type->has_constructors());
        return has_data ? current_segments.data : current_segments.bss;
    }
    if (flags_.has_any(SymbolFlag::is_const | SymbolFlag::exported | SymbolFlag::imported))
        report_error(Message::conflicting_type_modifiers);
    flags_.set(SymbolFlag::thread_storage);
    return has_initializer_ ? tls_segment() : no_segment;
}

Outcome DeclaredEntity::finish_object(SymbolRecord* variable)
{
    if (declaration.flags.explicit_instantiation) {
        if (has_initializer_)
            return abandon(Message::instantiation_needs_template);
        variable->flags.set(flags_ & SymbolFlag::exported);
        explicit_instantiation(variable);
    } else if (syntax_only()) {
        define_template_static_member(variable);
    } else if (has_initializer_ && variable->kind == SymbolKind::automatic) {
        parse_automatic_initializer(variable);
    } else if (has_initializer_) {
        parse_variable_initializer(variable);
    } else if (cplusplus_mode && storage_class_ != SymbolKind::external) {
        complete_variable_definition(variable);
    } else if (storage_class_ == SymbolKind::local_static) {
        emit_uninitialized_storage(variable);
    } else if (storage_class_ == SymbolKind::automatic) {
        declare_local_storage(variable);
    }
    return Outcome::go_on;
}

Declarator parse_listed_declarator(const DeclSpecifiers& specifiers, DeclaratorContext place)
{
    if (place != DeclaratorContext::file_level)
        return parse_declarator(specifiers, place);
    ScopedValue deferring(access_state.defer_failures, true);
    declaration.flags.reading_declared_name = symbol_table.current_scope->is_template_parameters();
    return parse_declarator(specifiers, place);
}

} // namespace

void declare_declarators(DeclSpecifiers specifiers, DeclaratorContext place, SpecifiersWritten written)
{
    size_t specifier_checks = access_state.deferred.size();
    bool takes_one_declarator =
        symbol_table.current_scope->is_template_parameters() || declaration.flags.explicit_instantiation;
    do {
        Declarator declarator = parse_listed_declarator(specifiers, place);
        if (!declarator.type)
            return;
        bool is_bare_name = declarator.type == specifiers.type && declarator.special_name == SpecialKind::none;
        if (written == SpecifiersWritten::no && is_bare_name && at_any(semicolon, comma, assign, left_paren))
            report_error(Message::type_name_expected);
        if (syntax_only() && declarator.qualifying_class && declarator.type->is_dependent())
            substitute_own_class_names(declarator);
        if (DeclaredEntity(specifiers, place, declarator).declare() == Outcome::declaration_ended)
            return;
        drop_pending_access_checks(specifier_checks);
        take_explicit_template_arguments();
        specifiers.modifiers.thread_storage = specifiers.thread_typedef;
    } while (!takes_one_declarator && accept(comma));

    bool is_typedef = specifiers.storage_class == SymbolKind::typedef_name;
    require(semicolon, is_typedef ? Message::comma_expected : Message::declaration_syntax);
}

void substitute_own_class_names(Declarator& declarator)
{
    QualifiedType substituted = substitute_template_type(declarator.type);
    if (substituted.type->kind == declarator.type->kind || declarator.type->is_template_kind())
        declarator.type = substituted.type;
    if (!declarator.type->is_function())
        declarator.qualifiers.set(substituted.qualifiers);
}

TypeRecord* type_for_typedef(const Declarator& declarator)
{
    if (declarator.derives_function)
        declarator.type->function_flags.set(member_qualifier_flags(declarator.member_qualifiers));
    return declarator.type;
}

void name_type_by_typedef(SymbolRecord* name)
{
    TypeRecord* type = name->type;
    if (!name->is_typedef() || !(type->is_class() || type->is_enum()) || !in_save_region(name) || syntax_only())
        return;
    const SymbolRecord* tag = type->tag;
    if (!tag || tag->name == predefined_names.unnamed || is_unnamed_tag_name(tag->name)) {
        if (name->qualifiers())
            return;
        name->value = tag ? tag->value : 0;
        type->tag = name;
    } else if (type->is_template_instance() && !type->links().naming_typedef && name->scope_id != 0 &&
               !name->is_class_member() && !name->qualifiers()) {
        writable_links(type).naming_typedef = name;
    }
}

} // namespace qz

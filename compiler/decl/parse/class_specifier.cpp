// A class specifier either refers to a class or defines it. This file reads its head, finds or makes the type, and
// leaves the body to the parser of the language.
#include "compiler/decl/parse/class_specifier.h"

#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/class_body.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/c_struct_body.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/parse/modifiers.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

constexpr ClassTraits class_key_traits = ClassTrait::is_union | ClassTrait::class_key;

class ClassSpecifier {
public:
    ClassSpecifier(DeclSpecifiers& specifiers, SpecifierContext context) : specifiers_(specifiers), context_(context) {}

    TypeRecord* parse();

private:
    void parse_class_modifiers();
    void apply_attributes(const ModifierWord& word);
    TypeRecord* parse_with_compound_name();
    SymbolRecord* read_compound_name();
    SymbolRecord* specialize(SymbolRecord* tag);
    TypeRecord* define_by_name(NameRecord* name);
    TypeRecord* define_declared_class(SymbolRecord* tag);
    void merge_head_into_definition(SymbolRecord* tag);
    TypeRecord* parse_definition(TypeRecord* type);
    TypeRecord* refer_by_name(NameRecord* name);
    TypeRecord* refer_to(SymbolRecord* tag);
    bool head_agrees_with(const TypeRecord* type) const;
    TypeRecord* declare_class(TagUse use, NameRecord* name);
    void store_head(TypeRecord* type) const;

    bool at_body() const { return at(left_brace) || (cplusplus_mode && at(colon)); }
    bool is_friend() const { return specifiers_.member.is_friend; }
    // After `friend` and `new`, `class X;` names a class that may well be declared further out.
    bool declares_name_only() const { return at(semicolon) && !is_friend() && context_ != SpecifierContext::new_type; }
    bool heads_template() const { return syntax_only() && declares_template() && (at_body() || at(semicolon)); }

    DeclSpecifiers& specifiers_;
    SpecifierContext context_;
    ClassTraits traits_;
    ClassModelFlags model_;
    CallingConvention convention_ = CallingConvention::none;
    bool rtti_written_ = false;
    DeclarationPosition position_;
};

TypeRecord* fail()
{
    resync_tokens();
    return nullptr;
}

ScopeRecord* enclosing_scope()
{
    return skip_template_scopes(symbol_table.current_scope);
}

// A class is defined under a qualified name only in a scope around its declaration.
bool may_define_here(const SymbolRecord* tag)
{
    const ScopeRecord* here = enclosing_scope();
    const ScopeRecord* around = tag->owner ? tag->owner->class_scope() : nullptr;
    while (around && around != here)
        around = around->parent;
    return around || here->is_file();
}

bool conventions_conflict(CallingConvention a, CallingConvention b)
{
    return a != CallingConvention::none && b != CallingConvention::none && a != b;
}

TypeRecord* ClassSpecifier::parse()
{
    traits_.set(ClassTrait::is_union, at(kw_union));
    traits_.set(ClassTrait::class_key, at(kw_class));
    next_token();
    if (cplusplus_mode)
        parse_class_modifiers();
    position_ = current_declaration_position();
    if (at_compound_name())
        return parse_with_compound_name();

    if (at(identifier)) {
        NameRecord* name = current_token.name;
        next_token();
        if (declaration.flags.explicit_specialization && !syntax_only() && (at_body() || at(semicolon)))
            report_error(Message::template_parameters_missing);
        return at_body() ? define_by_name(name) : refer_by_name(name);
    }
    if (symbol_table.current_scope->is_template_parameters())
        report_error(Message::template_must_be_class_or_function);
    if (!at_body() && !require(left_brace, Message::opening_brace_expected))
        return nullptr;
    position_ = {};
    return parse_definition(declare_class(TagUse::declaration, predefined_names.unnamed));
}

void ClassSpecifier::parse_class_modifiers()
{
    while (at_modifier() || at(kw_rtti)) {
        TokenCode keyword = current_token.code;
        next_token();
        DeclSpecifiers written;
        ModifierWord& word = written.declspec_modifiers;
        if (keyword == kw_declspec)
            parse_declspec(written, false);
        word.convention = convention_of_keyword(keyword);
        word.thread_storage |= keyword == kw_thread;
        if (keyword == kw_dll_export || keyword == kw_dll_import)
            word.attributes.set(keyword == kw_dll_export ? Attribute::exported : Attribute::imported);
        rtti_written_ |= keyword == kw_rtti;
        apply_attributes(word);
    }
    if (!in_evaluator())
        model_.set(configured_class_model());
    if (rtti_written_)
        model_.set(ClassModel::rtti);
    if (model_.has(ClassModel::pascal_class))
        model_.clear(ClassModel::rtti);
}

void ClassSpecifier::apply_attributes(const ModifierWord& word)
{
    bool has_linkage = traits_.has(ClassTrait::exported) || model_.has(ClassModel::imported);
    bool adds_convention = word.convention != CallingConvention::none;
    if ((has_linkage && word.attributes.has_any(Attribute::exported | Attribute::imported)) ||
        (adds_convention && convention_ != CallingConvention::none) ||
        (word.thread_storage && !word.attributes.has(Attribute::imported)))
        report_error(Message::conflicting_type_modifiers);
    if (adds_convention)
        convention_ = word.convention;
    if (word.attributes.has(Attribute::exported))
        traits_.set(ClassTrait::exported);

    constexpr std::pair<Attribute, ClassModel> models[] = {
        {Attribute::imported, ClassModel::imported},
        {Attribute::pascal_class, ClassModel::pascal_class},
        {Attribute::pascal_return, ClassModel::pascal_return},
        {Attribute::pascal_implementation, ClassModel::pascal_implementation},
        {Attribute::naked, ClassModel::no_vtable},
    };
    for (auto [attribute, model] : models) {
        if (word.attributes.has(attribute))
            model_.set(model);
    }
}

// `class A::B` or `class X<int>`, which must have been declared before.
TypeRecord* ClassSpecifier::parse_with_compound_name()
{
    SymbolRecord* tag = read_compound_name();
    if (!tag)
        return fail();
    bool is_declared_name = at_body() || (at(semicolon) && !is_friend());
    if (is_declared_name && heads_template()) {
        tag = declare_template(tag);
    } else if (is_declared_name && declaration.flags.explicit_specialization) {
        tag = specialize(tag);
    } else if (is_declared_name && tag->type->is_template_instance() && !declaration.flags.explicit_instantiation &&
               !tag->has(SymbolFlag::explicit_specialization)) {
        report_error_symbol(Message::specialization_needs_declarator, tag);
    }
    if (!tag)
        return fail();
    if (!at_body())
        return refer_to(tag);

    if (!tag->type->is_class() || !may_define_here(tag)) {
        report_error(Message::type_may_not_be_defined_here, type_text(tag->type));
        resync_tokens();
        return tag->type;
    }
    return define_declared_class(tag);
}

SymbolRecord* ClassSpecifier::read_compound_name()
{
    {
        ScopedValue head(declaration.flags.reading_class_head, declaration.flags.reading_declared_name);
        ScopedValue any_member_may_be_defined(access_state.defer_failures, true);
        size_t mark = access_state.deferred.size();
        fold_name(NameMode::prefer_types | NameMode::is_type);
        bool is_definition = peek_token() == left_brace || peek_token() == colon;
        if (!is_definition && !any_member_may_be_defined.saved())
            run_pending_access_checks(mark, nullptr, nullptr);
        if (is_definition || !any_member_may_be_defined.saved())
            drop_pending_access_checks(mark);
    }
    if (current_token.qualified.final_kind == TokenCode::none)
        return nullptr;
    SymbolRecord* tag = folded_symbol();
    if (!tag) {
        report_error(Message::undefined_symbol, folded_name_text());
        return nullptr;
    }
    if (!as_type_name(tag) || !(tag->type->is_class() || tag->type->is_template_kind())) {
        report_error_name(Message::qualifier_not_class_or_namespace, current_token.name);
        return nullptr;
    }
    next_token();
    return tag;
}

// After `template <>` the class gets a definition of its own, in place of what its template would have given it.
SymbolRecord* ClassSpecifier::specialize(SymbolRecord* tag)
{
    TypeRecord* type = tag->type;
    if (!type->is_class() || tag->has(SymbolFlag::explicit_specialization))
        return tag;
    if (tag->owner && tag->owner->is_template()) {
        report_error(Message::specialization_in_template_class);
        return nullptr;
    }
    declare_explicit_specialization(tag, SymbolKind::tag);
    if (type->size == 0) {
        type->class_info->traits = {};
        store_head(type);
    }
    return tag;
}

TypeRecord* ClassSpecifier::define_by_name(NameRecord* name)
{
    SymbolRecord* tag = lookup_in_scope_no_file_using(enclosing_scope(), name, NameSpace::tag);
    bool is_new = !tag;
    if (is_new)
        tag = declare_class(TagUse::declaration, name)->tag;
    if (tag->type->is_class() && heads_template() && !declare_template(tag)) {
        resync_tokens();
        return tag->type;
    }
    return is_new ? parse_definition(tag->type) : define_declared_class(tag);
}

TypeRecord* ClassSpecifier::define_declared_class(SymbolRecord* tag)
{
    TypeRecord* type = tag->type;
    if (!type->is_class() || type->size != 0 || type->has_trait(ClassTrait::body_seen)) {
        report_multiple_declaration(tag);
        resync_tokens();
        return tag->is_namespace() ? nullptr : type;
    }
    if (!head_agrees_with(type))
        report_redeclaration_mismatch(tag);
    merge_head_into_definition(tag);
    record_position(tag, position_);
    return parse_definition(type);
}

void ClassSpecifier::merge_head_into_definition(SymbolRecord* tag)
{
    TypeRecord* type = tag->type;
    note_class_definition(type);
    ClassInfo& info = *type->class_info;
    info.traits = info.traits.without(class_key_traits) | traits_;
    info.model.set(model_.without(class_model_switches | ClassModel::rtti | ClassModel::fast_this));
    if (info.model.has(ClassModel::pascal_class))
        info.model.clear(ClassModel::rtti);
    if (convention_ != CallingConvention::none)
        info.convention = convention_;
}

TypeRecord* ClassSpecifier::parse_definition(TypeRecord* type)
{
    specifiers_.defined_type = type;
    if (!cplusplus_mode) {
        parse_c_struct_body(type);
        return type;
    }
    if (declaration.flags.explicit_instantiation) {
        resync_tokens(Message::instantiation_needs_template);
        return nullptr;
    }
    declaration.flags.reading_declared_name = false;
    return parse_class_body(type);
}

TypeRecord* ClassSpecifier::refer_by_name(NameRecord* name)
{
    SymbolRecord* tag = declares_name_only() ? lookup_in_scope_no_file_using(enclosing_scope(), name, NameSpace::tag)
                                             : lookup_elaborated_name(name);
    if (tag) {
        if (tag->type->is_class() && heads_template() && !declare_template(tag))
            return tag->type;
        return refer_to(tag);
    }
    if (declaration.flags.explicit_instantiation) {
        resync_tokens(Message::instantiation_needs_template);
        return nullptr;
    }
    SymbolRecord* other = cplusplus_mode ? lookup_in_scope_no_file_using(enclosing_scope(), name) : nullptr;
    if (other && other->is_typedef()) {
        report_multiple_declaration(other);
        name = predefined_names.unnamed;
    }
    TagUse use = is_friend() ? TagUse::as_friend : declares_name_only() ? TagUse::declaration : TagUse::reference;
    TypeRecord* type = declare_class(use, name);
    if (heads_template())
        declare_template(type->tag);
    return type;
}

TypeRecord* ClassSpecifier::refer_to(SymbolRecord* tag)
{
    TypeRecord* type = tag->type;
    if (type->is_template_kind())
        return type;
    if (!type->is_class()) {
        report_multiple_declaration(tag);
        return fail();
    }
    note_browser_reference(tag, position_);
    if (tag->is_class_member() && !declaration.flags.explicit_instantiation)
        check_member_access(context_class_derived_from(tag->owner), tag);
    bool lacks_arguments = CONFIG.is_ansi() && type->is_template() && !syntax_only() && !is_friend();
    if (lacks_arguments || !head_agrees_with(type)) {
        report_redeclaration_mismatch(tag);
        return type;
    }
    if (convention_ != CallingConvention::none)
        type->class_info->convention = convention_;
    type->class_info->traits.set(traits_ & ClassTrait::exported);
    if (declaration.flags.explicit_instantiation && at(semicolon))
        explicit_instantiation(tag);
    return type;
}

bool ClassSpecifier::head_agrees_with(const TypeRecord* type) const
{
    bool adds_rtti = rtti_written_ && !type->has_model(ClassModel::rtti) && !type->is_pascal_class();
    return type->is_union() == traits_.has(ClassTrait::is_union) && !adds_rtti &&
           !conventions_conflict(convention_, type->class_info->convention);
}

TypeRecord* ClassSpecifier::declare_class(TagUse use, NameRecord* name)
{
    // A class that a template merely mentions for the first time is an ordinary class.
    bool belongs_to_template = syntax_only() && (use == TagUse::declaration || heads_template());
    TypeRecord* type =
        make_struct_type({}, belongs_to_template ? TypeFlag::declared_as_template | TypeFlag::dependent : TypeFlags{});
    store_head(type);
    record_position(declare_tag_name(use, type, name), position_);
    return type;
}

void ClassSpecifier::store_head(TypeRecord* type) const
{
    type->class_info->traits.set(traits_);
    type->class_info->model = model_;
    type->class_info->convention = convention_;
}

} // namespace

ClassModelFlags configured_class_model()
{
    ClassModelFlags model;
    model.set(ClassModel::indirect_virtual_base_pointers, CONFIG.old_virtual_base_layout);
    model.set(ClassModel::old_virtual_base_pointers, CONFIG.old_virtual_base_pointers);
    model.set(ClassModel::class_arguments_by_reference, CONFIG.class_arguments_by_reference);
    model.set(ClassModel::this_pushed_first, CONFIG.this_first_in_pascal && !CONFIG.this_in_register);
    model.set(ClassModel::no_displacement_slots, CONFIG.no_constructor_displacements);
    model.set(ClassModel::vtable_pointer_last, CONFIG.virtual_table_pointer_last);
    model.set(ClassModel::fast_this, CONFIG.this_in_register);
    model.set(ClassModel::rtti, CONFIG.rtti);
    return model;
}

bool may_be_anonymous_member(const TypeRecord* type)
{
    bool structs_allowed = pragma_options.anon_struct || CONFIG.foreign_library != ForeignLibrary::none;
    return type->is_union() || (structs_allowed && !CONFIG.is_ansi());
}

TypeRecord* parse_class_specifier(DeclSpecifiers& specifiers, SpecifierContext context)
{
    return ClassSpecifier(specifiers, context).parse();
}

} // namespace qz

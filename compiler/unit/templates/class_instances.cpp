// A class instance is built by the routines that build any class, fed not by the parser but from the template's bases
// and members with their types substituted. A nested class is only declared at first, and is built the same way when it
// is needed. A member template gets parameters of its own, so that it depends on nothing else.
#include "compiler/unit/templates/class_instances.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/options/option_contexts.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/base_classes.h"
#include "compiler/decl/classes/class_body.h"
#include "compiler/decl/classes/class_layout.h"
#include "compiler/decl/classes/member_functions.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/classes/properties.h"
#include "compiler/decl/classes/using_members.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declarator_list.h"
#include "compiler/decl/parse/enumerations.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/generation.h"
#include "compiler/unit/templates/instances.h"
#include "compiler/unit/templates/matching.h"
#include "compiler/unit/templates/template_ids.h"

#include <algorithm>

namespace qz {
namespace {

constexpr size_t deepest_instantiation = 256;

// What a class gets from its head, before any base or member.
constexpr ClassTraits head_traits = ClassTrait::is_union | ClassTrait::class_key | ClassTrait::exported;

// Once the limit has been hit, the instances that are under way build no further ones, or each level would hit it anew.
struct RunawayState {
    bool is_unwinding = false;
};

RunawayState runaway;
const StateRegion runaway_region{runaway};

void take_head_from(const TypeRecord* pattern, TypeRecord* instance)
{
    const ClassInfo& source = *pattern->class_info;
    ClassInfo& info = *instance->class_info;
    info.traits = (info.traits & ClassTrait::exported) | (source.traits & head_traits);
    info.model = source.model;
    info.convention = source.convention;
    info.option_context = source.option_context;
}

// The instance is the class being defined.
class BodyBuilder {
public:
    BodyBuilder(TypeRecord* pattern, TypeRecord* instance) : pattern_(pattern), instance_(instance) {}

    void build()
    {
        instantiate_bases();
        instantiate_using_declarations();
        for (SymbolRecord* member = pattern_->members(); member; member = member->next_member) {
            if (member->has(MemberFlag::compiler_generated) || member->has(SymbolFlag::using_member))
                continue;
            const MessagePosition position{member};
            class_context().current_access = member->access;
            instantiate_member_declaration(member);
        }
        const MessagePosition position{pattern_->tag};
        if (class_context().has_properties)
            check_class_properties();
        complete_class();
        report_hiding_candidates();
        declare_using_declared_members();
        instantiate_friends(pattern_, instance_);
    }

private:
    void instantiate_bases()
    {
        const MessagePosition position{pattern_->tag};
        for (const ClassBaseNode* base = pattern_->bases(); base; base = base->next) {
            TypeRecord* type = substitute_template_type(base->base).type;
            if (base->is_added_by_layout() || type->is_error() || has_failed(type))
                continue;
            if (type->is_class())
                add_base_class(type, base->access, base->flags & BaseFlag::is_virtual);
            else
                report_error(Message::illegal_dependent_base, type_text(base->base), type_text(type));
        }
        class_context().lookup_class = instance_;
        check_repeated_base_classes();
        instance_->class_info->traits.set(ClassTrait::body_seen);
    }

    // Its error has been reported.
    static bool has_failed(TypeRecord* type)
    {
        type = instantiate_on_demand(strip_arrays(type));
        return type->flags.has(TypeFlag::instantiation_failed) && type->size == 0;
    }

    void instantiate_using_declarations()
    {
        for (const AccessEntry* entry = pattern_->class_info->using_members; entry; entry = entry->next) {
            if (entry->member && is_dependent_symbol(entry->member)) {
                instantiate_using_declaration(*entry);
            } else if (entry->member) {
                AccessEntry* copy = new_saved<AccessEntry>(*entry);
                copy->next = std::exchange(instance_->class_info->using_members, copy);
            }
        }
    }

    void instantiate_using_declaration(const AccessEntry& entry)
    {
        const SymbolRecord* named = entry.member;
        TypeRecord* base = substitute_template_type(named->owner ? named->owner : named->type->base).type;
        TypeRecord* conversion = named->owner ? nullptr : named->type->conversion_type;
        if (!base->is_class())
            return report_error(Message::dependent_qualifier_not_class, type_text(base));
        class_context().current_access = entry.access;
        declare_using_member(entry.is_using ? MemberImport::using_declaration : MemberImport::access_declaration,
                             named->name, conversion ? substitute_template_type(conversion).type : nullptr, base);
    }

    void instantiate_member_declaration(SymbolRecord* pattern)
    {
        if (pattern->is_tag())
            instantiate_tag(pattern);
        else if (pattern->is_typedef())
            instantiate_typedef(pattern);
        else if (pattern->is_function())
            instantiate_member_function(pattern);
        else if (pattern->is_data_member())
            instantiate_data_member(pattern);
        else if (pattern->kind == SymbolKind::member)
            instantiate_static_member(pattern);
    }

    SymbolRecord* make_member(SymbolRecord* pattern, QualifiedType type) const
    {
        SymbolRecord* member = make_instance_symbol(pattern);
        member->type = type.type;
        member->flags.set(qualifier_flags(type.qualifiers) | SymbolFlag::template_member);
        if (type.type->is_reference())
            member->flags.clear(symbol_qualifier_flags);
        member->owner = instance_;
        if (member->is_tag())
            member->option_context = 0; // a class has its own
        member->scope_id = instance_->class_scope()->id;
        if (pattern->name != predefined_names.unnamed)
            instance_->class_info->traits.set(ClassTrait::not_empty);
        if (pattern->access != Access::public_access)
            instance_->class_info->traits.set(ClassTrait::not_aggregate);
        return member;
    }

    // ---- Types

    void instantiate_typedef(SymbolRecord* pattern)
    {
        SymbolRecord* member = make_member(pattern, substitute_template_type(pattern->type));
        enter_member(member);
        if (!member->type->is_template_related() && member->type != pattern->type)
            name_type_by_typedef(member);
    }

    void instantiate_tag(SymbolRecord* pattern)
    {
        TypeRecord* type = make_nested_type(pattern->type);
        SymbolRecord* tag = make_member(pattern, {type, {}});
        if (type != pattern->type)
            type->tag = tag;
        enter_member(tag);
        if (type->is_enum())
            instantiate_enum_type(pattern->type, type);
        else if (pattern->type->flags.has(TypeFlag::anonymous_member))
            merge_anonymous_union_members(instantiate_on_demand(type), pattern->member_flags & MemberFlag::is_mutable);
    }

    static TypeRecord* make_nested_type(TypeRecord* pattern)
    {
        if (!pattern->is_dependent())
            return pattern;
        if (pattern->is_enum())
            return make_enum_type();
        TypeRecord* type = make_struct_type();
        take_head_from(pattern, type);
        writable_links(type).origin = pattern->tag;
        if (ParameterNode* parameters = pattern->links().parameters) {
            const BindingScope bindings;
            const ScopedValue leave_dependent{declaration.flags.in_template_declaration, true};
            type->flags = pattern->flags;
            writable_links(type).parameters = make_fresh_parameters(parameters);
        }
        return type;
    }

    // An enumeration whose values are all literals and that has no name is shared with the template.
    void instantiate_enum_type(const TypeRecord* pattern, TypeRecord* type)
    {
        SymbolRecord* last = nullptr;
        int64_t value = -1;
        int64_t lowest = 0;
        int64_t highest = 0;
        for (SymbolRecord* source = pattern->enumerators; source; source = source->next_enumerator) {
            if (source->recorded_tokens)
                value = evaluate_recorded_constant(source->recorded_tokens, ConstantUse::enumerator).value;
            else
                value = source->has(SymbolFlag::explicit_value) ? source->value : value + 1;
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);

            SymbolRecord* constant = make_member(source, {type, {}});
            constant->value = static_cast<int32_t>(value);
            enter_member(constant);
            if (type != pattern)
                (last ? last->next_enumerator : type->enumerators) = constant;
            last = constant;
        }
        if (!CONFIG.int_sized_enums)
            type->base = basic_type(smallest_integer_kind(lowest >= 0 ? highest : std::min(lowest, ~highest)));
    }

    // ---- Functions

    void instantiate_member_function(SymbolRecord* pattern)
    {
        ParameterNode* own_parameters = nullptr;
        TypeRecord* type = substitute_member_function_type(pattern, own_parameters);
        if (type->is_error())
            return;
        if (pattern->is_constructor() || pattern->is_destructor()) {
            // The hidden flags depend on the bases.
            type->parameters = skip_hidden_parameters(type->parameters);
            type = add_hidden_parameters(type, pattern->special_kind, {});
        }
        SymbolRecord* function = make_member(pattern, {type, {}});
        function->virtual_index = 0;
        if (own_parameters) {
            type->flags.set(TypeFlag::template_related | TypeFlag::dependent | TypeFlag::primary_template);
            writable_links(function).parameters = own_parameters;
        }
        link_instance(function, pattern);
        enter_member(function);
        check_instance_member_function(function);
    }

    static TypeRecord* substitute_member_function_type(const SymbolRecord* pattern, ParameterNode*& own_parameters)
    {
        ParameterNode* parameters = pattern->links().parameters;
        if (!parameters)
            return substitute_function_type(pattern->type);
        const BindingScope bindings;
        const ScopedValue leave_dependent{declaration.flags.in_template_declaration, true};
        own_parameters = make_fresh_parameters(parameters);
        return substitute_function_type(pattern->type);
    }

    void check_instance_member_function(SymbolRecord* function) const
    {
        note_special_member(function);
        if (is_function_template(function))
            return;
        check_value_type_not_abstract(function->type->return_type());
        for (const ParameterNode* parameter = function->type->parameters; parameter; parameter = parameter->next)
            check_value_type_not_abstract(parameter->type);
        if (function->special_kind != SpecialKind::none && function->name->code != TokenCode::arrow)
            check_special_member_signature(function);

        assign_virtual_index(function);
        if (function->is_destructor() && instance_->is_pascal_class() && !function->is_virtual())
            report_error(Message::ocl_needs_virtual_destructor);
        if (function->is_pure() && !function->is_virtual())
            report_error_symbol(Message::non_virtual_pure, function);
        else if (function->is_pure())
            note_pure_function(function);
    }

    // ---- Data

    // After an error the member is an `int`.
    static QualifiedType checked_object_type(const SymbolRecord* pattern)
    {
        QualifiedType type = substitute_template_type(pattern->type);
        if (type.type->is_void())
            report_error(Message::void_value_not_allowed);
        else if (type.type->is_function())
            report_error(Message::member_declared_by_instantiation);
        else if (!type.type->is_error())
            return type;
        return {int_type(), {}};
    }

    void instantiate_data_member(SymbolRecord* pattern)
    {
        QualifiedType type = checked_object_type(pattern);
        const bool is_open_array = type.type->is_array() && type.type->count == 0;
        if (!pattern->is_property() && (has_failed(type.type) || (type_size(type.type) == 0 && !is_open_array)))
            type = {int_type(), {}};
        if (strip_arrays(type.type)->is_abstract())
            report_abstract_class(strip_arrays(type.type));
        if (pattern->has(MemberFlag::is_mutable) && type.qualifiers.has(Qualifier::is_const))
            report_error(Message::conflicting_type_modifiers);

        std::optional<uint32_t> width;
        const bool is_unnamed = pattern->name == predefined_names.unnamed;
        if (pattern->recorded_tokens && !pattern->is_property()) {
            width = parse_recorded(pattern->recorded_tokens, [&] {
                return parse_bit_field_width(type.type, is_unnamed ? nullptr : pattern->name);
            });
            if (is_unnamed)
                return declare_unnamed_bit_field(type.type, width.value_or(0));
        }
        SymbolRecord* member = make_member(pattern, type);
        if (pattern->property)
            instantiate_property(member);
        enter_member(member);
        declare_data_member(member, width);
    }

    static void instantiate_property(SymbolRecord* member)
    {
        member->property = new_saved<PropertyRecord>(*member->property);
        if (ParameterNode* indexes = member->property->index_parameters) {
            const TypeRecord* accessor = make_function_type(void_type(), indexes, CallingConvention::cdecl_call);
            member->property->index_parameters = substitute_function_type(accessor)->parameters;
        }
        class_context().has_properties = true;
    }

    void instantiate_static_member(SymbolRecord* pattern)
    {
        SymbolRecord* member = make_member(pattern, checked_object_type(pattern));
        member->recorded_tokens = nullptr;
        member->segment = static_cast<int16_t>(current_segments.bss);
        link_instance(member, pattern);
        enter_member(member);
        if (pattern->has(MemberFlag::initialized_in_class))
            initialize_in_class(member, pattern->recorded_tokens);
    }

    static void initialize_in_class(SymbolRecord* member, const SavedTokens* tokens)
    {
        const ExprNode* value = parse_recorded(tokens, [&] {
            return may_be_named_constant(member) ? parse_constant_member_initializer(member) : nullptr;
        });
        if (value && value->kind == O_ICON) {
            member->segment = static_cast<int16_t>(current_segments.data);
            return make_named_constant(member, static_cast<int32_t>(value->value));
        }
        if (!value || !value->is_error())
            report_error(value ? Message::member_initializer_not_constant : Message::cannot_initialize_member_here);
        member->member_flags.clear(MemberFlag::initialized_in_class);
    }

    TypeRecord* pattern_;
    TypeRecord* instance_;
};

// The class scope goes below that of the parameters, and above the scopes of the classes around it.
void instantiate_class_body(TypeRecord* pattern, TypeRecord* instance)
{
    const InstanceContext context{instance->tag};
    ScopeRecord* around =
        symbol_table.member_context_scope ? symbol_table.member_context_scope : symbol_table.file_scope;
    ScopeRecord* parameters = symbol_table.current_scope;
    ScopeRecord* scope = new_scope(nullptr, ScopeKind::class_scope);
    scope->parent = around;
    parameters->parent = scope;
    symbol_table.member_context_scope = scope;
    symbol_table.current_class = instance;

    take_head_from(pattern, instance);
    const OptionContextId options = instance->class_info->option_context;
    const bool switches_options = options != 0 && options != current_option_context();
    if (switches_options)
        push_option_context(options);
    const ClassDefinition definition{instance, scope};
    BodyBuilder{pattern, instance}.build();
    if (switches_options)
        pop_option_context();
}

bool may_nest_deeper()
{
    if (instantiation_depth() <= 1)
        runaway.is_unwinding = false;
    if (instantiation_depth() > deepest_instantiation + 1 && !std::exchange(runaway.is_unwinding, true))
        report_error(Message::instantiation_too_deep);
    return !runaway.is_unwinding;
}

// What the instance is to be built from: for a nested class its declaration in the template.
ChosenTemplate choose_pattern(const TypeRecord* instance)
{
    const TemplateLinks& links = instance->links();
    return links.primary ? choose_class_template(links.primary, links.arguments)
                         : ChosenTemplate{links.origin, nullptr};
}

} // namespace

ParameterNode* make_fresh_parameters(ParameterNode* parameters)
{
    ArgumentListBuilder fresh;
    uint16_t index = 0;
    for (ParameterNode* parameter = parameters; parameter; parameter = parameter->next) {
        ParameterNode* copy = new_saved<ParameterNode>(*parameter);
        copy->next = nullptr;
        copy->index = ++index;
        copy->flags.clear(ParameterFlag::bound | ParameterFlag::deducible | ParameterFlag::loosely_bound);
        copy->bound_type = nullptr;
        copy->bound_value = nullptr;
        if (parameter->is_value_parameter())
            copy->type = substitute_template_type(parameter->type).type;
        else
            make_template_param_type(copy, parameter->type->parameters);
        if (parameter->default_type && parameter->is_type_parameter()) {
            const QualifiedType type = substitute_template_type(parameter->default_type);
            copy->default_type = type.type;
            copy->default_qualifiers.set(type.qualifiers);
        }
        bind_argument(parameter, make_identity_argument(copy));
        fresh.append(copy);
    }
    return fresh.first();
}

TypeRecord* complete_class_instance(TypeRecord* instance)
{
    if (instance->is_dependent() || instance->class_scope() || !instance->links().origin ||
        instance->flags.has_any(TypeFlag::instantiation_failed | TypeFlag::being_defined))
        return instance;
    check_stack_depth();
    const int earlier_errors = diagnostics.error_count;
    const InstanceUnderConstruction under_construction{instance->tag};
    instance->flags.set(TypeFlag::being_defined);
    const ChosenTemplate chosen = may_nest_deeper() ? choose_pattern(instance) : ChosenTemplate{};
    if (chosen.pattern && chosen.pattern->type->size != 0) {
        TemplateLinks& links = writable_links(instance);
        links.origin = chosen.pattern;
        links.bindings = chosen.bindings;
        instantiate_class_body(chosen.pattern->type, instance);
    }
    instance->flags.clear(TypeFlag::being_defined);
    if (!chosen.pattern || diagnostics.error_count != earlier_errors)
        instance->flags.set(TypeFlag::instantiation_failed);
    return instance;
}

} // namespace qz

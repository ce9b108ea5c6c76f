// What makes two function declarations the same, and what a later declaration adds to an earlier one.
#include "compiler/decl/classes/signatures.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/classes/member_functions.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

namespace {

bool same_result(const TypeRecord* a, const TypeRecord* b)
{
    return same_type(a->return_type(), b->return_type());
}

bool has_this(const TypeRecord* function)
{
    return function->parameters && function->parameters->is_hidden();
}

void take_default(ParameterNode& earlier, const ParameterNode& later)
{
    constexpr ParameterFlags default_flags = ParameterFlag::default_recorded | ParameterFlag::default_converted;
    earlier.default_tokens = later.default_tokens;
    earlier.value = later.value;
    earlier.default_type = later.default_type;
    earlier.default_qualifiers = later.default_qualifiers;
    earlier.flags.set((later.flags & default_flags) | ParameterFlag::default_shared);
}

void report_repeated_default(const NameRecord* name)
{
    if (name)
        report_error_name(Message::named_default_argument_redeclared, name);
    else
        report_error(Message::default_argument_redeclared);
}

bool catches(const ExceptionSpecNode& allowed, const ExceptionSpecNode& thrown)
{
    TypeRecord* wide = strip_reference(allowed.type);
    TypeRecord* narrow = strip_reference(thrown.type);
    if (same_type(wide, narrow, TypeMatch::may_add_qualifiers))
        return true;
    if (wide->is_pointer() && narrow->is_pointer()) {
        wide = wide->base;
        narrow = narrow->base;
    }
    return wide->is_class() && is_base_or_same_class(wide, narrow);
}

} // namespace

bool compare_parameter_lists(ParameterNode* a, ParameterNode* b)
{
    a = skip_hidden_parameters(a);
    b = skip_hidden_parameters(b);
    for (; a && b; a = a->next, b = b->next) {
        if (!same_type(a->type, b->type))
            return false;
    }
    return a == b;
}

SignatureMatch signature_matches(Qualifiers qualifiers, TypeRecord* type, SymbolRecord* candidate,
                                 const ParameterNode* template_parameters)
{
    const TypeRecord* other = candidate->type;
    if (is_function_template(candidate) != (template_parameters != nullptr) ||
        type->is_variadic() != other->is_variadic() || !compare_parameter_lists(type->parameters, other->parameters))
        return SignatureMatch::different;
    if (template_parameters && !template_params_equal(template_parameters, candidate->links().parameters))
        return SignatureMatch::different;
    bool result_counts = candidate->is_conversion() || (template_parameters && !candidate->is_constructor());
    if (result_counts && !same_result(type, other))
        return SignatureMatch::different;
    if (!candidate->is_class_member() || qualifiers == candidate->qualifiers())
        return SignatureMatch::same;
    return has_this(type) && has_this(other) ? SignatureMatch::different : SignatureMatch::indistinguishable;
}

const ParameterNode* declared_template_parameters()
{
    return declares_template() ? template_state.clauses.last->template_parameters : nullptr;
}

void merge_default_arguments(ParameterNode* later, ParameterNode* earlier)
{
    later = skip_hidden_parameters(later);
    earlier = skip_hidden_parameters(earlier);
    bool earlier_began = false;
    const ParameterNode* last_new = nullptr;
    for (; later && earlier && later != earlier; later = later->next, earlier = earlier->next) {
        earlier_began |= earlier->has_default();
        if (later->has_default()) {
            if (earlier_began)
                return report_repeated_default(later->name ? later->name : earlier->name);
            take_default(*earlier, *later);
            last_new = later;
        } else if (last_new && !earlier->has_default()) {
            return report_missing_default(last_new->name);
        }
    }
}

void copy_parameter_names(ParameterNode* later, ParameterNode* earlier)
{
    later = skip_hidden_parameters(later);
    earlier = skip_hidden_parameters(earlier);
    for (; later && earlier; later = later->next, earlier = earlier->next)
        earlier->name = later->name;
}

bool throw_lists_equal(const ExceptionSpecNode* a, const ExceptionSpecNode* b)
{
    for (; a && b; a = a->next, b = b->next) {
        if (a->type != b->type && !(a->type && b->type && same_type(a->type, b->type)))
            return false;
    }
    return a == b;
}

bool throw_list_covers(const ExceptionSpecNode* allowed, const ExceptionSpecNode* thrown)
{
    if (!allowed || !thrown)
        return !allowed;
    for (; thrown && thrown->type; thrown = thrown->next) {
        const ExceptionSpecNode* entry = allowed;
        while (entry && !(entry->type && catches(*entry, *thrown)))
            entry = entry->next;
        if (!entry)
            return false;
    }
    return true;
}

} // namespace qz

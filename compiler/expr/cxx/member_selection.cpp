// Selecting a member is pointer arithmetic: the object's address is converted to the member's class, the member's
// offset is added, and the result is dereferenced. A data member pointer holds that offset plus 1, so that 0 is null.
#include "compiler/expr/cxx/member_selection.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declaration_state.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/conversion_rank.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/tables/virtual_tables.h"

namespace qz {
namespace {

ExprNode* make_static_member_expr(SymbolRecord* member)
{
    return dereference_if_reference(make_symbol_reference(member));
}

// The table pointer of a null object stands for the address of the class's table.
bool selects_virtual_table(const SymbolRecord* member, const ExprNode* object)
{
    return member->name == hidden_virtual_name() && object->kind == O_ICON && object->value == 0;
}

ExprNode* select_data_member(SymbolRecord* member, TypeRecord* qualifier, ExprNode* object)
{
    if (selects_virtual_table(member, object)) {
        ExprNode* table = make_symbol_leaf(make_vtable_symbol(object->type->base), O_ID);
        return make_expr_node(O_ADR, member->type, table);
    }
    Qualifiers qualifiers = object->type->target_qualifiers;
    object = convert_to_base_pointer(NullCheck::no, qualifiers, member->owner, qualifier, object);
    if (object->is_error())
        return object;
    if (member->has(MemberFlag::is_mutable))
        qualifiers.clear(Qualifier::is_const);
    return dereference_if_reference(make_data_member_access(member, qualifiers, object));
}

// The functions of a set may come from different bases, so its object is converted only once one has been chosen.
ExprNode* select_function(SymbolRecord* function, bool is_set, TypeRecord* qualifier, ExprNode* object)
{
    TypeRecord* object_class = object->type->base;
    if (TypeRecord* target = is_set ? qualifier : function->owner)
        object = convert_to_base_pointer(NullCheck::no, object->type->target_qualifiers, target, qualifier, object);
    if (object->is_error())
        return object;
    ExprNode* selection = make_member_function_node(function, object, object_class, qualifier);
    if (is_set) {
        selection->flags.set(NodeFlag::overload_set);
        attach_explicit_template_arguments(selection);
    }
    return selection;
}

ExprNode* select_member(AccessCheck check, SymbolRecord* member, bool is_set, TypeRecord* qualifier, ExprNode* object)
{
    if (object->is_error())
        return object;
    if (member->is_property())
        return make_property_node(object, qualifier, member);
    if (is_set)
        return select_function(member, true, qualifier, object);

    bool is_accessible = check == AccessCheck::skip || check_member_access(object->type->base, member);
    if (member->is_function() && !is_accessible)
        return make_error_node();
    if (member->kind != SymbolKind::member || member->is_static_member())
        return after_evaluating(object, make_static_member_expr(member));
    if (member->is_function())
        return select_function(member, false, qualifier, object);
    note_use_for_browser(member);
    return select_data_member(member, qualifier, object);
}

ExprNode* member_word(ExprNode* member_pointer, int32_t offset)
{
    ExprNode* address =
        cast_expression(make_pointer_type(unsigned_type()), address_of_object(copy_expr_tree(member_pointer)));
    return make_indirection(offset_address(address, offset));
}

// base + word - 1, since the words of a member pointer count from 1.
ExprNode* add_member_word(TypeRecord* type, ExprNode* base, ExprNode* word)
{
    return make_expr_node(O_ADD, type, make_expr_node(O_ADD, type, base, word), make_int_constant(-1));
}

ExprNode* as_variable(ExprNode*& value)
{
    return is_variable_kind(value->kind) ? nullptr : store_in_temporary(value);
}

ExprNode* make_default_value(TypeRecord* type)
{
    if (type->is_void())
        return make_void_constant();
    if (!type->is_class() && !type->is_array())
        return convert_explicitly(type, make_int_constant(0));
    if (type_size(type) == 0)
        return make_error_node();

    // A class without constructors is left as the stack has it.
    SymbolRecord* temporary = create_temporary(type);
    temporary->flags.set(SymbolFlag::assigned | SymbolFlag::used);
    return track_temporary(temporary, make_symbol_expr(temporary));
}

} // namespace

TypeRecord* class_of_this()
{
    return function_body.this_symbol ? function_body.this_symbol->type->base : nullptr;
}

ExprNode* after_evaluating(ExprNode* object, ExprNode* value)
{
    if (value->is_error())
        return value;
    if (!has_side_effects(object)) {
        mark_expr_uses(object);
        return value;
    }
    ExprNode* sequence = make_sequence(object, value);
    sequence->flags |= value->flags & node_qualifier_flags;
    return sequence;
}

ExprNode* make_symbol_reference(SymbolRecord* symbol)
{
    if (could_not_be_generated(symbol))
        return report_cannot_generate_member(symbol);
    return decay_array_and_function(make_storage_expr(symbol));
}

ExprNode* make_member_selection(AccessCheck check, SymbolRecord* member, TypeRecord* qualifier, ExprNode* object)
{
    return select_member(check, member, member->is_function() && !member->is_conversion() && is_overload_set(member),
                         qualifier, object);
}

ExprNode* select_object_member(SymbolRecord* member, TypeRecord* qualifier, ExprNode* object)
{
    return make_member_selection(AccessCheck::check, member, qualifier, object);
}

SymbolRecord* find_named_conversion(TypeRecord* class_type, TypeRecord* type, Qualifiers object_qualifiers)
{
    SymbolRecord* found = nullptr;
    for (SymbolRecord* function : visible_conversion_functions(class_type, type))
        if (same_type(function->type->return_type(), type) && (!found || function->qualifiers() == object_qualifiers))
            found = function;
    if (!found)
        report_error(Message::not_a_member, conversion_operator_text(type), class_name_text(class_type));
    return found;
}

ExprNode* make_qualified_member_access(TypeRecord* qualifier, NameRecord* name, ExprNode* object,
                                       TypeRecord* conversion_type)
{
    if (object->is_error())
        return object;
    TypeRecord* object_class = object->type->base;
    if (qualifier && !is_base_or_same_class(qualifier, object_class, BaseMatch::unique))
        return error_expr(Message::not_an_unambiguous_base, class_name_text(qualifier), class_name_text(object_class));

    TypeRecord* searched = qualifier ? qualifier : object_class;
    if (conversion_type) {
        SymbolRecord* conversion = find_named_conversion(searched, conversion_type, object->type->target_qualifiers);
        return conversion ? select_object_member(conversion, qualifier, object) : make_error_node();
    }
    SymbolRecord* member = lookup_member(searched, name);
    if (expr_state.ambiguity_found)
        return make_error_node();
    if (!member || as_type_name(member))
        return error_expr(searched->size == 0 && !searched->members() ? Message::member_of_undefined_type
                                                                      : Message::not_a_member,
                          special_member_name_text(name, searched), class_name_text(searched));
    return select_object_member(member, qualifier, object);
}

ExprNode* member_name_to_expr(ExprNode* node)
{
    if (node->kind != O_FIELD)
        return node->kind == O_OVL_FLD ? report_ambiguous_overload(node) : node;
    SymbolRecord* member = node->symbol;
    TypeRecord* qualifier = node->member.naming_class;
    if (member->is_static_member()) {
        check_member_access(naming_class_of(member, qualifier), member);
        return make_static_member_expr(member);
    }

    TypeRecord* this_class = class_of_this();
    bool wants_member_pointer = member->is_function() && qualifier && !CONFIG.is_ansi();
    if (this_class && !wants_member_pointer && is_base_or_same_class(member->owner, this_class)) {
        if (qualifier && !is_base_or_same_class(qualifier, this_class, BaseMatch::unique))
            return error_expr(Message::not_an_unambiguous_base, class_name_text(qualifier),
                              class_name_text(this_class));
        // A data member's use was noted where its name was read, which the scanner may have left behind by now.
        bool is_noted = !member->is_function() && !member->is_property();
        ScopedValue noted(reference_state.recording_off, reference_state.recording_off || is_noted);
        return select_object_member(member, qualifier, make_this_expression());
    }
    if (!member->is_function())
        return error_expr(Message::member_needs_object, symbol_text(member));

    if (in_evaluator())
        return make_member_function_node(member, nullptr, member->owner, qualifier, O_FIELD);
    ExprNode* pointer = CONFIG.is_ansi() ? node : make_member_pointer_constant(node);
    return pointer->kind != O_FIELD ? pointer : error_expr(Message::call_needs_object_or_address, symbol_text(member));
}

ExprNode* make_implicit_member_call(SymbolRecord* function, ExprNode* object)
{
    return make_call(select_member(AccessCheck::check, function, false, nullptr, address_of_object(object)), nullptr);
}

ExprNode* make_functional_cast(ExprNode* arguments, TypeRecord* type)
{
    if (type->is_error() || (arguments && arguments->is_error()))
        return make_error_node();
    if (type->is_class() && type->is_template() && !syntax_only())
        return error_expr(Message::template_needs_arguments, symbol_text(type->tag));
    if (type->is_dependent() || is_dependent_expr(arguments)) {
        ExprNode* cast = make_expr_node(O_CAST, type, arguments);
        cast->flags.set(NodeFlag::dependent);
        return cast;
    }

    bool is_list = arguments && arguments->kind == O_ARG;
    if (instantiate_on_demand(type)->has_constructors()) {
        // `T(x)` is the cast `(T)x`, for which a conversion function of `x` will do as well as a constructor.
        bool is_class_value = arguments && !is_list && strip_reference(arguments->type)->is_class();
        return is_class_value ? make_explicit_cast(type, {}, arguments) : construct_temporary(type, arguments);
    }
    if (is_list)
        return report_cannot_convert(ConversionFlag::is_explicit, type, arguments->left);
    return arguments ? make_explicit_cast(type, {}, arguments) : make_default_value(type);
}

ExprNode* member_pointer_vbase_adjust(TypeRecord* result_type, ExprNode* object, ExprNode* member_pointer)
{
    // A function member pointer has its code address first, and counts its adjustment of `this` from 0.
    bool is_function = member_pointer->type->is_member_function_pointer();
    int32_t offset_word = is_function ? target_pointer_size : 0;
    int32_t vbase_word = offset_word + target_int_size;

    auto object_bytes = [&] { return cast_expression(runtime_symbols.char_pointer, copy_expr_tree(object)); };
    ExprNode* slot =
        add_member_word(runtime_symbols.char_pointer_pointer, object_bytes(), member_word(member_pointer, vbase_word));
    ExprNode* branches = make_expr_node(O_CO, runtime_symbols.char_pointer, make_indirection(slot), object_bytes());
    ExprNode* base = make_operator_expr(O_QUES, member_word(member_pointer, vbase_word), branches);

    ExprNode* offset = member_word(member_pointer, offset_word);
    return is_function ? make_expr_node(O_ADD, result_type, base, offset) : add_member_word(result_type, base, offset);
}

ExprNode* make_member_pointer_access(ExprNode* object, ExprNode* member_pointer)
{
    const TypeRecord* pointer_type = member_pointer->type;
    TypeRecord* type =
        make_pointer_type(pointer_type->base, object->type->target_qualifiers | pointer_type->target_qualifiers);
    bool is_general = pointer_type->member_pointer_form == MemberPointerForm::general;
    if (is_general && in_evaluator())
        return evaluator->eval_special_subscript(object, member_pointer);

    ExprNode* setup = nullptr;
    ExprNode* address = nullptr;
    if (member_pointer->kind == O_MEMPTR_CON && member_pointer->member_pointer.vbase_offset == 0) {
        address = offset_address(cast_expression(type, object), member_pointer->member_pointer.offset - 1);
    } else if (is_general && pointer_type->member_class->has_virtual_bases()) {
        setup = as_variable(object);
        setup = make_sequence(setup, as_variable(member_pointer));
        address = member_pointer_vbase_adjust(type, object, member_pointer);
    } else {
        ExprNode* word =
            is_general ? member_word(member_pointer, 0) : make_expr_node(O_CAST, unsigned_type(), member_pointer);
        address = add_member_word(type, cast_expression(type, object), word);
    }
    return dereference_if_reference(make_indirection(make_sequence(setup, fold_tree(address))));
}

bool could_not_be_generated(const SymbolRecord* member)
{
    return member->has(MemberFlag::cannot_generate);
}

ExprNode* report_cannot_generate_member(SymbolRecord* member)
{
    constexpr const char* member_texts[] = {"default constructor", "copy constructor", "default destructor",
                                            "operator="};
    member->member_flags.clear(MemberFlag::cannot_generate);
    return error_expr(Message::could_not_generate_member, member_texts[static_cast<size_t>(member->implicit_member)],
                      class_name_text(member->owner));
}

} // namespace qz

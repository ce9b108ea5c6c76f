// The bodies of the members that a class gets without declaring them. Each is one expression, which serves both for
// expansion in place and for the out-of-line copy.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/special_members.h"
#include "compiler/unit/tables/thunks.h"

namespace qz {

namespace {

TypeRecord* own_class()
{
    return function_body.function->owner;
}

NameRecord* assignment_name()
{
    return keyword_name(TokenCode::assign);
}

// The object that is copied from.
ExprNode* source_pointer()
{
    ExprNode* reference = make_symbol_leaf(parameter_symbols().back(), O_PARAM);
    reference->type = make_pointer_type(own_class(), reference->type->target_qualifiers);
    return reference;
}

ExprNode* object_at(ExprNode* pointer)
{
    ExprNode* object = make_expr_node(O_IND, pointer->type->base, pointer);
    object->flags.set(node_flags_of(pointer->type->target_qualifiers));
    return object;
}

ExprNode* source_base(const ClassBaseNode& node, bool is_virtual)
{
    return object_at(is_virtual ? virtual_base_pointer(source_pointer(), node.base)
                                : offset_pointer(source_pointer(), static_cast<int32_t>(node.offset), node.base));
}

// An empty base may share its place with a member, so none of its bytes are its own.
ExprNode* copy_bytes(ExprNode* target, ExprNode* source)
{
    if (target->type->is_class() && target->type->class_info->empty_as_base)
        return nullptr;
    if (target->type->is_array())
        target->type = source->type = make_opaque_type(type_size(target->type));
    return make_assignment_node(target, source);
}

SymbolRecord* find_copying_member(TypeRecord* class_type, NameRecord* name)
{
    for (SymbolRecord* member = find_member(class_type, name); member; member = member->next_overload) {
        const ParameterNode* source = skip_hidden_parameters(member->type->parameters);
        if (!source || !source->type->is_reference() || source->type->base != class_type)
            continue;
        if (!source->next)
            return member;
        if (member->is_constructor() && source->next->has_default())
            return make_default_ctor_thunk(member, ThunkedConstructor::copy_constructor);
    }
    return nullptr;
}

ExprNode* vector_apply_call(ExprNode* target, ExprNode* source, NameRecord* name)
{
    TypeRecord* element = strip_arrays(target->type);
    SymbolRecord* member = find_copying_member(element, name);
    if (!member) {
        SymbolRecord* any = find_member(element, name);
        report_error(Message::cannot_copy_vector, any ? copy_signature_text(any, {}) : class_name_text(element));
        return make_error_node();
    }
    require_function_address(member);
    bool with_flag = member->is_constructor() && element->has_virtual_bases();
    SymbolRecord* cleanup = member->is_constructor() && CONFIG.destructor_cleanup ? find_destructor(element) : nullptr;
    HelperFlags flags = ctor_dtor_call_flags(member);
    flags.set(HelperFlag::virtual_bases, with_flag && cleanup);
    ExprNode* arguments = make_argument_list({make_void_pointer(target->left), make_void_pointer(source->left),
                                              make_unsigned_constant(element->size),
                                              make_unsigned_constant(total_element_count(target->type)),
                                              make_unsigned_constant(flags.bits()), make_symbol_address(member)});
    if (!cleanup)
        return make_helper_call(with_flag ? runtime_symbols.vector_vapply : runtime_symbols.vector_apply, arguments);

    require_function_address(cleanup);
    arguments = append_call_argument(make_unsigned_constant(ctor_dtor_call_flags(cleanup).bits()), arguments);
    return make_helper_call(runtime_symbols.vector_apply_ldtc,
                            append_call_argument(make_symbol_address(cleanup), arguments));
}

ExprNode* copy_construct_base(const ClassBaseNode& node, bool is_virtual)
{
    ExprNode* address = base_subobject_address(node);
    ExprNode* source = source_base(node, is_virtual);
    if (!node.base->has_constructors())
        return copy_bytes(object_at(address), source);
    return make_constructor_call(node.base, address, source, ConstructionFlag::base_subobject);
}

ExprNode* copy_construct_member(SymbolRecord* member)
{
    ExprNode* target = member_object(make_this_expression(), member);
    ExprNode* source = member_object(source_pointer(), member);
    if (member->type->has_constructors())
        return make_constructor_call(member->type, target->left, source);
    if (strip_arrays(member->type)->has_constructors())
        return vector_apply_call(target, source, constructor_name());
    return copy_bytes(target, source);
}

ExprNode* copy_union()
{
    return copy_bytes(object_at(make_this_expression()), object_at(source_pointer()));
}

InitializerList make_copy_initializers()
{
    InitializerList list;
    for (const ClassBaseNode* node : all_virtual_bases(own_class()))
        list.push_back({.base = node, .tree = copy_construct_base(*node, true)});
    for (const ClassBaseNode* node : non_virtual_bases(own_class()))
        list.push_back({.base = node, .tree = copy_construct_base(*node, false)});
    for (SymbolRecord* member : own_data_members(own_class()))
        list.push_back({.member = member, .tree = copy_construct_member(member)});
    return list;
}

ExprNode* constructor_expression(const InitializerList& initializers)
{
    PieceList pieces = compile_ctor_initializers(initializers);
    pieces.add(function_body.object_guard.release());
    return make_sequence(pieces.join(), make_this_expression());
}

ExprNode* destructor_expression()
{
    ExprNode* prologue = destructor_prologue(false).join();
    ExprNode* body = make_sequence(prologue, destructor_epilogue().join());
    return body ? make_guarded_void_expr(Guard::when_true, body, make_destructor_test()) : make_void_constant();
}

// The plain copies all come before the calls.
class Assignment {
public:
    void add(ExprNode* target, ExprNode* source)
    {
        TypeRecord* type = target->type;
        if (!strip_arrays(type)->has_trait(ClassTrait::has_assignment))
            copies_.add(copy_bytes(target, source));
        else if (type->is_array())
            calls_.add(vector_apply_call(target, source, assignment_name()));
        else
            calls_.add(make_call(make_qualified_member_access(type, assignment_name(), target->left), source));
    }

    ExprNode* join() const { return make_sequence(copies_.join(), calls_.join()); }

private:
    PieceList copies_;
    PieceList calls_;
};

bool has_properties(const TypeRecord* class_type)
{
    for (const SymbolRecord* member = class_type->members(); member; member = member->next_member) {
        if (member->is_property())
            return true;
    }
    return false;
}

// Each base assigns its own virtual bases, so only the direct ones are named here.
ExprNode* assign_subobjects()
{
    if (has_properties(own_class())) {
        report_error(Message::property_class_copied);
        return nullptr;
    }
    Assignment assignment;
    for (const ClassBaseNode* node = own_class()->bases(); node; node = node->next) {
        if (node->is_virtual() && !node->is_added_by_layout())
            assignment.add(object_at(virtual_base_pointer(make_this_expression(), node->base)),
                           source_base(*node, true));
    }
    for (const ClassBaseNode* node : non_virtual_bases(own_class()))
        assignment.add(object_at(base_subobject_address(*node)), source_base(*node, false));
    for (SymbolRecord* member : own_data_members(own_class()))
        assignment.add(member_object(make_this_expression(), member), member_object(source_pointer(), member));
    return assignment.join();
}

} // namespace

ExprNode* implicit_member_body_expression()
{
    bool is_union = own_class()->is_union();
    switch (function_body.function->implicit_member) {
    case ImplicitMember::default_constructor: return constructor_expression({});
    case ImplicitMember::copy_constructor:
        return is_union ? make_sequence(copy_union(), make_this_expression())
                        : constructor_expression(make_copy_initializers());
    case ImplicitMember::destructor: return destructor_expression();
    case ImplicitMember::assignment: break;
    }
    ExprNode* result = make_expr_node(O_CAST, function_body.return_type, make_this_expression());
    return make_sequence(is_union ? copy_union() : assign_subobjects(), result);
}

} // namespace qz

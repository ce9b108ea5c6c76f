// What a constructor does before its own statements, and the frame around those. Virtual bases are built only by the
// constructor of the complete object, which gets 0 for its hidden flag.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/special_members.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>

namespace qz {

namespace {

TypeRecord* constructed_class()
{
    return function_body.function->owner;
}

const SubobjectInitializer* find_initializer(const InitializerList& list, const ClassBaseNode* base,
                                             const SymbolRecord* member)
{
    auto found = std::ranges::find_if(
        list, [&](const SubobjectInitializer& entry) { return entry.base == base && entry.member == member; });
    return found == list.end() ? nullptr : &*found;
}

ExprNode* construct_base_by_default(const ClassBaseNode& node)
{
    if (!node.base->has_constructors())
        return nullptr;
    DefaultConstructor found = find_default_constructor(node.base, constructed_class());
    if (found.constructor) {
        return make_constructor_call(node.base, base_subobject_address(node), nullptr, ConstructionFlag::base_subobject,
                                     found.constructor);
    }
    if (!found.reported)
        report_error(Message::no_default_constructor_for_base, class_name_text(node.base));
    return nullptr;
}

ExprNode* construct_member_by_default(SymbolRecord* member)
{
    TypeRecord* element = strip_arrays(member->type);
    if (!element->has_constructors()) {
        if (element->is_reference())
            report_error_symbol(Message::reference_member_not_initialized, member);
        else if (member->has(SymbolFlag::is_const))
            report_warning_symbol(Message::constant_member_not_initialized, member);
        return nullptr;
    }

    DefaultConstructor found = find_default_constructor(element);
    if (!found.constructor) {
        if (!found.reported)
            report_error_symbol(Message::no_default_constructor_for_member, member);
        return nullptr;
    }
    ExprNode* address = this_plus_offset(member->value, element);
    if (member->type->is_array())
        return make_array_constructor_call(address, make_unsigned_constant(total_element_count(member->type)));
    return make_constructor_call(element, address, nullptr, {}, found.constructor);
}

// Builds subobjects one after the other. Before each that may throw, the unwinder learns of those built so far.
class Construction {
public:
    using Guard = ExprNode* (ObjectGuard::*)(int32_t);

    Construction(PieceList& pieces, const InitializerList& initializers, Guard guard)
        : pieces_(pieces), initializers_(initializers), guard_(guard)
    {
    }

    void add_base(const ClassBaseNode& node)
    {
        const SubobjectInitializer* given = find_initializer(initializers_, &node, nullptr);
        ExprNode* tree = given ? given->tree : construct_base_by_default(node);
        add(with_displacements(node, tree), given ? given->position : SourcePosition{});
        units_ += dtor_count_without_vbases(node.base);
    }

    void add_member(SymbolRecord* member)
    {
        const SubobjectInitializer* given = find_initializer(initializers_, nullptr, member);
        if (given && given->tree)
            add(given->tree, given->position);
        else if (is_own_data_member(member) && (!given || member->type->is_array() || member->type->is_reference()))
            add(construct_member_by_default(member), {});
        if (is_own_data_member(member))
            units_ += dtor_count_of_type(member->type);
    }

    void guard_what_is_built() { pieces_.add((function_body.object_guard.*guard_)(units_)); }

private:
    void add(ExprNode* tree, SourcePosition position)
    {
        if (contains_call(tree))
            guard_what_is_built();
        pieces_.add(tree, position);
    }

    PieceList& pieces_;
    const InitializerList& initializers_;
    Guard guard_;
    int32_t units_ = 0;
};

// Every subobject holds pointers to its own virtual bases.
void store_virtual_base_pointers(PieceList& pieces, const TypeRecord* subobject, uint32_t offset)
{
    for (const ClassBaseNode* node = subobject->bases(); node; node = node->next) {
        if (!node->is_virtual()) {
            if (node->base->has_virtual_bases())
                store_virtual_base_pointers(pieces, node->base, offset + node->offset);
            continue;
        }
        ExprNode* base = base_subobject_address(*find_initializable_base(node->base));
        ExprNode* place = this_plus_offset(static_cast<int32_t>(offset + node->offset), base->type);
        pieces.add(make_assignment_node(make_expr_node(O_IND, base->type, place), base));
    }
}

void prepare_virtual_bases(PieceList& pieces)
{
    store_virtual_base_pointers(pieces, constructed_class(), 0);
    for (const ClassBaseNode* node : all_virtual_bases(constructed_class())) {
        store_virtual_base_pointers(pieces, node->base, node->offset);
        if (node->flags.has(BaseFlag::needs_displacement)) {
            ExprNode* word = this_plus_offset(static_cast<int32_t>(node->offset - target_int_size), int_type());
            pieces.add(make_assignment_node(make_expr_node(O_IND, int_type(), word), make_int_constant(0)));
        }
    }
}

ExprNode* construct_virtual_bases(const InitializerList& initializers)
{
    SymbolRecord* flag = find_parameter(hidden_virtual_name());
    if (!flag)
        return nullptr;
    PieceList pieces;
    prepare_virtual_bases(pieces);
    Construction construction{pieces, initializers, &ObjectGuard::virtual_bases_hold};
    for (const ClassBaseNode* node : all_virtual_bases(constructed_class()))
        construction.add_base(*node);
    construction.guard_what_is_built();

    ExprNode* is_complete = make_expr_node(O_EQ, int_type(), make_symbol_leaf(flag, O_PARAM), make_int_constant(0));
    return make_guarded_void_expr(Guard::when_true, pieces.join(), is_complete);
}

// The outermost constructor of a Pascal-family object, which gets a positive flag, has allocated the object itself, so
// it is the one to free it after an exception.
ExprNode* guard_allocated_instance()
{
    SymbolRecord* flag = find_parameter(predefined_names.delete_flag);
    if (!constructed_class()->is_pascal_class() || !flag || !CONFIG.destructor_cleanup)
        return nullptr;
    ExprNode* object = make_this_expression();
    TypeRecord* type = object->type;
    ExprNode* is_outermost =
        make_expr_node(O_GT, int_type(), make_symbol_leaf(flag, O_PARAM), make_int_constant(0, flag->type));
    ExprNode* choice = make_expr_node(O_CO, type, object, make_int_constant(0, type));
    SymbolRecord* block = create_temporary(type);
    ExprNode* store =
        make_assignment_node(make_symbol_leaf(block, O_AUTO), make_expr_node(O_QUES, type, is_outermost, choice));
    return make_dtc_expr(block, store, DtorFlag::through_pointer | DtorFlag::free_memory | DtorFlag::global_delete);
}

} // namespace

const ClassBaseNode* find_initializable_base(const TypeRecord* base)
{
    for (const ClassBaseNode* list : {constructed_class()->virtual_bases(), constructed_class()->bases()}) {
        for (const ClassBaseNode* node = list; node; node = node->next) {
            if (node->base == base)
                return node;
        }
    }
    return nullptr;
}

ExprNode* base_subobject_address(const ClassBaseNode& base)
{
    return this_plus_offset(static_cast<int32_t>(base.offset), base.base);
}

PieceList compile_ctor_initializers(const InitializerList& initializers)
{
    TypeRecord* class_type = constructed_class();
    function_body.is_constructor = true;
    function_body.return_type = void_type();

    PieceList pieces;
    pieces.add(guard_allocated_instance());
    pieces.add(construct_virtual_bases(initializers));
    Construction construction{pieces, initializers, &ObjectGuard::own_part_holds};
    for (const ClassBaseNode* node : non_virtual_bases(class_type))
        construction.add_base(*node);
    pieces.add(vptr_init_expression(class_type));
    for (SymbolRecord* member = class_type->members(); member; member = member->next_member) {
        if (member->is_data_member())
            construction.add_member(member);
    }
    return pieces;
}

ExprNode* guard_all_subobjects()
{
    return function_body.object_guard.own_part_holds(std::max(dtor_count_without_vbases(constructed_class()) - 1, 0));
}

void begin_constructor_body()
{
    function_body.epilogue_label = new_label();
    if (constructed_class()->is_pascal_class())
        request_eh_frame();
    PieceList pieces = compile_ctor_initializers(parse_ctor_initializers());
    if (at(TokenCode::left_brace) && peek_token() != TokenCode::right_brace)
        pieces.add(guard_all_subobjects());
    pieces.emit();
}

void end_constructor_body()
{
    emit_label(function_body.epilogue_label);
    ExprNode* object = make_this_expression();
    mark_expr_uses(object);
    emit_return(object, current_token.position);
    finish_function_eh(BodyEnd::unreachable);
}

} // namespace qz

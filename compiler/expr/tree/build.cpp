// Nodes are cut from zeroed memory, so a constructor sets only the fields that its kind uses.
#include "compiler/expr/tree/build.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/operands.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

ExprState expr_state;

namespace {

const StateRegion expr_state_region{expr_state};

struct ExprPools {
    NodePool nodes;
    NodePool symbols;
};

ExprPools pools;
const StateRegion pools_region{pools};

constexpr NodeFlags flags_copied_from_symbols =
    node_qualifier_flags | NodeFlag::is_near | NodeFlag::register_hint | NodeFlag::is_far;

ExprNode* new_node(ExprKind kind, TypeRecord* type)
{
    ExprNode* node = alloc_expr_node();
    node->kind = kind;
    node->type = type;
    return node;
}

ExprNode* make_argument_cell(ExprNode* argument, ExprNode* rest)
{
    return make_expr_node(O_ARG, int_type(), argument, rest);
}

} // namespace

void init_expr_node_pools()
{
    expr_state = {};
    reset_expr_node_pools();
}

void reset_expr_node_pools()
{
    forget_folded_operand();
    pools.nodes.reset();
    pools.symbols.reset();
}

std::string_view copy_text_to_node_pool(std::string_view text)
{
    return {pools.nodes.copy_text(text), text.size()};
}

ExprNode* alloc_expr_node()
{
    return static_cast<ExprNode*>(pools.nodes.allocate(sizeof(ExprNode)));
}

ExprNode* copy_expr_node(const ExprNode* node)
{
    return new (alloc_expr_node()) ExprNode{*node};
}

SymbolRecord* clone_symbol_record(const SymbolRecord* symbol)
{
    return inlining.precompiling ? pools.symbols.make<SymbolRecord>(*symbol) : new_saved<SymbolRecord>(*symbol);
}

ExprNode* make_expr_node(ExprKind kind, TypeRecord* type, ExprNode* left, ExprNode* right)
{
    ExprNode* node = new_node(kind, type);
    node->left = left;
    node->right = right;
    if (is_dependent_expr(left) || is_dependent_expr(right))
        node->flags = NodeFlag::dependent;
    return node;
}

ExprNode* make_sequence(ExprNode* first, ExprNode* second)
{
    if (!first || !second)
        return first ? first : second;
    return make_expr_node(O_SEQ, second->type, first, second);
}

ExprNode* make_left_sequence(ExprNode* value, ExprNode* then)
{
    return then ? make_expr_node(O_LSEQ, value->type, value, then) : value;
}

ExprNode* make_assignment_node(ExprNode* target, ExprNode* value)
{
    return make_expr_node(O_ASG, target->type, target, value);
}

ExprNode* make_void_expr(ExprNode* expr)
{
    if (expr->type->is_void() || expr->is_error())
        return expr;
    return make_expr_node(O_CAST, void_type(), expr);
}

ExprNode* make_void_constant()
{
    return make_void_expr(make_int_constant(0));
}

ExprNode* make_leaf_node(ExprKind kind, NodeFlags flags, TypeRecord* type, SymbolRecord* symbol, int32_t offset)
{
    ExprNode* leaf = new_node(kind, type);
    leaf->flags = flags & flags_copied_from_symbols;
    leaf->symbol = symbol;
    (kind == O_REG ? leaf->register_number : leaf->offset) = offset;
    return leaf;
}

ExprNode* make_symbol_leaf(SymbolRecord* symbol, ExprKind kind)
{
    if (expr_state.generated_code_depth > 0 && symbol->kind == SymbolKind::parameter && symbol->use_count < UINT16_MAX)
        ++symbol->use_count;
    return make_leaf_node(kind, NodeFlags::from_bits(static_cast<uint32_t>(symbol->flags.bits())), symbol->type,
                          symbol);
}

ExprNode* make_placeholder_node(TypeRecord* type)
{
    return new_node(O_ELLIPSIS, type);
}

ExprNode* make_bitfield_node(ExprNode* unit, TypeRecord* type, int width, int offset)
{
    ExprNode* field = make_expr_node(O_FLD, type, unit);
    field->flags |= unit->flags & node_qualifier_flags;
    field->bit_width = static_cast<uint8_t>(width);
    field->bit_offset = static_cast<uint8_t>(offset);
    return field;
}

bool is_enumeration_field(const ExprNode* expr)
{
    return expr->kind == O_FLD && expr->type->is_enum();
}

ExprNode* make_int_constant(int64_t value, TypeRecord* type)
{
    ExprNode* constant = new_node(type->is_int64() ? O_LCON : O_ICON, type);
    constant->value = wrap_to_type(value, type);
    return constant;
}

ExprNode* make_int_constant(int64_t value, TypeKind kind)
{
    return make_int_constant(value, basic_type(kind));
}

ExprNode* make_int_constant(int64_t value)
{
    return make_int_constant(value, TypeKind::int_type);
}

ExprNode* make_ldouble_constant(Extended10 value, TypeRecord* type)
{
    ExprNode* constant = new_node(O_FCON, type);
    constant->set_real(value);
    return constant;
}

ExprNode* make_error_node()
{
    return new_node(O_UNDEF, error_type());
}

ExprNode* make_type_node(TypeRecord* type, Qualifiers qualifiers)
{
    ExprNode* node = new_node(O_UNDEF, type);
    node->flags = node_flags_of(qualifiers);
    return node;
}

ExprNode* make_property_node(ExprNode* object, TypeRecord* naming_class, SymbolRecord* property)
{
    ExprNode* node = make_expr_node(O_PROPERTY, property->type, object);
    node->symbol = property;
    node->member.naming_class = naming_class;
    return node;
}

ExprNode* make_field_node(TypeRecord* naming_class, SymbolRecord* member, NameRecord* name)
{
    ExprNode* node = new_node(O_FIELD, int_type());
    node->symbol = member;
    node->member.name = name;
    node->member.naming_class = naming_class;
    return node;
}

ExprNode* make_overload_node(SymbolRecord* function)
{
    ExprNode* node = new_node(O_OVL_SYM, int_type());
    node->symbol = function;
    node->member.name = function->name;
    return node;
}

void attach_explicit_template_arguments(ExprNode* name)
{
    ExplicitArguments arguments = take_explicit_template_arguments();
    name->member.template_args = arguments.list;
    name->flags.set(NodeFlag::has_template_args, arguments.given);
}

ExplicitArguments explicit_template_arguments_of(const ExprNode* name)
{
    return {name->member.template_args, name->flags.has(NodeFlag::has_template_args)};
}

ExprNode* make_member_function_node(SymbolRecord* function, ExprNode* object, TypeRecord* object_class,
                                    TypeRecord* naming_class, ExprKind selector)
{
    ExprNode* node = make_expr_node(O_MEM_FUNC, void_type(), nullptr, object);
    node->symbol = function;
    node->selector = selector;
    node->member = {function ? function->name : nullptr, naming_class, object_class, nullptr};
    node->flags.set(NodeFlag::non_virtual, naming_class != nullptr);
    return node;
}

ExprNode* make_member_call_node(SymbolRecord* function, ExprNode* object_address, ExprNode* arguments)
{
    ExprNode* call = make_expr_node(O_CALL_MFUN, function->type->return_type(), arguments, object_address);
    call->symbol = function;
    return call;
}

ExprNode* make_closure_node(ExprKind kind, SymbolRecord* method, ExprNode* object, NodeFlags flags)
{
    TypeRecord* type = make_closure_type(make_pointer_type(method->type), object->type_kind());
    ExprNode* node = make_expr_node(kind, type, nullptr, object);
    node->symbol = method;
    node->member.name = method->name;
    node->flags |= flags & NodeFlag::non_virtual;
    return node;
}

ExprNode* make_null_closure(TypeRecord* closure_type)
{
    return new_node(O_CLOSURE, closure_type);
}

ExprNode* make_memptr_constant_node(TypeRecord* type, SymbolRecord* member, MemberPointerConstant words)
{
    if (in_evaluator())
        report_error(Message::expression_syntax);
    ExprNode* node = new_node(O_MEMPTR_CON, type);
    node->symbol = member;
    node->member_pointer = words;
    return node;
}

ExprNode* make_param_binding_node(ExprNode* argument, SymbolRecord* parameter)
{
    ExprNode* node = make_expr_node(O_PARAM_CPP, parameter->type, argument);
    node->symbol = parameter;
    return node;
}

ExprNode* make_member_pointer_cast(ExprNode* operand, int32_t this_adjustment, int32_t vbase_offset)
{
    ExprNode* node = make_expr_node(O_CAST_MPTR, operand->type, operand);
    node->member_pointer_cast = {this_adjustment, vbase_offset};
    return node;
}

ExprNode* make_guarded_void_expr(Guard guard, ExprNode* expr, ExprNode* condition)
{
    if (!expr)
        return nullptr;
    if (guard == Guard::when_false)
        condition = make_operator_expr(O_NOT, condition);
    ExprNode* branches = make_expr_node(O_CO, void_type(), make_void_expr(expr), make_void_constant());
    return make_expr_node(O_QUES, void_type(), make_condition(condition), branches);
}

ExprNode* prepend_call_argument(ExprNode* argument, ExprNode* arguments)
{
    return arguments ? make_argument_cell(argument, arguments) : argument;
}

ExprNode* append_call_argument(ExprNode* argument, ExprNode* arguments)
{
    if (!arguments)
        return argument;
    ExprNode** last = &arguments;
    for (; (*last)->kind == O_ARG; last = &(*last)->right)
        if (is_dependent_expr(argument))
            (*last)->flags.set(NodeFlag::dependent);
    *last = make_argument_cell(*last, argument);
    return arguments;
}

ExprNode* insert_call_argument(ExprNode* argument, ExprNode* arguments)
{
    return make_argument_cell(first_argument(arguments),
                              prepend_call_argument(argument, remaining_arguments(arguments)));
}

} // namespace qz

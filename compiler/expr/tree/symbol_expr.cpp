// From a symbol to the leaf, or the small tree, that stands for it in an expression.
#include "compiler/expr/tree/symbol_expr.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/unit/templates/substitution.h"

namespace qz {
namespace {

ExprNode* make_dependent_leaf(SymbolRecord* symbol, ExprKind kind)
{
    ExprNode* leaf = make_symbol_leaf(symbol, kind);
    leaf->flags.set(NodeFlag::dependent);
    return leaf;
}

ExprNode* make_static_expr(SymbolRecord* symbol)
{
    if (symbol->has(SymbolFlag::thread_storage))
        return make_thread_local_expr(symbol);
    bool is_defined_elsewhere = symbol->kind == SymbolKind::external || symbol->kind == SymbolKind::member;
    if (symbol->has(SymbolFlag::imported) && is_defined_elsewhere && !symbol->type->is_function())
        return make_reference_symbol_node(symbol);
    return make_symbol_leaf(symbol, O_ID);
}

bool is_local_in_default_argument(const SymbolRecord* symbol)
{
    return expr_state.parsing_default_value && !expr_state.unevaluated && symbol->is_automatic() &&
           !symbol->is_temporary();
}

// Under -A a class may not give a new meaning to a name that its body has used.
void note_use_in_class_body(SymbolRecord* symbol)
{
    if (cplusplus_mode && CONFIG.is_ansi() && in_class_body())
        note_name_used_in_class(symbol);
}

ExprNode* make_intrinsic_expr(SymbolRecord* symbol)
{
    if (!symbol->type) {
        if (symbol->name->view() != "__emit__")
            report_fatal(Message::bad_intrinsic_call);
        symbol->type = runtime_symbols.emit_function;
    }
    return make_symbol_leaf(symbol, O_ID);
}

ExprNode* make_anonymous_union_member(SymbolRecord* member)
{
    ExprNode* object = make_symbol_expr(member->target);
    if (object->is_error())
        return object;
    if (object->kind == O_IND)
        object->left = offset_address(object->left, member->value);
    else
        object->offset += member->value;
    object->type = member->type;
    object->flags |= node_flags_of(member->qualifiers());
    return member->is_bit_field() ? make_bitfield_node(object, member->type, member->bit_width, member->bit_offset)
                                  : object;
}

} // namespace

void note_use_for_browser(SymbolRecord* symbol)
{
    if (CONFIG.browser_info && expr_state.generated_code_depth == 0 && symbol->type &&
        !symbol->has(SymbolFlag::compiler_made))
        note_symbol_reference(symbol,
                              expr_state.use_position.known() ? expr_state.use_position : current_source_position());
}

SourcePosition keep_name_position()
{
    return expr_state.name_position = current_token.position;
}

ExprNode* make_symbol_expr(SymbolRecord* symbol)
{
    if (symbol->has(SymbolFlag::obsolete)) {
        symbol->flags.clear(SymbolFlag::obsolete);
        report_warning_symbol(Message::obsolete, symbol);
    }
    // Which function a C++ name means is known only when it is called.
    if (!cplusplus_mode || !symbol->is_function())
        note_use_for_browser(symbol);
    if (is_local_in_default_argument(symbol->storage()))
        return error_expr(Message::default_argument_uses_local);
    if (cplusplus_mode && symbol->type && is_dependent_symbol(symbol))
        return make_dependent_leaf(symbol, O_ID);

    switch (symbol->kind) {
    case SymbolKind::automatic: return make_symbol_leaf(symbol, O_AUTO);
    case SymbolKind::parameter: return make_symbol_leaf(symbol, O_PARAM);
    case SymbolKind::external:
        return symbol == runtime_symbols.destructor_count ? dtor_count_location() : make_static_expr(symbol);
    case SymbolKind::global:
    case SymbolKind::file_static:
    case SymbolKind::local_static: return make_static_expr(symbol);
    case SymbolKind::template_parameter:
        if (symbol->parameter->is_bound() && symbol->parameter->bound_value)
            return instantiate_saved_expr(symbol->parameter->bound_value);
        return make_dependent_leaf(symbol, O_TEMPLATE);
    case SymbolKind::pseudo_register:
        return make_leaf_node(O_REG, node_flags_of(symbol->qualifiers()), symbol->type, symbol, symbol->value);
    case SymbolKind::typedef_name: return error_expr(Message::improper_typedef_use, symbol_text(symbol));
    case SymbolKind::named_constant: note_use_in_class_body(symbol); return make_symbol_leaf(symbol, O_ID);
    case SymbolKind::intrinsic: return make_intrinsic_expr(symbol);
    case SymbolKind::member: return make_field_node(nullptr, symbol, symbol->name);
    case SymbolKind::enumerator:
        note_use_in_class_body(symbol);
        return make_int_constant(symbol->value, cplusplus_mode || in_evaluator() ? symbol->type : int_type());
    case SymbolKind::anonymous_union_member: return make_anonymous_union_member(symbol);
    case SymbolKind::tag: return in_evaluator() ? make_symbol_leaf(symbol, O_ID) : make_error_node();
    case SymbolKind::namespace_name:
        if (in_evaluator())
            return make_leaf_node(O_ID, {}, symbol->type ? symbol->type : void_type(), symbol);
        return error_expr(Message::invalid_namespace_use, symbol_text(symbol));
    default: return make_error_node();
    }
}

ExprNode* make_storage_expr(SymbolRecord* symbol)
{
    return symbol->kind == SymbolKind::member ? make_static_expr(symbol) : make_symbol_expr(symbol);
}

ExprNode* make_reference_symbol_node(SymbolRecord* symbol)
{
    TypeRecord* pointer_type = make_pointer_type(symbol->type, symbol->qualifiers());
    ExprNode* object = make_expr_node(O_IND, symbol->type, make_leaf_node(O_ID, {}, pointer_type, symbol));
    object->flags |= node_flags_of(symbol->qualifiers());
    return object;
}

ExprNode* make_thread_local_expr(SymbolRecord* symbol)
{
    return make_thread_local_access(make_symbol_leaf(symbol, O_ID));
}

ExprNode* make_thread_local_access(ExprNode* leaf)
{
    TypeRecord* pointer_type = make_pointer_type(leaf->type, qualifiers_of(leaf));
    ExprNode* address = make_expr_node(O_ADD, pointer_type, make_expr_node(O_ADR, pointer_type, leaf),
                                       make_helper_call(runtime_symbols.get_tls, nullptr));
    ExprNode* object = make_expr_node(O_IND, leaf->type, address);
    object->flags |= leaf->flags & node_qualifier_flags;
    return object;
}

ExprNode* make_symbol_field_access(TypeRecord* type, int32_t offset, SymbolRecord* symbol)
{
    ExprNode* address = make_expr_node(O_ADR, make_pointer_type(type), make_storage_expr(symbol));
    return make_expr_node(O_IND, type, offset_address(fold_tree(address), offset));
}

ExprNode* store_in_temporary(ExprNode*& value)
{
    SymbolRecord* temporary = create_temporary(value->type);
    temporary->flags.set(SymbolFlag::assigned | SymbolFlag::used);
    ExprNode* store = make_assignment_node(make_symbol_expr(temporary), value);
    value = make_symbol_expr(temporary);
    return store;
}

} // namespace qz

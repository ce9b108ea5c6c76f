// The exception frame of a function. It is declared when something first needs it, so its set-up, and its removal at
// the `return` statements that came before, are inserted when the function ends.
#include "compiler/expr/eh/frame.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/tables.h"
#include "compiler/expr/eh/try_context.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

FunctionEhState eh;
const StateRegion eh_region{eh};

struct DeferredReturn {
    DeferredReturn* next;
    StatementHandle statement;
};

namespace {

TypeRecord* void_pointer_type()
{
    return make_pointer_type(void_type());
}

ExprNode* frame_field(TypeRecord* type, layout::FrameField offset)
{
    if (!function_body.eh_frame)
        return make_int_constant(0, type);
    return make_leaf_node(O_AUTO, NodeFlag::is_volatile, type, function_body.eh_frame, offset);
}

ExprNode* frame_pointer_field(layout::FrameField offset)
{
    return frame_field(void_pointer_type(), offset);
}

ExprNode* handler_chain_head()
{
    return make_symbol_leaf(runtime_symbols.exception_list, O_ID);
}

bool uses_global_count()
{
    return cplusplus_mode && CONFIG.destructor_cleanup && CONFIG.global_destructor_count;
}

ExprNode* saved_global_count()
{
    return eh_frame_field(TypeKind::unsigned_int, layout::frame_count);
}

ExprNode* build_eh_frame_exit()
{
    ExprNode* link = frame_pointer_field(layout::frame_link);
    ExprNode* unlink = CONFIG.slow_exception_epilogs ? make_helper_statement(runtime_symbols.exit_except_block, link)
                                                     : make_assignment_node(handler_chain_head(), link);
    if (!uses_global_count())
        return unlink;
    return make_sequence(make_assignment_node(dtor_count_location(), saved_global_count()), unlink);
}

void insert_setup_store(ExprNode* target, ExprNode* value)
{
    insert_expression_before(make_assignment_node(target, value), eh.start_label);
}

void insert_inline_frame_setup(SymbolRecord* context_table)
{
    auto clear = [](TypeKind kind, layout::FrameField field) {
        insert_setup_store(eh_frame_field(kind, field), make_int_constant(0, kind));
    };
    ExprNode* stack_pointer = make_symbol_expr(runtime_symbols.stack_pointer);
    insert_setup_store(frame_pointer_field(layout::frame_context_table), make_symbol_address(context_table));
    insert_setup_store(frame_field(stack_pointer->type, layout::frame_stack_pointer), stack_pointer);
    insert_setup_store(frame_pointer_field(layout::frame_handler),
                       make_symbol_address(runtime_symbols.exception_handler));
    clear(TypeKind::unsigned_short, layout::frame_context_index);
    if (eh.has_finally)
        clear(TypeKind::unsigned_short, layout::frame_abnormal_termination);
    if (cplusplus_mode)
        clear(TypeKind::unsigned_int, layout::frame_count);
    insert_setup_store(frame_pointer_field(layout::frame_link), handler_chain_head());
    insert_setup_store(handler_chain_head(), eh_frame_address());
}

void insert_frame_setup(SymbolRecord* context_table)
{
    if (CONFIG.fast_exception_prologs) {
        insert_inline_frame_setup(context_table);
    } else {
        insert_expression_before(
            make_helper_statement(runtime_symbols.init_except_block, make_symbol_address(context_table)),
            eh.start_label);
    }
    if (uses_global_count())
        insert_setup_store(saved_global_count(), dtor_count_location());
}

const TryContext* innermost(TryPart part)
{
    const TryContext* context = eh.current_try;
    while (context && context->part != part)
        context = context->outer;
    return context;
}

// Null where the variable has no meaning.
ExprNode* find_exception_variable(SymbolRecord* symbol)
{
    if (symbol == runtime_symbols.exception_info)
        return eh.inside_filter ? frame_pointer_field(layout::frame_exception_info) : nullptr;
    if (symbol == runtime_symbols.exception_code) {
        bool has_code = eh.inside_filter || innermost(TryPart::except_handler);
        return has_code ? eh_frame_field(TypeKind::unsigned_long, layout::frame_exception_code) : nullptr;
    }
    if (symbol != runtime_symbols.abnormal_termination)
        return make_symbol_expr(symbol);
    const TryContext* context = innermost(TryPart::finally_block);
    return context ? make_symbol_leaf(context->abnormal, O_AUTO) : nullptr;
}

} // namespace

void begin_function_eh()
{
    eh = {.enabled = CONFIG.exceptions, .start_label = CONFIG.exceptions ? emit_placeholder() : nullptr};
    if (cplusplus_mode && function_body.function->type->exception_spec)
        request_eh_frame();
}

void finish_function_eh(BodyEnd end)
{
    if (function_body.eh_frame && generates_code()) {
        ScopedValue unrecorded{reference_state.recording_off, true};
        for (DeferredReturn* deferred = eh.deferred_returns; deferred; deferred = deferred->next)
            insert_expression_before(build_eh_frame_exit(), deferred->statement);
        if (end == BodyEnd::reachable)
            emit_expression(build_eh_frame_exit());
        insert_frame_setup(emit_function_eh_tables());
    }
    eh = {};
}

void request_eh_frame()
{
    if (function_body.eh_frame || !function_body.body_scope || !eh.enabled || !generates_code())
        return;
    ScopedValue scope{symbol_table.current_scope, function_body.body_scope};
    function_body.eh_frame = declare_temporary_variable(runtime_symbols.exception_frame_type);
    function_body.eh_frame->flags.set(SymbolFlag::assigned | SymbolFlag::used | SymbolFlag::address_taken);
}

ContextEntry& add_context(layout::ContextKind kind)
{
    ContextEntry* entry = new_temp<ContextEntry>();
    entry->kind = kind;
    entry->index = eh.last_context ? eh.last_context->index + layout::context_entry_size : +layout::first_context_index;
    entry->outer_index = eh.live.context;
    if (entry->index + layout::handler_index_step > UINT16_MAX && !diagnostics.errors_reported)
        report_error(Message::too_much_global_data);
    (eh.last_context ? eh.last_context->next : eh.first_context) = entry;
    eh.last_context = entry;
    return *entry;
}

ExprNode* eh_frame_field(TypeKind kind, layout::FrameField offset)
{
    return frame_field(basic_type(kind), offset);
}

ExprNode* eh_frame_address()
{
    if (!function_body.eh_frame)
        return make_symbol_address(nullptr);
    return make_expr_node(O_ADR, void_pointer_type(), make_symbol_leaf(function_body.eh_frame, O_AUTO));
}

ExprNode* make_context_index_store(ContextIndex index)
{
    request_eh_frame();
    eh.stored_index = index;
    ++eh.store_count;
    return make_assignment_node(eh_frame_field(TypeKind::unsigned_short, layout::frame_context_index),
                                make_int_constant(index, TypeKind::unsigned_short));
}

ExprNode* make_count_store(int32_t count)
{
    request_eh_frame();
    ++eh.store_count;
    ExprNode* value = make_unsigned_constant(count);
    if (uses_global_count())
        value = make_expr_node(O_ADD, unsigned_type(), saved_global_count(), value);
    return make_assignment_node(dtor_count_location(), value);
}

void unlink_frame_before(StatementHandle return_statement)
{
    if (function_body.eh_frame)
        insert_expression_before(build_eh_frame_exit(), return_statement);
    else if (eh.enabled)
        eh.deferred_returns = new_temp<DeferredReturn>(eh.deferred_returns, return_statement);
}

// While no frame has been needed, nothing in the value can need it either, so the frame may go before the value is
// computed. Otherwise a value that calls something is computed first.
void emit_return(ExprNode* value, SourcePosition position)
{
    if (function_body.eh_frame && contains_call(value)) {
        SymbolRecord* holder = create_temporary(value->type);
        emit_expression(make_assignment_node(make_symbol_leaf(holder, O_AUTO), value), position);
        value = make_symbol_leaf(holder, O_AUTO);
    }
    StatementHandle statement = codegen_entry_table.make_return(position, value);
    codegen_entry_table.append_statement(statement);
    unlink_frame_before(statement);
}

ExprNode* exception_variable_expr(SymbolRecord* symbol)
{
    if (exception_variables_external)
        return make_symbol_leaf(symbol, O_ID);
    ExprNode* value = find_exception_variable(symbol);
    if (!value) {
        report_error(Message::exception_variable_not_allowed);
        return make_error_node();
    }
    value->flags.set(NodeFlag::is_const | NodeFlag::not_lvalue);
    return value;
}

ExprNode* make_helper_call(SymbolRecord* helper, ExprNode* arguments)
{
    helper->flags.set(SymbolFlag::used);
    ExprNode* callee = make_symbol_reference(helper);
    return cplusplus_mode ? make_call(callee, arguments) : check_c_function_call(callee, arguments);
}

ExprNode* make_helper_statement(SymbolRecord* helper, ExprNode* arguments)
{
    helper->flags.set(SymbolFlag::used);
    return make_expr_node(O_CALL, void_type(), make_symbol_leaf(helper, O_ID), arguments);
}

ExprNode* make_void_pointer(ExprNode* pointer)
{
    return pointer->is_error() ? pointer : make_expr_node(O_CAST, void_pointer_type(), pointer);
}

ExprNode* make_symbol_address(SymbolRecord* symbol)
{
    if (!symbol)
        return make_int_constant(0, void_pointer_type());
    if (generates_code())
        symbol->flags.set(SymbolFlag::used);
    return make_expr_node(O_ADR, void_pointer_type(), make_symbol_leaf(symbol, O_ID));
}

ExprNode* make_unsigned_constant(uint32_t value)
{
    return make_int_constant(value, unsigned_type());
}

} // namespace qz

// `try` with its catch handlers, and the structured `__try` with `__except` or `__finally`. In C++ either keyword may
// be followed by any of them, so what guards a block is known only when the block has ended.
#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/tables.h"
#include "compiler/expr/eh/try_context.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/stmt/blocks.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/tables/type_descriptors.h"

#include <algorithm>

namespace qz {

struct HandlerEntry {
    HandlerEntry* next = nullptr;
    TypeRecord* type = nullptr; // null for `...`
    Qualifiers qualifiers;
    NameRecord* name = nullptr;
    SymbolRecord* code = nullptr;
};

struct TryExit {
    TryExit* next;
    StatementHandle index_store;
    TryExitKind kind;
};

namespace {

ExprNode* make_unwind_call(const TryContext& context, TryExitKind kind)
{
    if (kind == TryExitKind::ends_function)
        return make_helper_statement(runtime_symbols.return_unwind, eh_frame_address());
    ExprNode* index = make_unsigned_constant(context.entry->outer_index);
    return make_helper_statement(runtime_symbols.local_unwind, prepend_call_argument(eh_frame_address(), index));
}

// Places a label at which the run-time library enters the function.
SymbolRecord* emit_entry_label()
{
    SymbolRecord* symbol = new_symbol(predefined_names.unnamed, nullptr, SymbolKind::label, void_type(),
                                      SymbolFlag::compiler_made | SymbolFlag::assigned);
    symbol->name_space = NameSpace::label;
    emit_label(codegen_entry_table.make_persistent_label(symbol));
    statements.reachable = true;
    return symbol;
}

bool expect_block()
{
    if (at(TokenCode::left_brace))
        return true;
    resync_tokens(Message::opening_brace_expected);
    return false;
}

// Parses a block that runs in the given context. True when its end can be reached.
bool parse_guarded_block(TryContext& context, TryPart part, ContextIndex index)
{
    ScopedValue innermost{eh.current_try, &context};
    ScopedValue live{eh.live, {context.live_around.newest, index}};
    context.part = part;
    BlockEntry entry = note_block_entry();
    bool reachable =
        parse_compound_statement(part == TryPart::catch_handler ? CompoundKind::catch_handler : CompoundKind::nested);
    leave_guarded_block(entry, context);
    return reachable;
}

TypeRecord* adjust_caught_type(Declarator& declarator)
{
    TypeRecord* type = declarator.type;
    if (type->is_array())
        return make_pointer_type(type->element(), std::exchange(declarator.qualifiers, {}));
    if (type->is_function())
        return make_pointer_type(type);
    if (instantiate_on_demand(type)->is_abstract())
        report_abstract_class(type);
    if (type->is_void() || (type->is_class() && type->size == 0))
        report_error(Message::size_of_type_unknown, type_text(type));
    return type;
}

// From the token after `(` to the one after the declaration.
bool parse_exception_declaration(HandlerEntry& handler)
{
    if (accept(TokenCode::ellipsis))
        return true;
    DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule());
    if (!specifiers.type)
        return false;
    if (specifiers.implicit_int)
        report_error(Message::type_name_expected);
    reject_storage_class(specifiers);

    Declarator declarator = parse_catch_declarator(specifiers);
    if (!declarator.type)
        return false;
    if (declarator.type->is_pascal_class()) {
        resync_tokens(Message::ocl_catch_by_reference);
        return false;
    }
    if (declarator.is_qualified())
        report_error_name(Message::identifier_cannot_be_qualified, declarator.name);
    handler.type = adjust_caught_type(declarator);
    handler.qualifiers = declarator.qualifiers;
    handler.name = declarator.name;
    return true;
}

bool hides_handler(TypeRecord* earlier, TypeRecord* later)
{
    if (earlier->is_pointer() && later->is_pointer()) {
        earlier = earlier->base;
        later = later->base;
    }
    return earlier->is_class() && later->is_class() && is_base_or_same_class(earlier, later);
}

// Appends the handler to the list, unless it repeats an earlier one.
void add_handler(TryContext& context, HandlerEntry& handler)
{
    HandlerEntry** link = &context.first_handler;
    for (; *link; link = &(*link)->next) {
        TypeRecord* earlier = (*link)->type;
        if (!earlier) {
            report_error(Message::catch_all_must_be_last);
        } else if (!handler.type) {
            continue;
        } else if (same_type(strip_reference(earlier), strip_reference(handler.type))) {
            report_error(Message::duplicate_handler, type_text(handler.type), type_text(earlier));
            return;
        } else if (hides_handler(strip_reference(earlier), strip_reference(handler.type))) {
            report_warning(Message::handler_hidden, type_text(handler.type), type_text(earlier));
        }
    }
    *link = &handler;
}

// The handlers share one variable, which grows to hold the largest of their parameters.
void reserve_exception_area(TryContext& context, TypeRecord* type)
{
    if (!generates_code())
        return;
    uint32_t size = std::max(type_size(type), target_pointer_size);
    if (context.exception_area && size <= context.exception_area->type->size)
        return;

    TypeRecord* area_type = make_opaque_type(size);
    if (context.exception_area) {
        context.exception_area->type = area_type;
        codegen_entry_table.declare_local(context.exception_area);
    } else {
        context.exception_area = declare_temporary_variable(area_type);
        context.exception_area->flags.set(SymbolFlag::assigned | SymbolFlag::used | SymbolFlag::address_taken);
    }
}

// From `catch` to the `{`.
bool parse_handler_head(TryContext& context)
{
    if (!expect_opening_parenthesis("Catch"))
        return false;
    next_token();
    HandlerEntry& handler = *new_temp<HandlerEntry>();
    if (!parse_exception_declaration(handler))
        return false;
    add_handler(context, handler);
    context.current_handler = &handler;
    if (handler.type)
        reserve_exception_area(context, handler.type);
    if (!expect_closing_parenthesis("Catch"))
        return false;
    next_token();
    return expect_block();
}

void emit_handler_entry(const HandlerEntry& handler)
{
    bool by_reference = handler.type && handler.type->is_reference();
    Qualifiers qualifiers = by_reference ? handler.type->target_qualifiers : handler.qualifiers;
    CopyConstructor copy = handler.type ? copy_constructor_for_eh(handler.type) : CopyConstructor{};

    emit_address_or_null(handler.code);
    emit_type_descriptor_ref(handler.type ? strip_reference(handler.type) : nullptr);
    emit_data_dword(qualifiers.bits() | (by_reference ? layout::handler_by_reference : 0));
    emit_address_or_null(copy.function);
    emit_data_dword(copy.flags.bits());
}

void emit_catch_table(const TryContext& context)
{
    SegmentSelection restore{no_segment_id};
    begin_table(context.entry->catch_table = declare_eh_table("CH"));
    emit_address_or_null(context.exception_area);
    emit_data_dword(context.exception_area ? context.exception_area->type->size : 0);
    for (const HandlerEntry* handler = context.first_handler; handler; handler = handler->next)
        emit_handler_entry(*handler);
    emit_data_dword(0);
}

// True when the end of some handler can be reached.
bool parse_catch_handlers(TryContext& context)
{
    LabelHandle handlers_end = new_label();
    bool end_reachable = false;
    while (parse_handler_head(context)) {
        context.current_handler->code = emit_entry_label();
        ContextIndex index = context.entry->index + layout::handler_index_step;
        bool reachable = parse_guarded_block(context, TryPart::catch_handler, index);
        end_reachable |= reachable;
        if (peek_token() != TokenCode::kw_catch)
            break;
        if (reachable)
            emit_goto(handlers_end, current_token.position);
        next_token();
    }

    emit_label(handlers_end);
    if (end_reachable)
        emit_expression(make_helper_statement(runtime_symbols.catch_cleanup, nullptr), current_token.position);
    if (generates_code())
        emit_catch_table(context);
    return end_reachable;
}

// A filter that is not constant becomes a subroutine, which the library calls before anything is unwound.
bool parse_filter(TryContext& context)
{
    if (next_token() != TokenCode::left_paren) {
        resync_tokens(Message::opening_parenthesis_expected);
        return false;
    }
    next_token();
    SourcePosition start = current_token.position;
    ScopedValue inside_filter{eh.inside_filter, true};
    CleanupNode* mark = function_body.cleanup_list;
    ExprNode* filter = convert_implicitly(int_type(), parse_expression());
    filter = fold_tree(append_cleanup_calls(mark, filter));
    mark_expr_uses(filter);
    if (!at(TokenCode::right_paren)) {
        resync_tokens(Message::closing_parenthesis_expected);
        return false;
    }

    if (filter->kind == O_ICON) {
        context.entry->kind = layout::context_constant_filter;
        context.entry->filter_value = static_cast<int32_t>(filter->value);
        return true;
    }
    context.entry->kind = layout::context_filter;
    context.entry->filter = emit_entry_label();
    ScopedValue uncounted{eh.enabled, false}; // the frame still describes the point where the exception arose
    codegen_entry_table.append_statement(
        codegen_entry_table.make_subroutine_return_value(start, lowering_hooks.lower_tree(filter)));
    return true;
}

// The frame has one flag, and a `__finally` block may hold another.
void take_abnormal_flag(TryContext& context)
{
    ExprNode* flag = eh_frame_field(TypeKind::unsigned_short, layout::frame_abnormal_termination);
    context.abnormal = create_temporary(flag->type);
    emit_expression(make_assignment_node(make_symbol_leaf(context.abnormal, O_AUTO), flag));
    emit_expression(make_assignment_node(copy_expr_node(flag), make_int_constant(0, flag->type)));
}

bool parse_structured_handler(TryContext& context, TryPart part)
{
    next_token();
    if (!expect_block())
        return true;
    context.entry->handler = emit_entry_label();
    if (part == TryPart::finally_block)
        take_abnormal_flag(context);
    return parse_guarded_block(context, part, context.entry->outer_index);
}

// The guarded block falls into this one. The library calls it as a subroutine, and says so in the frame.
bool parse_finally_block(TryContext& context)
{
    eh.has_finally = true;
    context.entry->kind = layout::context_finally;
    for (const TryExit* exit = context.exits; exit; exit = exit->next)
        insert_expression_before(make_unwind_call(context, exit->kind), exit->index_store);

    if (!parse_structured_handler(context, TryPart::finally_block))
        return false;
    if (!context.abnormal)
        return true;
    LabelHandle fell_in = new_label();
    ExprNode* abnormal = make_symbol_leaf(context.abnormal, O_AUTO);
    ExprNode* called = make_expr_node(O_NE, int_type(), abnormal, make_int_constant(0, abnormal->type));
    emit_conditional_goto(fell_in, called, JumpSense::if_false, current_token.position);
    codegen_entry_table.append_statement(codegen_entry_table.make_subroutine_return(current_token.position));
    emit_label(fell_in);
    return true;
}

// The current token is the one after the guarded block. True when the end of the statement can be reached.
bool parse_handlers(TryContext& context, bool block_end_reachable)
{
    if (at(TokenCode::kw_finally))
        return parse_finally_block(context) && block_end_reachable;
    if (!at_any(TokenCode::kw_catch, TokenCode::kw_except)) {
        resync_tokens(cplusplus_mode ? Message::catch_expected : Message::except_or_finally_expected);
        return true;
    }

    LabelHandle after = new_label();
    if (block_end_reachable)
        emit_goto(after);
    bool handler_end_reachable =
        at(TokenCode::kw_catch) ? parse_catch_handlers(context)
                                : !parse_filter(context) || parse_structured_handler(context, TryPart::except_handler);
    emit_label(after);
    return block_end_reachable || handler_end_reachable;
}

} // namespace

void parse_try_statement()
{
    SourcePosition start = current_token.position;
    if (!eh.enabled) {
        resync_tokens(Message::exceptions_not_enabled);
        return;
    }
    next_token();
    if (!expect_block())
        return;

    TryContext context{.outer = eh.current_try,
                       .entry = &add_context(layout::context_try),
                       .cleanup_mark = function_body.cleanup_list,
                       .live_around = eh.live};
    emit_expression(make_context_index_store(context.entry->index), start);
    bool reachable = parse_guarded_block(context, TryPart::guarded_block, context.entry->index);
    if (!at(TokenCode::right_brace))
        return;
    if (reachable)
        emit_expression(make_context_index_store(context.entry->outer_index), current_token.position);
    next_token();
    statements.reachable = parse_handlers(context, reachable);
}

void exit_try_context(TryContext& context, StatementHandle jump, TryExitKind kind)
{
    eh.live = context.live_around;
    if (context.part == TryPart::catch_handler) {
        insert_expression_before(make_unwind_call(context, kind), jump);
    } else if (context.part == TryPart::guarded_block) {
        StatementHandle store = insert_expression_before(make_context_index_store(context.entry->outer_index), jump);
        context.exits = new_temp<TryExit>(context.exits, store, kind);
    }
    forget_stored_context_index();
}

void declare_catch_parameter()
{
    const TryContext& context = *eh.current_try;
    const HandlerEntry& handler = *context.current_handler;
    if (!handler.name)
        return;
    SymbolFlags flags = SymbolFlag::assigned | SymbolFlag::used | qualifier_flags(handler.qualifiers);
    SymbolRecord* parameter =
        declare_symbol(handler.name, symbol_table.current_scope, SymbolKind::automatic, handler.type, flags);
    if (context.exception_area) {
        parameter->flags.set(SymbolFlag::frame_alias);
        parameter->target = context.exception_area;
    }
}

} // namespace qz

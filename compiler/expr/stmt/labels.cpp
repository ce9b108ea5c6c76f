// Code labels, `goto`, and the way of every jump out of blocks and `try` contexts.
#include "compiler/expr/stmt/labels.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/frame.h"
#include "compiler/expr/eh/try_context.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"

#include <algorithm>

namespace qz {

struct LabelInfo {
    SymbolRecord* symbol;
    LabelHandle handle;
    LabelInfo* next_defined = nullptr;
    PendingGoto* gotos = nullptr; // that wait for it
    JumpTarget target = {};
    int initialized_locals_count = 0;
};

// A forward jump, as far as it has come: it stands in the innermost block that is still open.
struct PendingGoto {
    PendingGoto* next;
    PendingGoto* next_to_label;
    StatementHandle statement;
    CleanupNode* cleanups;
    TryContext* try_context;
    LiveObjects live;
    int initialized_locals_count;
    uint32_t line;
    bool resolved = false;
};

namespace {

LabelInfo& find_or_declare_label(NameRecord* name)
{
    ScopeRecord* scope = function_body.body_scope;
    SymbolRecord* symbol = lookup_in_scope_without_using(scope, name, NameSpace::label);
    if (!symbol) {
        symbol = declare_symbol(name, scope, SymbolKind::label, void_type(), {}, 0, NameSpace::label);
        symbol->label = new_temp<LabelInfo>(symbol, new_label());
    }
    return *symbol->label;
}

LabelInfo& use_label(NameRecord* name)
{
    statements.goto_used = true;
    LabelInfo& label = find_or_declare_label(name);
    label.symbol->flags.set(SymbolFlag::used);
    return label;
}

bool is_defined(const LabelInfo& label)
{
    return label.symbol->has(SymbolFlag::assigned);
}

void destroy_before(StatementHandle jump, CleanupNode* first, CleanupNode* stop)
{
    if (ExprNode* calls = build_destructor_calls(first, stop))
        insert_expression_before(prepare_expr_for_codegen(calls), jump);
}

// Lowers what `work` adds to the goto with the objects that are alive there, which are not those of the current point.
template <class Work>
void continue_on_path_of(PendingGoto& jump, Work work)
{
    ScopedValue live{eh.live, jump.live};
    forget_stored_context_index();
    work();
    forget_stored_context_index();
    jump.live = eh.live;
}

// Visits the gotos made since the block began that still wait, and drops the others from the list.
template <class Visit>
void for_each_goto_leaving(const BlockEntry& entry, Visit visit)
{
    for (PendingGoto** link = &statements.pending_gotos; *link != entry.pending_gotos;) {
        PendingGoto& jump = **link;
        if (jump.resolved) {
            *link = jump.next;
            continue;
        }
        visit(jump);
        link = &jump.next;
    }
}

void record_pending_goto(StatementHandle statement, LabelInfo& label)
{
    label.gotos = statements.pending_gotos =
        new_temp<PendingGoto>(statements.pending_gotos, label.gotos, statement, function_body.cleanup_list,
                              eh.current_try, eh.live, statements.initialized_locals_count, lexer.message_line);
}

void resolve_pending_gotos(LabelInfo& label)
{
    for (PendingGoto* jump = label.gotos; jump; jump = jump->next_to_label) {
        jump->resolved = true;
        ScopedValue line{lexer.message_line, jump->line};
        if (jump->try_context != eh.current_try)
            report_error(Message::goto_into_handler);
        else if (cplusplus_mode && jump->initialized_locals_count < statements.initialized_locals_count)
            report_error(Message::goto_bypasses_initialization);
    }
}

void check_backward_goto(StatementHandle statement, const LabelInfo& label)
{
    if (label.symbol->has(SymbolFlag::label_in_handler))
        report_error(Message::goto_into_handler);
    else if (label.symbol->has(SymbolFlag::label_past_initializer))
        report_error(Message::goto_bypasses_initialization);
    else
        prepare_jump(statement, label.target);
}

} // namespace

void define_code_label(NameRecord* name)
{
    statements.reachable = true;
    LabelInfo& label = find_or_declare_label(name);
    if (is_defined(label)) {
        report_multiple_declaration(label.symbol);
        return;
    }
    label.symbol->flags.set(SymbolFlag::assigned);
    record_declaration_position(label.symbol);
    resolve_pending_gotos(label);
    label.target = {function_body.cleanup_list, eh.current_try};
    label.initialized_locals_count = statements.initialized_locals_count;
    label.next_defined = std::exchange(statements.label_list, &label);
    emit_label(label.handle);
}

LabelHandle use_code_label(NameRecord* name)
{
    return use_label(name).handle;
}

void parse_goto_statement()
{
    SourcePosition start = current_token.position;
    warn_if_unreachable();
    if (next_token() != TokenCode::identifier) {
        resync_tokens(Message::goto_missing_label);
        return;
    }
    LabelInfo& label = use_label(current_token.name);
    StatementHandle statement = emit_goto(label.handle, start);
    if (is_defined(label))
        check_backward_goto(statement, label);
    else
        record_pending_goto(statement, label);

    if (next_token() != TokenCode::semicolon)
        report_error_resync(Message::named_statement_missing_semicolon, "Goto");
    statements.reachable = false;
}

void report_undefined_labels()
{
    if (!statements.goto_used)
        return;
    for (SymbolRecord* symbol = function_body.body_scope->symbols; symbol; symbol = symbol->chain) {
        if (symbol->kind == SymbolKind::label && !symbol->has(SymbolFlag::assigned))
            report_error_name(Message::undefined_label, symbol->name);
    }
}

// Objects and contexts end in the order in which they nest, so that a destructor which throws on the way is not caught
// by a `try` that has been left already.
void prepare_jump(StatementHandle jump, const JumpTarget& target)
{
    CleanupNode* cleanups = function_body.cleanup_list;
    if (cleanups == target.cleanups && eh.current_try == target.try_context)
        return;

    ScopedValue live{eh.live};
    for (TryContext* context = eh.current_try; context != target.try_context; context = context->outer) {
        destroy_before(jump, cleanups, context->cleanup_mark);
        cleanups = context->cleanup_mark;
        bool last_step = target.leaves_function && !context->outer && !cleanups;
        exit_try_context(*context, jump, last_step ? TryExitKind::ends_function : TryExitKind::jump);
    }
    destroy_before(jump, cleanups, target.cleanups);
    forget_stored_context_index();
}

BlockEntry note_block_entry()
{
    return {function_body.cleanup_list, statements.initialized_locals_count, statements.pending_gotos,
            statements.label_list};
}

void leave_block(const BlockEntry& entry)
{
    if (!cplusplus_mode)
        return;

    for_each_goto_leaving(entry, [&](PendingGoto& jump) {
        jump.initialized_locals_count = entry.initialized_locals_count;
        if (jump.cleanups == entry.cleanups)
            return;
        continue_on_path_of(jump, [&] { destroy_before(jump.statement, jump.cleanups, entry.cleanups); });
        jump.cleanups = entry.cleanups;
    });

    for (LabelInfo* label = statements.label_list; label != entry.labels; label = label->next_defined) {
        if (label->initialized_locals_count > entry.initialized_locals_count)
            label->symbol->flags.set(SymbolFlag::label_past_initializer);
        label->initialized_locals_count = entry.initialized_locals_count;
        label->target.cleanups = entry.cleanups;
    }
}

void leave_guarded_block(const BlockEntry& entry, TryContext& context)
{
    for_each_goto_leaving(entry, [&](PendingGoto& jump) {
        continue_on_path_of(jump, [&] { exit_try_context(context, jump.statement, TryExitKind::jump); });
        jump.try_context = context.outer;
    });
    for (LabelInfo* label = statements.label_list; label != entry.labels; label = label->next_defined)
        label->symbol->flags.set(SymbolFlag::label_in_handler);
}

} // namespace qz

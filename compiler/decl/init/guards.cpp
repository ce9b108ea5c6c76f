// Run-time initialization of static variables. A static local is guarded by a flag:
//
//     if (flag) goto done;  initialization;  ++flag;  done:
//
// A variable in a virtual segment may be defined by several modules; they share one flag in a segment of its own.
#include "compiler/decl/init/guards.h"

#include "compiler/core/lex/token.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/init/static_storage.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

// The temporary whose address is the value of a reference's initializer, or null.
SymbolRecord* find_bound_temporary(const ExprNode* tree)
{
    while (true) {
        if (tree->is_constructed_temporary())
            return tree->temporary;
        switch (tree->kind) {
        case O_SEQ: tree = tree->right; break;
        case O_CAST:
        case O_CAST_CPTR:
        case O_NON_ZERO:
        case O_ADD:
        case O_ADR:
        case O_LSEQ:
        case O_DTC_EXPR: tree = tree->left; break;
        default: return is_variable_kind(tree->kind) && tree->symbol->is_temporary() ? tree->symbol : nullptr;
        }
        if (!tree)
            return nullptr;
    }
}

} // namespace

void RunTimeInitialization::add(ExprNode* tree, CleanupNode* mark)
{
    if (!std::exchange(has_code_, true) && variable_->has(SymbolFlag::thread_storage) && !tree->is_error())
        report_error_symbol(Message::needs_run_time_initialization, variable_);
    if (tree->is_error() || !generates_code()) {
        mark_expr_uses(fold_tree(tree));
        free_cleanup_nodes(mark);
        return;
    }
    if (variable_->kind == SymbolKind::local_static)
        return emit_guarded_init_statement(tree, mark);
    make_init_guard_flag();
    add_static_init_entry(guard_, mark, tree);
}

void RunTimeInitialization::finish()
{
    bool needs_destruction = strip_arrays(variable_->type)->has_destructor();
    if (!generates_code()) {
        // Whether the object can be destroyed is still worth a message.
        CleanupNode* unused = nullptr;
        if (needs_destruction)
            push_destructor_cleanup(unused, variable_);
        return;
    }
    bool bound_needs_destruction = bound_object_ && bound_object_->type->has_destructor();
    if (guard_label_) {
        // The registrations run behind the guard, once the construction has completed.
        if (needs_destruction)
            emit_generated_statement(make_exit_registration(variable_, guard_));
        if (bound_needs_destruction)
            emit_generated_statement(make_exit_registration(bound_object_, guard_));
        return finish_init_guard();
    }
    if (has_code_) {
        commit_static_init_entry();
        if (needs_destruction)
            register_destruction_at_startup(variable_, guard_);
        if (bound_needs_destruction)
            register_destruction_at_startup(bound_object_, guard_);
        return;
    }
    if (needs_destruction && variable_->has_virtual_segment()) {
        // There is nothing to run, but the flag decides which module destroys the object.
        make_init_guard_flag();
        add_static_init_entry(guard_, current_cleanup_list(), nullptr);
        commit_static_init_entry();
    }
    if (needs_destruction)
        push_destructor_cleanup(exit_cleanup_list(), variable_, guard_);
    if (bound_needs_destruction)
        push_destructor_cleanup(exit_cleanup_list(), bound_object_, guard_);
}

void RunTimeInitialization::emit_guarded_init_statement(ExprNode* tree, CleanupNode* mark)
{
    SourcePosition position = current_token.position;
    if (!guard_label_) {
        guard_ = make_static_object(plain_char_type(), current_segments.data);
        guard_label_ = new_label();
        emit_conditional_goto(guard_label_, lowering_hooks.lower_tree(make_symbol_expr(guard_)), JumpSense::if_true,
                              position);
    }
    emit_generated_statement(append_cleanup_calls(mark, tree), position);
}

// The flag is raised last, so that an initialization that an exception has ended is tried again.
void RunTimeInitialization::finish_init_guard()
{
    emit_generated_statement(
        make_expr_node(O_ADA, guard_->type, make_symbol_expr(guard_), make_int_constant(1, guard_->type)));
    emit_label(guard_label_);
    emit_constant_storage(guard_, 0);
}

// Its storage is emitted when the entry is committed.
void RunTimeInitialization::make_init_guard_flag()
{
    if (guard_ || !variable_->has_virtual_segment())
        return;
    guard_ = make_static_object(plain_char_type(), current_segments.data);
    assign_named_virdef(guard_, current_segments.data, mangle_name_with_prefix("@$cf$", variable_));
}

ExprNode* RunTimeInitialization::keep_bound_temporary(const ExprNode* initializer, ExprNode* tree)
{
    bool is_bound_itself =
        initializer->is_constructed_temporary() && is_base_or_same_class(variable_->type->base, initializer->type);
    SymbolRecord* temporary = is_bound_itself ? initializer->temporary : find_bound_temporary(tree);
    if (!temporary)
        return tree;
    bound_object_ = make_static_object(temporary->type, current_segments.bss);
    emit_uninitialized_storage(bound_object_);
    unregister_object_cleanup(temporary);
    tree = strip_dtc_expr(temporary, tree);
    replace_symbol_in_expr(tree, temporary, bound_object_);
    return tree;
}

} // namespace qz

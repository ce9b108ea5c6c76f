// The few ways in which the front end adds a statement to the function being compiled.
#include "compiler/expr/stmt/emit.h"

#include "compiler/core/base/compilation.h"
#include "compiler/expr/eh/frame.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/unit/inline/inline.h"

namespace qz {

StatementHandle emit_expression(ExprNode* tree, SourcePosition position)
{
    StatementHandle statement = codegen_entry_table.make_expression_statement(position, tree);
    codegen_entry_table.append_statement(statement);
    return statement;
}

StatementHandle emit_goto(LabelHandle label, SourcePosition position)
{
    StatementHandle statement = codegen_entry_table.make_goto(position, label);
    codegen_entry_table.append_statement(statement);
    return statement;
}

void emit_conditional_goto(LabelHandle label, ExprNode* condition, JumpSense sense, SourcePosition position)
{
    codegen_entry_table.append_statement(codegen_entry_table.make_conditional_goto(position, label, condition, sense));
}

LabelHandle new_label()
{
    return codegen_entry_table.make_label();
}

void emit_label(LabelHandle label)
{
    codegen_entry_table.append_statement(label);
    forget_stored_context_index();
}

StatementHandle emit_placeholder()
{
    LabelHandle label = new_label();
    codegen_entry_table.append_statement(label);
    return label;
}

StatementHandle insert_expression_before(ExprNode* tree, StatementHandle existing)
{
    return codegen_entry_table.insert_statement_before(codegen_entry_table.make_expression_statement({}, tree),
                                                       existing);
}

void emit_generated_statement(ExprNode* tree, SourcePosition position)
{
    if (!tree)
        return;
    tree = fold_tree(tree);
    mark_expr_uses(tree);
    emit_expression(prepare_expr_for_codegen(tree), position);
}

bool generates_code()
{
    return compile_mode == CompileMode::compile && !inlining.precompiling && !diagnostics.errors_reported &&
           !in_evaluator();
}

} // namespace qz

// The handlers behind the statement slots of the entry table, whose header says what each does.
#pragma once

#include "compiler/backend/entry_table.h"
#include "compiler/backend/tree/statement.h"

namespace qz::backend {

// Bracket the statements of one function.
void begin_statements();
StatementList& end_statements();

Statement* open_block_scope(BlockKind kind, ScopeRecord* scope);
Statement* close_block_scope(Statement* opening);
void append_statement(Statement* statement);
Statement* insert_statement_before(Statement* statement, Statement* existing);
Statement* insert_statement_after(Statement* statement, Statement* existing);
Statement* make_expression_statement(SourcePosition position, ExprNode* expression);
Statement* make_return(SourcePosition position, ExprNode* value);
Statement* make_asm_statement(SourcePosition position, std::string_view text, bool is_short);
Statement* make_label();
Statement* make_persistent_label(SymbolRecord* code_label);
Statement* make_goto(SourcePosition position, Statement* label);
Statement* make_conditional_goto(SourcePosition position, Statement* label, ExprNode* condition, JumpSense sense);
Statement* make_subroutine_return(SourcePosition position);
Statement* make_subroutine_return_value(SourcePosition position, ExprNode* value);
Statement* begin_while_loop(SourcePosition position, ExprNode* condition);
void end_while_loop(Statement* loop, Statement* continue_label);
Statement* begin_for_loop(SourcePosition position, Statement* condition);
void end_for_loop(Statement* loop, Statement* increment, Statement* continue_label);
Statement* make_switch(SourcePosition position, ExprNode* selector);
void end_switch(Statement* switch_statement, std::span<const SwitchCase> cases, Statement* default_label);
void declare_local(SymbolRecord* symbol);

// A statement of the given kind around an expression that has been translated.
Statement* make_statement_of(Op op, SourcePosition position, BackendNode* expression);

// An `if` with an empty then part.
IfStatement* make_if_statement(SourcePosition position, BackendNode* condition, JumpSense sense);

StatementList* make_statement_list();

// Changes a condition of a statement into its opposite.
void negate_condition(BackendNode* condition);

} // namespace qz::backend

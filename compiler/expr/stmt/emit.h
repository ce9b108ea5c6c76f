// Handing statements to the back end. Everything that the front end adds to the function being compiled, parsed or
// made up, goes through these. The trees that they take are finished: folded, marked and lowered.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"

namespace qz {

namespace backend {
struct Statement;
}

// The front end never looks into these; it only hands them back.
using StatementHandle = backend::Statement*;
using LabelHandle = backend::Statement*;

enum class JumpWhen : bool { is_false, is_true };

// An empty position adds no line record.
StatementHandle emit_expression(ExprNode* tree, SourcePosition position = {});
StatementHandle emit_goto(LabelHandle label, SourcePosition position = {});
void emit_conditional_goto(LabelHandle label, ExprNode* condition, JumpWhen when, SourcePosition position = {});

LabelHandle new_label();

// Places a label that jumps may arrive at.
void emit_label(LabelHandle label);

// Places a label that no jump names, so that statements can later be inserted before it.
StatementHandle emit_placeholder();
void insert_expression_before(ExprNode* tree, StatementHandle existing);

// Finishes a tree that is still as the expression builders made it, and emits it for its side effects.
void emit_generated_statement(ExprNode* tree, SourcePosition position = {});

} // namespace qz

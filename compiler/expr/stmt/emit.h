// Handing statements to the back end. Everything that the front end adds to the function being compiled, parsed or
// made up, goes through these. The trees that they take are finished: folded, marked and lowered.
#pragma once

#include "compiler/backend/entry_table.h"
#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"

namespace qz {

// The front end never looks into these; it only hands them back.
using StatementHandle = CodeStatement;
using LabelHandle = CodeStatement;

// An empty position adds no line record.
StatementHandle emit_expression(ExprNode* tree, SourcePosition position = {});
StatementHandle emit_goto(LabelHandle label, SourcePosition position = {});
void emit_conditional_goto(LabelHandle label, ExprNode* condition, JumpSense sense, SourcePosition position = {});

LabelHandle new_label();

// Places a label that jumps may arrive at.
void emit_label(LabelHandle label);

// Places a label that no jump names, so that statements can later be inserted before it.
StatementHandle emit_placeholder();
StatementHandle insert_expression_before(ExprNode* tree, StatementHandle existing);

// Finishes a tree that is still as the expression builders made it, and emits it for its side effects.
void emit_generated_statement(ExprNode* tree, SourcePosition position = {});

// False when what is parsed leaves no code behind: then static data must not be emitted either.
bool generates_code();

} // namespace qz

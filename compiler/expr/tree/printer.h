// Expression trees as text: the form that goes into link names, and two aids for debugging the compiler.
#pragma once

#include "compiler/expr/tree/node.h"

#include <cstdio>
#include <string>

namespace qz {

enum class ExprTextForm : uint8_t { plain, mangled };

// Operators, names and numbers back to back, without parentheses or types. The mangled form is part of the link
// names of template instances, so it must stay as lossy as it is.
std::string expr_text(const ExprNode* tree, ExprTextForm form = ExprTextForm::plain);

// Writes one line for each node to the dump stream, or to standard output, and then forgets the stream.
void dump_expression(const ExprNode* tree);

// Sets the dump stream; null if the file cannot be created.
std::FILE* open_expr_dump(const char* file_name);
void close_expr_dump();

} // namespace qz

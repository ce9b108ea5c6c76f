// The top of the grammar: a sequence of external declarations, some of them inside linkage specifications.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/decl/symbols/symbol.h"

#include <vector>

namespace qz {

struct LinkageState {
    Language current_linkage = Language::none; // of the innermost `extern "..."`
    std::vector<Language> enclosing;

    void visit_roots(RootVisitor& visit) { visit.require(enclosing.empty()); }
};

extern LinkageState linkage;

enum class SequenceEnd { end_of_file, closing_brace };

// With closing_brace it also stops at a `}` that it has not opened itself, as at the end of a namespace.
void parse_declaration_seq(SequenceEnd end);

// Reports the linkage specifications that are still open at the end of the file.
void close_linkage_specifications();

// After the last declaration: gives tentative definitions their storage, and reports what is unused or undefined.
void check_unit_symbols();

} // namespace qz

// Namespace definitions, aliases, using-directives and using-declarations outside classes.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol.h"

#include <string>
#include <vector>

namespace qz {

struct NamespaceState {
    // The namespaces that using-directives make visible at this point, newest first. A node without a symbol marks
    // where the directives of an open namespace body or block begin.
    SymbolListNode* file_using_list = nullptr;
    uint32_t file_using_count = 0; // without the markers
    // File-level using-declarations, newest first, until the debug information has taken them.
    SymbolListNode* file_using_declarations = nullptr;
    uint32_t file_using_declaration_count = 0;
    SymbolRecord* unnamed_namespace = nullptr; // the file's
    std::string unnamed_namespace_name;        // stands for it in link names

    void visit_roots(RootVisitor& visit)
    {
        visit(file_using_list, file_using_declarations, unnamed_namespace);
        visit.values(file_using_count, file_using_declaration_count);
    }
};

extern NamespaceState namespace_state;

void make_unnamed_namespace_name(std::string_view source_path);
// Declares the file's unnamed namespace, at the start of a C++ unit.
void declare_unnamed_namespace();

// The current token is the one after `namespace`.
void parse_namespace_definition();
// The current token is the one after `using`. The closing `;` is checked and left for the caller.
void parse_using();

// Adds each namespace that the list nominates, directly or not, unless it is there already.
void collect_namespaces_of_directives(const SymbolListNode* using_list, std::vector<SymbolRecord*>& namespaces);

// Withdraws the directives down to and including `marker`, and returns them.
SymbolListNode* pop_using_directives(SymbolListNode* marker);

} // namespace qz

// Decides whether a function declaration is a new overload or declares an existing function again.
#pragma once

#include "compiler/decl/classes/signatures.h"
#include "compiler/decl/parse/declaration_state.h"

namespace qz {

struct FunctionDeclaration {
    const Declarator& declarator; // the name, its qualifier and the type
    SymbolKind storage_class;
    SymbolFlags flags;
    ScopeRecord* scope;
    Language language = Language::none; // none: that of the enclosing linkage specification
    bool return_type_written = true;
    bool is_inline = false;
    bool is_friend = false;
    const SymbolRecord* model = nullptr; // the function that this declaration is a copy of, if it is one
};

// The function that the declaration stands for, or null if it has to be dropped.
SymbolRecord* declare_function(const FunctionDeclaration& function);

// Declares a function with the name and language of `model`, as a using-declaration or an instance's friend does.
SymbolRecord* declare_function(const SymbolRecord* model, TypeRecord* type, SymbolKind storage_class, SymbolFlags flags,
                               ScopeRecord* scope);

// For an `extern` declaration in a block: the file-level function of that signature among the overloads, or a new one
// that ordinary lookup does not see.
SymbolRecord* declare_hidden_function(SymbolFlags flags, TypeRecord* type, SymbolRecord* overloads);

// The flags that a function's symbol takes from its declarator and from the options.
SymbolFlags function_symbol_flags(const Declarator& declarator);

} // namespace qz
